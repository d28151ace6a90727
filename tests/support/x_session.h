#pragma once

#include "support/x_server.h"

// Helpers for end-to-end tests of programs with windows (tervalen, OpenXR
// programs): child processes and a private Xvfb server (from
// support/x_server.h), our tracking-service, xdotool, screenshots and the few
// window-manager requests the tests make.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace E2E {

using LVR::Test::Process;
using LVR::Test::Seconds;
using LVR::Test::XServer;

// Our simulated headset, tracking-service, with its control channel on a
// pipe. Its output (the control replies and its log) goes to a file.
class TrackingService {
public:
    // `env` entries ("NAME=value") are added to its environment.
    TrackingService(const std::vector<std::string>& args, const std::string& outputFile,
                    const std::vector<std::string>& env = {});
    // Ends the service if it still runs and removes any record it left.
    ~TrackingService();
    // Waits until the service takes connections ("ok ready").
    bool waitUntilReady(Seconds timeout);
    // The address it listens on, from its ready line ("[::1]:PORT" for
    // `--listen [::1]:0`); empty before it is ready.
    std::string address() const;
    // Sends a control command and waits for its reply line ("ok ..." or
    // "error: ..."); empty on time-out.
    std::string command(const std::string& line, Seconds timeout = Seconds(10));
    Process& process() { return *child; }
    std::string output() const;

private:
    std::string outputFile;
    std::unique_ptr<Process> child;
};

struct CommandResult {
    bool finished = false;  // false: killed at the time-out
    int exitCode = -1;      // valid when finished and exited normally
    std::string output;     // standard output and error
};

// Runs a command to completion (bounded by the time-out) on the display.
CommandResult runCommand(const std::vector<std::string>& args, const std::string& display,
                         Seconds timeout = Seconds(30));

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;  // 8 bits per channel, row by row
    bool valid() const { return width > 0 && height > 0; }
    const unsigned char* pixel(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

// Window ids whose name matches the regular expression (xdotool search),
// mapped or not, or only those that are viewable.
std::vector<unsigned long> findWindows(const std::string& display, const std::string& nameRegex,
                                       bool viewableOnly = false);
// Polls until a viewable window matches; empty on time-out or when mustRun
// has ended.
std::optional<unsigned long> waitForWindow(const std::string& display, const std::string& nameRegex,
                                           Seconds timeout, Process* mustRun = nullptr);
std::optional<Rect> windowGeometry(const std::string& display, unsigned long window);
// The whole screen, taken with ImageMagick's import, read as PPM.
Image screenshot(const std::string& display, const std::string& file);

// The 32-bit items of a window property (empty when it is not set).
std::vector<long> windowProperty(const std::string& display, unsigned long window, const std::string& name);
// The atom names of the window's WM_PROTOCOLS property.
std::vector<std::string> windowProtocols(const std::string& display, unsigned long window);
// Asks the window to close the way a window manager does: a WM_PROTOCOLS
// client message carrying WM_DELETE_WINDOW.
bool requestClose(const std::string& display, unsigned long window);
// Descendants of a window with their root coordinates, depth first, in
// stacking order (bottom first) among siblings.
struct ChildWindow {
    unsigned long id;
    int depth;
    Rect rootArea;
    int childCount;
};
std::vector<ChildWindow> windowTree(const std::string& display, unsigned long window);
// The screen's root window (0 when the display does not open).
unsigned long rootWindow(const std::string& display);

// "exit code N", "killed by signal N" or "still running".
std::string describeStatus(const std::optional<int>& status);
bool exitedWith(const std::optional<int>& status, int code);

// Releases the key in the window (focus set explicitly: there may be no
// window manager) until the program ends or the time-out passes; its wait
// status, if it ended.
std::optional<int> releaseKeyUntilExit(const std::string& display, unsigned long window, const std::string& key,
                                       Process& program, Seconds timeout);

// A fresh scratch folder under the system's temporary folder.
std::string makeScratchDir(const std::string& prefix);
std::string readFile(const std::string& path);

}  // namespace E2E
