/*
 * Turns the service's ticket for one HMD into a ready state and answers calls about it. create
 * fetches the hardware description, looks up a profile and constructs the state, whose initialise
 * derives the optics, the descriptor and the frame clock in that order; the tracking record is
 * mapped last. From then on, properties, capability bits, window binding and tracking requests
 * reach the service only while linked() holds, and otherwise end in local fallbacks. Snapshots
 * come from the shared mapping and need no service call.
 */
#include "hmd/hmd_state.h"

#include "display/display_shim.h"
#include "hmd/tracking_record.h"
#include "hmd/window_repaint.h"
#include "net/service_client.h"
#include "profile/profile_manager.h"
#include "stereo/distortion_grid.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace LVR::CAPI {

namespace {

// Rows of the service key table asked for integer and for number reads.
constexpr int32_t IntKeyRow = 2;
constexpr int32_t NumberKeyRow = 3;

bool validEye(EyeIndex eye) { return eye == 0 || eye == 1; }

// Product-name words that tell the models apart.
bool namesModel(const String& productName, const char* model)
{
    return productName.view().find(model) != std::string_view::npos;
}

} // namespace

HMDState* HMDState::create(Service::NetClient* serviceClient, const Service::ServiceHmdTicket& ticket,
                           bool* recordFailed)
{
    // Cleared before anything can fail, so a null result with the flag still false means the
    // description or the allocation failed, not the record.
    if (recordFailed)
        *recordFailed = false;
    HmdHardwareInfo info;
    if (!serviceClient || !serviceClient->fetchHmdInfo(ticket.serviceHmdId, info))
        return nullptr;
    updateDisplayShim(info);

    ProfileManager* profiles = ProfileManager::instance();
    const Ptr<Profile> profile = Ptr<Profile>::adopt(
        profiles ? profiles->profileForHmd(ProfileLookupKey::make(info.hardwareType, info.productName.c_str(),
                                                                  info.serialNumber.c_str(), info.productId))
                 : nullptr);

    HMDState* state = nullptr;
    // An exception out of the constructor runs no HMDState destructor, so the service's HMD is not
    // released here and stays with the caller.
    try {
        state = new HMDState(ticket, info, profile.get(), serviceClient);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!state->mapTrackingRecord()) {
        // The caller releases the service's HMD, once.
        state->serviceClient = nullptr;
        delete state;
        if (recordFailed)
            *recordFailed = true;
        return nullptr;
    }
    return state;
}

// The connection is captured once, here. If the client connects anew later, linked() still judges
// this one, so the state never uses its identifier on another connection.
HMDState::HMDState(const Service::ServiceHmdTicket& ticket, const HmdHardwareInfo& info, Profile* profile,
                   Service::NetClient* serviceClient)
    : profile(profile), serviceClient(serviceClient),
      serviceConnection(serviceClient ? serviceClient->serviceConnection() : Ptr<Net::Connection>()),
      serviceHmdId(ticket.serviceHmdId), ticket(ticket), hardwareInfo(info)
{
    initialise();
}

// The order matters: sendProfileValues reads renderInfo.hardware and fills the layout and eye
// parameters, which fillDescriptor and the frame clock then read.
void HMDState::initialise()
{
    renderInfo.hardware = hardwareInfo;
    sendProfileValues();
    fillDescriptor();
    frameClock.initFromLayout(renderInfo.layout);
    frameTimingActive = false;
    // The notice's stored time is read now, so that no tick waits for it.
    healthWarning.readLastShown(*this);
}

HMDState::~HMDState()
{
    if (linked())
        serviceClient->releaseHmd(serviceHmdId);
    serviceClient = nullptr;
}

bool HMDState::linked() const
{
    return serviceClient && serviceConnection && serviceConnection->state() == Net::State_Connected &&
           !serviceConnection->givenUp();
}

HMDState* HMDState::fromDescriptor(const HmdDescriptor* hmd)
{
    if (!hmd || !hmd->handle)
        return nullptr;
    // HMDState has several bases, so the cast may shift the address from the lvrHmdStruct part
    // back to the whole object. The descriptor itself is read here, so its memory must still be
    // valid.
    return static_cast<HMDState*>(hmd->handle);
}

bool HMDState::mapTrackingRecord()
{
    SharedMemoryFactory* factory = SharedMemoryFactory::instance();
    if (!factory)
        return false;
    SharedMemorySettings settings;
    settings.name = ticket.stateMemoryName.c_str();
    settings.size = int32_t(TrackingMappingWithHistorySize);
    settings.openMode = SharedMemory_OpenOnly;
    settings.access = 1;
    Ptr<SharedMemory> memory = factory->open(settings);
    if (!memory) {
        // An older service's record: no history.
        settings.size = int32_t(TrackingMappingSize);
        memory = factory->open(settings);
    }
    if (!memory || memory->getSize() < int32_t(TrackingMappingSize) || !memory->getData())
        return false;
    // The reference keeps the block mapped while the state lives, since trackingRecord and the
    // reader hold bare addresses into it. The reader also gets the real size, because either
    // length may have been mapped.
    stateMemory = memory;
    trackingRecord = memory->getData();
    reader.setRecord(trackingRecord, size_t(memory->getSize()));
    return true;
}

void HMDState::sendProfileValues()
{
    renderInfo.layout = buildOpticsLayout(renderInfo.hardware, profile.get());
    for (EyeIndex eye : {0, 1})
        renderInfo.eyes[eye] = buildEyeDistortionParams(eye, renderInfo.layout);
    if (!linked())
        return;
    serviceClient->writeNumberValue(serviceHmdId, "CenterPupilDepth", double(centerPupilDepth(renderInfo.layout)));
    // Neck pivot to eyes: horizontal, vertical.
    float neckEye[2] = {0.0805f, 0.075f};
    if (profile)
        profile->floatValues("NeckEyeDistance", neckEye, 2);
    // Reordered into x, y, z: the vertical distance becomes y and the horizontal one a negative z.
    // With the defaults the service receives {0, 0.075, -0.0805}.
    const double neckModel[3] = {0.0, double(neckEye[1]), -double(neckEye[0])};
    serviceClient->writeNumberValues(serviceHmdId, "NeckModelVector3f", neckModel, 3);
}

void HMDState::fillDescriptor()
{
    // A reference to the member, not a copy: the descriptor's name pointers lead into these
    // strings, so hardwareInfo must stay unchanged while the application holds the descriptor.
    const HmdHardwareInfo& info = hardwareInfo;
    HmdDescriptor& d = descriptor;
    d = HmdDescriptor{};
    d.handle = this;
    d.kind = HmdKind_Other;
    d.productName = info.productName.c_str();
    d.manufacturer = info.manufacturer.c_str();
    d.vendorId = uint16_t(info.vendorId);
    d.productId = uint16_t(info.productId);
    const size_t serialLength = std::min(info.serialNumber.size(), sizeof d.serialNumber - 1);
    std::memcpy(d.serialNumber, info.serialNumber.c_str(), serialLength);
    d.serialNumber[serialLength] = '\0';
    d.firmwareMajor = uint16_t(info.firmwareMajor);
    d.firmwareMinor = uint16_t(info.firmwareMinor);
    d.cameraFrustumHFov = info.cameraFrustumHFov;
    d.cameraFrustumVFov = info.cameraFrustumVFov;
    d.cameraFrustumNearZ = info.cameraFrustumNearZ;
    d.cameraFrustumFarZ = info.cameraFrustumFarZ;
    d.resolution = info.resolution;
    d.desktopPosition = info.desktopPosition;
    d.displayDeviceName = info.displayDeviceName.c_str();
    d.displayId = info.displayId;

    d.hmdCapabilities = HmdCap_AlwaysReported | HmdCap_NoWaitForSync;
    if (info.extendedDesktop)
        d.hmdCapabilities |= HmdCap_ExtendedDesktop;
    d.trackingCapabilities = TrackingCap_AlwaysOffered;
    d.distortionCapabilities = DistortionCap_AlwaysOffered;
    if (namesModel(info.productName, "HX1")) {
        d.kind = HmdKind_HX1;
    } else if (namesModel(info.productName, "HX2")) {
        d.kind = HmdKind_HX2;
        d.hmdCapabilities |= HmdCap_HX2ServiceOnly | HmdCap_HX2FrameClockReset;
        d.trackingCapabilities |= TrackingCap_HX2Offered;
        d.distortionCapabilities |= DistortionCap_HX2Offered;
    }

    // Reads the eye parameters that sendProfileValues computed, so after a profile change that
    // method has to run before this one.
    for (EyeIndex eye : {0, 1}) {
        d.recommendedFov[eye] = recommendedEyeFov(eye, renderInfo.eyes[eye], renderInfo.layout, MaxEyeRotation);
        d.widestFov[eye] = panelFovLimit(eye, renderInfo.eyes[eye]);
    }
    const bool rightToLeft = renderInfo.layout.shutter.kind == ShutterKind_RollingRightToLeft;
    d.eyeDrawOrder[0] = rightToLeft ? 1 : 0;
    d.eyeDrawOrder[1] = rightToLeft ? 0 : 1;
}

void HMDState::updateDisplayShim(const HmdHardwareInfo& info)
{
    Win32::DisplayShim::instance().update(info.displayShimSettings);
}

void HMDState::setMirroring(bool on)
{
    Win32::DisplayShim::instance().enabled = on;
    if (window)
        requestWindowRepaint(window);
}

void HMDState::bindWindow(uint64_t nativeWindow)
{
    // Only the service call needs the link; the window is remembered regardless, because
    // setMirroring uses it to request repaints.
    if (linked())
        serviceClient->attachHmdWindow(serviceHmdId, nativeWindow);
    window = nativeWindow;
    Win32::DisplayShim::instance().window = nativeWindow;
}

void HMDState::reportHmdPresent(bool present) { Win32::DisplayShim::instance().hmdPresent = present; }

float HMDState::floatProperty(const char* name, float defaultValue)
{
    if (!name)
        return defaultValue;
    const std::string_view key(name);
    if (key == "LensSeparation")
        return hardwareInfo.lensSeparation;
    if (key == "VsyncToNextVsync")
        return hardwareInfo.shutter.vsyncToNextVsync;
    if (key == "PixelPersistence")
        return hardwareInfo.shutter.pixelPersistence;
    // With a client, a service key is settled here: on a lost link the answer is the default,
    // never the profile's value. Without a client the same key falls through to the profile.
    if (serviceClient && Service::isServiceKey(NumberKeyRow, key))
        return linked() ? float(serviceClient->readNumberValue(serviceHmdId, key, double(defaultValue))) : defaultValue;
    return profile ? profile->floatValue(name, defaultValue) : defaultValue;
}

int32_t HMDState::intProperty(const char* name, int32_t defaultValue)
{
    if (!name)
        return defaultValue;
    const std::string_view key(name);
    if (serviceClient && Service::isServiceKey(IntKeyRow, key))
        return linked() ? serviceClient->readIntValue(serviceHmdId, key, defaultValue) : defaultValue;
    return profile ? profile->intValue(name, defaultValue) : defaultValue;
}

bool HMDState::setIntProperty(const char* name, int32_t value)
{
    if (name && linked())
        serviceClient->writeIntValue(serviceHmdId, name, value);
    return true;
}

// XOR with activeCaps picks out the bits that change, so a bit that stays as it was triggers
// nothing. For example, NoWaitForSync set in activeCaps and absent from caps differs, and
// waitForSync becomes true.
void HMDState::applyHmdCaps(uint32_t caps)
{
    // Hardware types below 7 lose the HX2 bits before any comparison; from 7 up, a change of the
    // reset bit in either direction resets the clock, passing its current frame number.
    if (hardwareInfo.hardwareType < 7)
        caps &= ~uint32_t(HmdCap_HX2ServiceOnly | HmdCap_HX2FrameClockReset);
    else if ((caps ^ activeCaps) & HmdCap_HX2FrameClockReset)
        frameClock.reset(frameClock.timing.frameNumber);
    if ((caps ^ activeCaps) & HmdCap_NoWaitForSync)
        frameClock.waitForSync = !(caps & HmdCap_NoWaitForSync);
    if ((caps ^ activeCaps) & HmdCap_NoMirrorToWindow)
        setMirroring(!(caps & HmdCap_NoMirrorToWindow));
    // Stored only after the comparisons above, which need the previous bits.
    activeCaps = caps & HmdCap_Enableable;

    const uint32_t forwarded = caps & HmdCap_ServiceForwarded;
    // serviceCaps holds what the service answered, not what was asked. If it grants fewer bits
    // than requested, the next identical call differs again and asks once more; a lost link
    // records 0.
    if (forwarded != (serviceCaps & HmdCap_Enableable))
        serviceCaps = !serviceClient ? forwarded
                      : linked()     ? uint32_t(serviceClient->setHmdEnabledCaps(serviceHmdId, int32_t(forwarded)))
                                     : 0u;
}

bool HMDState::requestTracking(uint32_t supported, uint32_t required)
{
    // With no service there is nothing to configure, which counts as success; a lost link counts
    // as failure.
    if (!serviceClient)
        return true;
    return linked() && serviceClient->configureHmdTracking(serviceHmdId, int32_t(supported), int32_t(required));
}

TrackingSnapshot HMDState::snapshotAt(double absoluteTime, SensorStateReader::FarAhead farAhead)
{
    TrackingSnapshot snapshot{};
    // readAt can return before writing any pose, so each orientation starts as the identity; an
    // all-zero quaternion would be no rotation at all.
    snapshot.head.pose.orientation.w = 1.0f;
    snapshot.trackerPose.orientation.w = 1.0f;
    snapshot.levelTrackerPose.orientation.w = 1.0f;
    // Has to come before the link check: readAt writes trackingStatus itself and would overwrite
    // the lost flag.
    reader.readAt(absoluteTime, snapshot, farAhead);
    // The poses read stay: the last ones the service published.
    if (!linked())
        snapshot.trackingStatus = serviceClient ? uint32_t(TrackingStatus_HmdLost) : 0u;
    return snapshot;
}

bool HMDState::buildDistortionGrid(EyeIndex eye, const FovTangents& fov, DistortionGrid* grid)
{
    if (!grid || !validEye(eye))
        return false;
    // Qualified because this member hides the free function of the same name.
    return LVR::buildDistortionGrid(eye, fov, renderInfo.layout, renderInfo.eyes[eye], grid);
}

} // namespace LVR::CAPI
