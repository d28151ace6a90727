/*
 * Drives the tracking service and X programs from the outside and reads back what they show. The
 * service is controlled by lines written to its input, and its replies are found by reading its
 * output file again and again. Window searches, key presses and screenshots run external tools
 * through runCommand(), while geometry, properties and close requests use a short-lived Xlib
 * connection per call. Failures come back as empty values, false or zero, so callers have to check
 * for those.
 */
#include "support/x_session.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace E2E {

namespace {

using Clock = std::chrono::steady_clock;

void pause(Seconds s)
{
    std::this_thread::sleep_for(s);
}

// Opens the display for the test's own X requests.
struct Connection {
    // `handle` is null when the display cannot be opened, so it has to be checked before use.
    explicit Connection(const std::string& display) : handle(XOpenDisplay(display.c_str())) {}
    ~Connection()
    {
        if (handle)
            XCloseDisplay(handle);
    }
    Display* handle;
};

// Lists the windows below `window` depth first: a child comes right before its own descendants,
// which carry a depth one higher. `window` itself is not listed. A child whose attributes cannot
// be read is left out together with its subtree.
void collectTree(Display* display, Window window, int depth, std::vector<ChildWindow>& out)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes))
            continue;
        int rootX = 0, rootY = 0;
        Window unused;
        // The attributes give a position relative to the parent, so the window's own corner (0, 0)
        // is translated to the root instead.
        XTranslateCoordinates(display, children[i], root, 0, 0, &rootX, &rootY, &unused);
        Window r2, p2, *grandChildren = nullptr;
        unsigned int grandCount = 0;
        // Queried just for the number of grandchildren; Xlib still allocates the list, which has
        // to be freed.
        XQueryTree(display, children[i], &r2, &p2, &grandChildren, &grandCount);
        if (grandChildren)
            XFree(grandChildren);
        out.push_back({children[i], depth, {rootX, rootY, attributes.width, attributes.height}, int(grandCount)});
        collectTree(display, children[i], depth + 1, out);
    }
    if (children)
        XFree(children);
}

}  // namespace

TrackingService::TrackingService(const std::vector<std::string>& args, const std::string& outputFile,
                                 const std::vector<std::string>& env)
    : outputFile(outputFile)
{
    std::vector<std::string> command = {TRACKING_SERVICE_PROGRAM};
    command.insert(command.end(), args.begin(), args.end());
    // The piped input carries the control commands. Standard output and error share `outputFile`,
    // so replies and messages are mixed there.
    child = std::make_unique<Process>(command, "", "", outputFile, -1, true, env);
}

TrackingService::~TrackingService()
{
    // The id is read first because reset() destroys the child object. Reset also kills and reaps
    // the service before the records are removed, so it cannot add new ones during the loop.
    const pid_t pid = child->pid();
    child.reset();
    // A service ended by SIGKILL leaves its shared records behind.
    const std::string prefix = "LentisVR_Tracking_" + std::to_string(pid) + "_";
    // With an error code, a /dev/shm that cannot be opened gives an empty loop instead of an
    // exception in the destructor.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0)
            shm_unlink(("/" + name).c_str());
    }
}

std::string TrackingService::output() const
{
    return readFile(outputFile);
}

bool TrackingService::waitUntilReady(Seconds timeout)
{
    Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    while (Clock::now() < end && child->running()) {
        if (output().find("ok ready") != std::string::npos)
            return true;
        pause(Seconds(0.05));
    }
    // One last look, for a ready line that was written after the previous read, perhaps just
    // before the service ended or the time ran out.
    return output().find("ok ready") != std::string::npos;
}

std::string TrackingService::address() const
{
    const std::string text = output();
    const size_t ready = text.find("ok ready");
    // Searching from the ready line on skips any earlier address. If `ready` is npos this finds
    // nothing either, and both cases are tested below.
    const size_t at = text.find(" address=", ready);
    if (ready == std::string::npos || at == std::string::npos)
        return "";
    // " address=" has 9 characters. From "ok ready address=[::1]:4000 " the result is
    // "[::1]:4000"; the value ends at a space, a line end or the end of the text.
    const size_t start = at + 9;
    return text.substr(start, text.find_first_of(" \n", start) - start);
}

// Commands must be sent one at a time: a late reply to a command that timed out would be taken as
// the reply to the next one. An empty result means that sending failed or no reply came in time.
std::string TrackingService::command(const std::string& line, Seconds timeout)
{
    // Replies are whole lines starting with "ok " or "error: "; the reply to
    // this command is the first one after what is there now.
    const size_t before = output().size();
    if (!child->sendLine(line))
        return "";
    Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    while (Clock::now() < end) {
        std::string text = output();
        size_t at = before;
        while (at < text.size()) {
            size_t eol = text.find('\n', at);
            // The last line is still being written; it is looked at again in the next round, which
            // starts from `before`.
            if (eol == std::string::npos)
                break;
            std::string reply = text.substr(at, eol - at);
            if (reply.rfind("ok ", 0) == 0 || reply.rfind("error: ", 0) == 0)
                return reply;
            at = eol + 1;
        }
        pause(Seconds(0.05));
    }
    return "";
}

// Collects output and errors of one program in a temporary file. On a time-out the program is
// killed, `finished` is not set, and what it wrote so far is still returned. A program ended by a
// signal counts as finished, but `exitCode` keeps its initial value.
CommandResult runCommand(const std::vector<std::string>& args, const std::string& display, Seconds timeout)
{
    char path[] = "/tmp/lvr_e2e_cmdXXXXXX";
    // mkstemp creates the file, which reserves a unique name; the child opens it again by that
    // name.
    int fd = mkstemp(path);
    if (fd >= 0)
        close(fd);
    CommandResult result;
    {
        Process process(args, "", display, path);
        std::optional<int> status = process.waitForExit(timeout);
        if (!status) {
            process.stop(SIGKILL);
        } else {
            result.finished = true;
            if (WIFEXITED(*status))
                result.exitCode = WEXITSTATUS(*status);
        }
    }
    result.output = readFile(path);
    unlink(path);
    return result;
}

std::vector<unsigned long> findWindows(const std::string& display, const std::string& nameRegex, bool viewableOnly)
{
    std::vector<std::string> args = {XDOTOOL_PROGRAM, "search"};
    if (viewableOnly)
        args.push_back("--onlyvisible");
    args.insert(args.end(), {"--name", nameRegex});
    CommandResult r = runCommand(args, display);
    std::vector<unsigned long> ids;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        char* end = nullptr;
        unsigned long id = std::strtoul(line.c_str(), &end, 10);
        // The output may also hold error messages. A line that does not start with a number leaves
        // `end` at its beginning and is skipped, as is an id of 0.
        if (end != line.c_str() && id != 0)
            ids.push_back(id);
    }
    return ids;
}

// The search comes before the deadline check, so it runs at least once even with a time-out of 0.
// If `mustRun` is given, the wait ends early when that process has ended, as its window can no
// longer appear.
std::optional<unsigned long> waitForWindow(const std::string& display, const std::string& nameRegex,
                                           Seconds timeout, Process* mustRun)
{
    Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    for (;;) {
        std::vector<unsigned long> ids = findWindows(display, nameRegex, true);
        if (!ids.empty())
            return ids.front();
        if (Clock::now() >= end || (mustRun && !mustRun->running()))
            return std::nullopt;
        pause(Seconds(0.25));
    }
}

std::optional<Rect> windowGeometry(const std::string& display, unsigned long window)
{
    Connection c(display);
    if (!c.handle)
        return std::nullopt;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(c.handle, window, &attributes))
        return std::nullopt;
    int x = 0, y = 0;
    Window unused;
    // With a window manager the parent may be a frame, so attributes.x and y would be relative to
    // that: a window at (10, 20) in a frame at (100, 50), both without borders, is reported at
    // (110, 70).
    XTranslateCoordinates(c.handle, window, attributes.root, 0, 0, &x, &y, &unused);
    return Rect{x, y, attributes.width, attributes.height};
}

Image screenshot(const std::string& display, const std::string& file)
{
    Image image;
    CommandResult r = runCommand({IMPORT_PROGRAM, "-window", "root", "-depth", "8", "ppm:" + file}, display);
    if (!r.finished || r.exitCode != 0)
        return image;
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> image.width >> image.height >> maxValue;
    // Exactly one whitespace byte separates the header from the pixels; leaving it unread would
    // shift every colour value by one byte.
    in.get();
    if (magic != "P6" || maxValue != 255 || image.width <= 0 || image.height <= 0)
        return Image{};
    // Three bytes per pixel, which the check for a maximum of 255 guarantees; 1280x1024 needs
    // 3932160 bytes. A shorter file fails the read and gives an empty image.
    image.rgb.resize(size_t(image.width) * size_t(image.height) * 3);
    in.read(reinterpret_cast<char*>(image.rgb.data()), std::streamsize(image.rgb.size()));
    if (!in)
        return Image{};
    return image;
}

std::vector<long> windowProperty(const std::string& display, unsigned long window, const std::string& name)
{
    std::vector<long> items;
    Connection c(display);
    if (!c.handle)
        return items;
    // True means that an unknown name is not created on the server; no window can have such a
    // property, so the result is empty.
    Atom property = XInternAtom(c.handle, name.c_str(), True);
    if (property == None)
        return items;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    // Reads at most 64 items of 32 bits; a longer property is cut there.
    if (XGetWindowProperty(c.handle, window, property, 0, 64, False, AnyPropertyType, &type, &format, &count,
                           &remaining, &data) == Success &&
        data) {
        // Xlib delivers 32-bit items as an array of long, even where long has 64 bits. Properties
        // of other formats give an empty result, just like a missing one.
        if (format == 32) {
            const long* values = reinterpret_cast<const long*>(data);
            items.assign(values, values + count);
        }
        XFree(data);
    }
    return items;
}

std::vector<std::string> windowProtocols(const std::string& display, unsigned long window)
{
    std::vector<std::string> names;
    Connection c(display);
    if (!c.handle)
        return names;
    Atom* protocols = nullptr;
    int count = 0;
    if (XGetWMProtocols(c.handle, window, &protocols, &count)) {
        for (int i = 0; i < count; ++i) {
            // Atom 0 is None and has no name; asking the server for it would raise an X error.
            char* name = protocols[i] ? XGetAtomName(c.handle, protocols[i]) : nullptr;
            names.emplace_back(name ? name : "None");
            if (name)
                XFree(name);
        }
        XFree(protocols);
    }
    return names;
}

// Asks the way a window manager does, with a WM_DELETE_WINDOW message. True means that the message
// was sent; whether and when the window closes is up to the program.
bool requestClose(const std::string& display, unsigned long window)
{
    Connection c(display);
    if (!c.handle)
        return false;
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(c.handle, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(c.handle, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window.
    Status sent = XSendEvent(c.handle, window, False, NoEventMask, &event);
    // Flushes the request and waits until the server has handled it, before the connection is
    // closed.
    XSync(c.handle, False);
    return sent != 0;
}

std::vector<ChildWindow> windowTree(const std::string& display, unsigned long window)
{
    std::vector<ChildWindow> out;
    Connection c(display);
    if (c.handle)
        collectTree(c.handle, window, 0, out);
    return out;
}

unsigned long rootWindow(const std::string& display)
{
    Connection c(display);
    return c.handle ? DefaultRootWindow(c.handle) : 0;
}

// Takes a wait status, not an exit code: on Linux 256 reads "exit code 1" and 9 reads "killed by
// signal 9".
std::string describeStatus(const std::optional<int>& status)
{
    if (!status)
        return "still running";
    if (WIFEXITED(*status))
        return "exit code " + std::to_string(WEXITSTATUS(*status));
    if (WIFSIGNALED(*status))
        return "killed by signal " + std::to_string(WTERMSIG(*status));
    return "status " + std::to_string(*status);
}

// False for a program that still runs or was ended by a signal, whatever `code` is.
bool exitedWith(const std::optional<int>& status, int code)
{
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// Focuses the window and sends the key again in each round until the program ends, so one lost key
// costs a round and not the test. The deadline is checked between rounds, so the call can last
// longer than `timeout` by the tools' run time and the 5-second wait.
std::optional<int> releaseKeyUntilExit(const std::string& display, unsigned long window, const std::string& key,
                                       Process& program, Seconds timeout)
{
    Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    while (Clock::now() < end) {
        runCommand({XDOTOOL_PROGRAM, "windowfocus", "--sync", std::to_string(window)}, display);
        runCommand({XDOTOOL_PROGRAM, "key", key}, display);
        if (std::optional<int> status = program.waitForExit(Seconds(5)))
            return status;
    }
    return std::nullopt;
}

std::string makeScratchDir(const std::string& prefix)
{
    std::string pattern = std::filesystem::temp_directory_path().string() + "/" + prefix + "XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer that ends in a
    // zero byte. The caller has to remove the folder.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        return "";
    return buffer.data();
}

// A file that cannot be opened reads as empty. The polling above depends on this, since the child
// creates its output file itself, some time after the fork.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace E2E
