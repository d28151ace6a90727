#include "display/xrandr_display_devices.h"

#include "display/edid.h"
#include "display/runtime_x_connection.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace LVR::Win32 {

namespace {

struct FreeResources {
    void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};
struct FreeOutputInfo {
    void operator()(XRROutputInfo* info) const { XRRFreeOutputInfo(info); }
};
struct FreeCrtcInfo {
    void operator()(XRRCrtcInfo* info) const { XRRFreeCrtcInfo(info); }
};

// One connected output as the X server describes it. Gathered on the
// connection's own thread, so in plain memory, not the runtime's allocator.
struct ConnectedOutput {
    std::string name;
    std::string monitorId;
    bool drivesCrtc = false; // on the desktop, at (x, y), width × height
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

std::string monitorId(Display* display, RROutput output, Atom edidAtom)
{
    if (edidAtom == None)
        return "MONITOR";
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
        return "MONITOR";
    char instance[20];
    std::snprintf(instance, sizeof instance, "\\%lX", static_cast<unsigned long>(output));
    return std::string("MONITOR\\") + hardwareId + instance;
}

// A request about an output or CRTC that has gone, or a connection that
// broke, just fails (a null or non-Success result): the runtime's
// connections never end the process.
void readConnectedOutputs(Display* display, std::vector<ConnectedOutput>& outputs)
{
    // Asked through the core protocol first: libXrandr's own query keeps a
    // record for a display without RandR that closing the display never
    // frees.
    int opcode = 0, eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XQueryExtension(display, "RANDR", &opcode, &eventBase, &errorBase) ||
        !XRRQueryVersion(display, &major, &minor) || (major == 1 && minor < 2))
        return;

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
        ConnectedOutput& connected = outputs.emplace_back();
        connected.name.assign(info->name, size_t(info->nameLen));
        connected.monitorId = monitorId(display, output, edidAtom);
        if (info->crtc == None)
            continue;
        std::unique_ptr<XRRCrtcInfo, FreeCrtcInfo> crtc(XRRGetCrtcInfo(display, resources.get(), info->crtc));
        if (crtc && crtc->mode != None) {
            connected.drivesCrtc = true;
            connected.x = crtc->x;
            connected.y = crtc->y;
            connected.width = int32_t(crtc->width);
            connected.height = int32_t(crtc->height);
        }
    }
}

} // namespace

void XrandrDisplayDevices::read(DisplayLayout& layout)
{
    auto outputs = std::make_shared<std::vector<ConnectedOutput>>();
    if (!runOnXDisplay([outputs](Display* display) { readConnectedOutputs(display, *outputs); }))
        return;

    for (const ConnectedOutput& output : *outputs) {
        String name(output.name);
        DisplayAdapter adapter;
        adapter.name = name;
        adapter.monitors.push_back({name + "\\Monitor0", String(output.monitorId)});
        layout.adapters.push_back(std::move(adapter));
        if (output.drivesCrtc)
            layout.desktopMonitors.push_back({name, output.x, output.y, output.width, output.height});
    }
}

} // namespace LVR::Win32
