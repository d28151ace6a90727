// Test support: what a real monitor and the user's desktop settings would
// do to an X server's RandR output, done by the test's own connection: an
// EDID for a maker and product on the output, the output's CRTC moved or
// turned off.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace LVR::Test {

// A 128-byte EDID base block (version 1.3, checksum right) for the maker's
// three letters and product code.
inline std::array<unsigned char, 128> edidBlock(const char maker[3], uint16_t product)
{
    std::array<unsigned char, 128> edid{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    unsigned code = (unsigned(maker[0] - 'A' + 1) << 10) | (unsigned(maker[1] - 'A' + 1) << 5) |
                    unsigned(maker[2] - 'A' + 1);
    edid[8] = (unsigned char)(code >> 8);
    edid[9] = (unsigned char)code;
    edid[10] = (unsigned char)product;
    edid[11] = (unsigned char)(product >> 8);
    edid[18] = 1;
    edid[19] = 3;
    unsigned sum = 0;
    for (size_t i = 0; i < 127; ++i)
        sum += edid[i];
    edid[127] = (unsigned char)(256 - sum % 256);
    return edid;
}

// The test's own connection to the server, for what a real monitor and the
// user's desktop settings would do: an EDID on the output, the CRTC at an
// origin other than (0, 0).
class XClient {
public:
    explicit XClient(const std::string& display) : handle(XOpenDisplay(display.c_str())) {}
    ~XClient()
    {
        if (handle)
            XCloseDisplay(handle);
    }
    bool ok() const { return handle != nullptr; }

    void setEdid(const std::array<unsigned char, 128>& edid)
    {
        RROutput out = output();
        ASSERT_NE(out, None);
        XRRChangeOutputProperty(handle, out, XInternAtom(handle, "EDID", False), XA_INTEGER, 8, PropModeReplace,
                                edid.data(), int(edid.size()));
        XSync(handle, False);
    }

    // Shows an 800 × 600 mode at (x, y) inside the 1280 × 1024 screen.
    void placeOutput(int x, int y)
    {
        Window root = DefaultRootWindow(handle);
        std::unique_ptr<XRRScreenResources, void (*)(XRRScreenResources*)> resources(
            XRRGetScreenResources(handle, root), XRRFreeScreenResources);
        ASSERT_TRUE(resources && resources->noutput == 1);
        RROutput out = resources->outputs[0];
        std::unique_ptr<XRROutputInfo, void (*)(XRROutputInfo*)> info(XRRGetOutputInfo(handle, resources.get(), out),
                                                                       XRRFreeOutputInfo);
        ASSERT_TRUE(info && info->crtc != None);

        char name[] = "lvr800x600";
        XRRModeInfo mode = {};
        mode.width = 800;
        mode.height = 600;
        mode.dotClock = 40000000;
        mode.hSyncStart = 840;
        mode.hSyncEnd = 968;
        mode.hTotal = 1056;
        mode.vSyncStart = 601;
        mode.vSyncEnd = 605;
        mode.vTotal = 628;
        mode.name = name;
        mode.nameLength = sizeof name - 1;
        RRMode id = XRRCreateMode(handle, root, &mode);
        XRRAddOutputMode(handle, out, id);
        ASSERT_EQ(XRRSetCrtcConfig(handle, resources.get(), info->crtc, CurrentTime, x, y, id, RR_Rotate_0, &out, 1),
                  Success);
        XSync(handle, False);
    }

    // Takes the output off the desktop: its CRTC shows nothing; the output
    // stays connected.
    void turnOutputOff()
    {
        std::unique_ptr<XRRScreenResources, void (*)(XRRScreenResources*)> resources(
            XRRGetScreenResources(handle, DefaultRootWindow(handle)), XRRFreeScreenResources);
        ASSERT_TRUE(resources && resources->noutput == 1);
        std::unique_ptr<XRROutputInfo, void (*)(XRROutputInfo*)> info(
            XRRGetOutputInfo(handle, resources.get(), resources->outputs[0]), XRRFreeOutputInfo);
        ASSERT_TRUE(info && info->crtc != None);
        ASSERT_EQ(XRRSetCrtcConfig(handle, resources.get(), info->crtc, CurrentTime, 0, 0, None, RR_Rotate_0,
                                   nullptr, 0),
                  Success);
        XSync(handle, False);
    }

private:
    RROutput output()
    {
        std::unique_ptr<XRRScreenResources, void (*)(XRRScreenResources*)> resources(
            XRRGetScreenResources(handle, DefaultRootWindow(handle)), XRRFreeScreenResources);
        return resources && resources->noutput > 0 ? resources->outputs[0] : None;
    }

    Display* handle;
};

} // namespace LVR::Test
