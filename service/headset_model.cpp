/*
 * Builds the description of a simulated headset. `makeHeadsetModel` sets what both models share,
 * then passes the record to the fill function of the chosen model, which adds the panel, lens,
 * shutter, identity and tracking data. Fields that a fill function leaves alone keep their
 * defaults.
 */
#include "service/headset_model.h"

#include "hmd/visor.h"

namespace LVR::Service {

namespace {

constexpr int32_t LentisVendorId = 0x4C56; // "LV"

void fillHx2(HeadsetModel& m)
{
    HmdHardwareInfo& i = m.info;
    i.productName = "Lentis Visor HX2";
    i.hardwareType = 6;
    i.resolution = {1920, 1080};
    // Size and resolution belong together: 0.12576 / 1920 and 0.07074 / 1080 both give 0.0000655,
    // so the pixels are square. The lens height below is half the screen height, which centres the
    // lenses vertically.
    i.screenSize = {0.12576f, 0.07074f};
    i.screenGap = 0.0f;
    i.lensHeightFromTop = 0.03537f;
    i.lensSeparation = 0.0635f;
    i.shutter = {ShutterKind_RollingRightToLeft, 0.013333f, 0.0f, 0.0133f, 0.0f, 0.002f};
    i.displayDeviceName = "HDMI-1";
    i.displayId = 1;
    i.serialNumber = "LVHX2A1726000413";
    i.productId = 0x0003;
    i.firmwareMajor = 2;
    i.firmwareMinor = 12;
    i.cameraFrustumHFov = 1.292f; // 74 degrees
    i.cameraFrustumVFov = 0.942f; // 54 degrees
    i.cameraFrustumNearZ = 0.4f;
    i.cameraFrustumFarZ = 2.5f;
    m.statusFlags = TrackingStatus_OrientationTracked | TrackingStatus_PositionTracked |
                    TrackingStatus_CameraPoseTracked | TrackingStatus_PositionConnected | TrackingStatus_HmdConnected;
    m.trackingCaps = TrackingCap_Orientation | TrackingCap_MagYawCorrection | TrackingCap_Position;
    // On the desk 1.2 m in front of the seated user, turned to face them.
    m.cameraPose.orientation = {0.0, 1.0, 0.0, 0.0};
    // Ahead of the user is negative z. The orientation above is a half turn about y, which points
    // the camera back at the origin where the head rests.
    m.cameraPose.position = {0.0, 0.0, -1.2};
}

void fillHx1(HeadsetModel& m)
{
    HmdHardwareInfo& i = m.info;
    i.productName = "Lentis Visor HX1";
    i.hardwareType = 3;
    i.resolution = {1280, 800};
    // Square pixels here too: 0.14976 / 1280 and 0.0936 / 800 both give 0.000117. The lens height
    // is again half the screen height.
    i.screenSize = {0.14976f, 0.0936f};
    i.screenGap = 0.0f;
    i.lensHeightFromTop = 0.0468f;
    i.lensSeparation = 0.0635f;
    i.shutter = {ShutterKind_RollingTopToBottom, 1.0f / 60.0f, 0.0f, 0.0153f, 0.0f, 1.0f / 60.0f};
    i.displayDeviceName = "DVI-D-1";
    i.displayId = 1;
    i.serialNumber = "LVHX1C1311002987";
    i.productId = 0x0001;
    i.firmwareMajor = 0;
    i.firmwareMinor = 18;
    // This model reports orientation only. It sets neither position nor camera flags, and
    // `cameraPose` is left at its default.
    m.statusFlags = TrackingStatus_OrientationTracked | TrackingStatus_HmdConnected;
    m.trackingCaps = TrackingCap_Orientation | TrackingCap_MagYawCorrection;
}

} // namespace

HeadsetModel makeHeadsetModel(HeadsetKind kind, PixelPoint panelAt)
{
    HeadsetModel m;
    m.kind = kind;
    // Both choices in this function test for HX1 and treat everything else as HX2, so the name and
    // the data agree. A further model needs a branch in each.
    m.optionName = kind == HeadsetKind::HX1 ? "hx1" : "hx2";
    m.info.manufacturer = "Lentis";
    m.info.version = 1;
    m.info.vendorId = LentisVendorId;
    m.info.extendedDesktop = true;
    m.info.desktopPosition = panelAt;
    if (kind == HeadsetKind::HX1)
        fillHx1(m);
    else
        fillHx2(m);
    return m;
}

} // namespace LVR::Service
