#include "display/xrandr_display_devices.h"

#include "display/edid.h"

#include <cstdio>
#include <memory>
#include <string_view>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace LVR::Win32 {

namespace {

struct CloseDisplay {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
struct FreeResources {
    void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};
struct FreeOutputInfo {
    void operator()(XRROutputInfo* info) const { XRRFreeOutputInfo(info); }
};
struct FreeCrtcInfo {
    void operator()(XRRCrtcInfo* info) const { XRRFreeCrtcInfo(info); }
};

int ignoreError(Display*, XErrorEvent*) { return 0; }

// Xlib's default error handler ends the process. While the trap is set, a
// request about an output or CRTC that has gone just fails (a null or
// non-Success result).
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : display(display), previous(XSetErrorHandler(ignoreError)) {}
    ~ErrorTrap()
    {
        XSync(display, False);
        XSetErrorHandler(previous);
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

private:
    Display* display;
    XErrorHandler previous;
};

String monitorId(Display* display, RROutput output, Atom edidAtom)
{
    if (edidAtom == None)
        return String("MONITOR");
    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    // 32 four-byte units: the 128-byte base block.
    int status = XRRGetOutputProperty(display, output, edidAtom, 0, 32, False, False, AnyPropertyType, &type, &format,
                                      &items, &remaining, &data);
    char hardwareId[EdidHardwareIdSize];
    bool found = status == Success && data && format == 8 && edidHardwareId(data, items, hardwareId);
    if (data)
        XFree(data);
    if (!found)
        return String("MONITOR");
    char instance[20];
    std::snprintf(instance, sizeof instance, "\\%lX", static_cast<unsigned long>(output));
    return String("MONITOR\\") + hardwareId + instance;
}

} // namespace

void XrandrDisplayDevices::read(DisplayLayout& layout)
{
    std::unique_ptr<Display, CloseDisplay> connection(XOpenDisplay(nullptr));
    Display* display = connection.get();
    if (!display)
        return;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor) ||
        (major == 1 && minor < 2))
        return;

    ErrorTrap trap(display);
    std::unique_ptr<XRRScreenResources, FreeResources> resources(
        XRRGetScreenResources(display, DefaultRootWindow(display)));
    if (!resources)
        return;
    Atom edidAtom = XInternAtom(display, "EDID", True);

    for (int i = 0; i < resources->noutput; ++i) {
        RROutput output = resources->outputs[i];
        std::unique_ptr<XRROutputInfo, FreeOutputInfo> info(XRRGetOutputInfo(display, resources.get(), output));
        if (!info || info->connection != RR_Connected)
            continue;
        String name(std::string_view(info->name, size_t(info->nameLen)));

        DisplayAdapter adapter;
        adapter.name = name;
        adapter.monitors.push_back({name + "\\Monitor0", monitorId(display, output, edidAtom)});
        layout.adapters.push_back(std::move(adapter));

        if (info->crtc == None)
            continue;
        std::unique_ptr<XRRCrtcInfo, FreeCrtcInfo> crtc(XRRGetCrtcInfo(display, resources.get(), info->crtc));
        if (crtc && crtc->mode != None)
            layout.desktopMonitors.push_back({name, crtc->x, crtc->y});
    }
}

} // namespace LVR::Win32
