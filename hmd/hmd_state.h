// One opened HMD: the service's identifier for it, its hardware description
// and profile, the optics and per-eye distortion derived from both, the
// descriptor handed to the application, the mapped tracking record with its
// reader, the frame clock, the capability bits in force and the
// health-and-safety notice timer.
#pragma once

#include "hmd/frame_clock.h"
#include "hmd/health_warning.h"
#include "hmd/sensor_state_reader.h"
#include "kernel/allocator.h"
#include "kernel/list_node.h"
#include "kernel/ref_count.h"
#include "kernel/shared_memory.h"
#include "lvr/visor.h"
#include "net/connection.h"
#include "net/service_messages.h"
#include "profile/profile.h"
#include "stereo/eye_distortion.h"
#include "stereo/optics_layout.h"

#include <cstdint>

// The part of an HMD state that a descriptor's handle points to.
struct lvrHmdStruct {};

namespace LVR::Service {
class NetClient;
}

namespace LVR::CAPI {

// Everything the stereo math reads for one HMD.
struct RenderInfo {
    HmdHardwareInfo hardware;
    HmdOpticsLayout layout;
    EyeDistortionParams eyes[2]; // by EyeIndex
};

class HMDState : public ListNode<HMDState>,
                 public lvrHmdStruct,
                 public NewOverrideBase,
                 public TrackingSnapshotSource {
public:
    // Fetches the hardware description of the ticket's HMD, finds its profile,
    // builds the state and maps the tracking record. Null on any failure; the
    // service's HMD is then still the caller's to release, and recordFailed
    // (when given) tells whether the description came but the record was
    // missing or short.
    static HMDState* create(Service::NetClient* serviceClient, const Service::ServiceHmdTicket& ticket,
                            bool* recordFailed = nullptr);

    // A state without a mapped tracking record (create maps it); a null
    // client is a state that talks to no service.
    HMDState(const Service::ServiceHmdTicket& ticket, const HmdHardwareInfo& info, Profile* profile,
             Service::NetClient* serviceClient);
    // Releases the service's HMD while it is linked.
    virtual ~HMDState();
    HMDState(const HMDState&) = delete;
    HMDState& operator=(const HMDState&) = delete;

    // The state behind a descriptor; null for a null descriptor or handle.
    static HMDState* fromDescriptor(const HmdDescriptor* hmd);

    // Builds the optics layout and both eyes' distortion from the hardware
    // and the profile, and tells the service the pupil depth and neck model.
    void sendProfileValues();
    void fillDescriptor();

    // Named values: hardware figures, then the service's keys, then the
    // profile; the default when nothing supplies the name (or it is null).
    float floatProperty(const char* name, float defaultValue);
    int32_t intProperty(const char* name, int32_t defaultValue);
    bool setIntProperty(const char* name, int32_t value);

    void applyHmdCaps(uint32_t caps);
    bool requestTracking(uint32_t supported, uint32_t required);
    // The snapshot at absoluteTime; a time further ahead than the reader
    // predicts is noted on the log once per sample.
    TrackingSnapshot trackingSnapshot(double absoluteTime)
    {
        return snapshotAt(absoluteTime, SensorStateReader::FarAhead::Noted);
    }
    TrackingSnapshot frameSnapshot(double absoluteTime) override
    {
        return snapshotAt(absoluteTime, SensorStateReader::FarAhead::Quiet);
    }
    // False for a null grid, an eye other than 0 or 1 (grid untouched) or a
    // failed allocation.
    bool buildDistortionGrid(EyeIndex eye, const FovTangents& fov, DistortionGrid* grid);

    // Maps the service's tracking record; false when it is missing or short.
    bool mapTrackingRecord();

    // Tells the service and the display shim the application's window (an
    // X11 Window id).
    void bindWindow(uint64_t nativeWindow);
    // The display shim's HMD-present flag.
    static void reportHmdPresent(bool present);

    // Whether the service's HMD still exists: the connection it was created
    // on is still up. Once lost, for good: the service released the HMD with
    // that connection, and a service reached later knows nothing of it (its
    // id may even name another HMD there). Every service call of the state
    // needs the link; without it the state gives its fallbacks at once.
    bool linked() const;

    Ptr<Profile> profile;
    HmdDescriptor descriptor{};
    uint64_t window = 0; // the bound native window, 0 = none
    Service::NetClient* serviceClient;
    // The connection the service's HMD belongs to; null without a client.
    Ptr<Net::Connection> serviceConnection;
    int32_t serviceHmdId;
    Service::ServiceHmdTicket ticket;
    HmdHardwareInfo hardwareInfo;
    uint32_t activeCaps = 0;
    uint32_t serviceCaps = 0;
    Ptr<SharedMemory> stateMemory;
    SensorStateReader reader;
    const void* trackingRecord = nullptr;
    FrameClock frameClock;
    RenderInfo renderInfo;
    HealthWarning healthWarning;
    double previousFrameStart = 0.0;
    bool frameTimingActive = false;
    // Visor calls holding this state now (OpenHmds::Use); guarded by the
    // open list's lock.
    uint32_t callsInProgress = 0;

private:
    void initialise();
    // The snapshot read from the record; the last published poses, lost,
    // once the link is gone.
    TrackingSnapshot snapshotAt(double absoluteTime, SensorStateReader::FarAhead farAhead);
    // The display side: the shim's settings from the hardware description,
    // and mirroring into the bound window switched on or off (the window is
    // repainted).
    static void updateDisplayShim(const HmdHardwareInfo& info);
    void setMirroring(bool on);
};

} // namespace LVR::CAPI
