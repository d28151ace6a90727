// The tracking service's calls as they travel: the remote names, and the
// layout of every call's arguments and reply. Both ends use these, the
// runtime's client to send calls and read replies, the service to read calls
// and send replies, so the layouts exist once.
//
// `encode` appends a message to a bit stream. `decode` reads one; it is
// strict (false when any field is missing) except where a reply's own rule
// says otherwise (see each function).
#pragma once

#include "kernel/allocator.h"
#include "kernel/string.h"
#include "net/bit_stream.h"
#include "stereo/optics_layout.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace LVR::Service {

namespace CallName {
inline constexpr std::string_view GetIntValue = "GetIntValue_1";
inline constexpr std::string_view GetNumberValue = "GetNumberValue_1";
inline constexpr std::string_view SetIntValue = "SetIntValue_1";
inline constexpr std::string_view SetNumberValue = "SetNumberValue_1";
inline constexpr std::string_view SetNumberValues = "SetNumberValues_1";
inline constexpr std::string_view HmdCreate = "Hmd_Create_1";
inline constexpr std::string_view HmdRelease = "Hmd_Release_1";
inline constexpr std::string_view HmdGetCount = "Hmd_GetCount_1";
inline constexpr std::string_view HmdGetHmdInfo = "Hmd_GetHmdInfo_1";
inline constexpr std::string_view HmdAttachToWindow = "Hmd_AttachToWindow_1";
inline constexpr std::string_view HmdSetEnabledCaps = "Hmd_SetEnabledCaps_1";
inline constexpr std::string_view HmdConfigureTracking = "Hmd_ConfigureTracking_1";
inline constexpr std::string_view LatencyProcessInputs = "LatencyUtil_ProcessInputs_1";
// Signals the service sends, each with one byte.
inline constexpr std::string_view InitialServerState = "InitialServerState_1";
inline constexpr std::string_view LatencyTesterAvailable = "LatencyTesterAvailable_1";
} // namespace CallName

// What "Hmd_Create_1" returns.
struct ServiceHmdTicket {
    int32_t serviceHmdId = -1; // -1 = none
    String stateMemoryName;    // shared memory holding this HMD's tracking record
};

// "GetIntValue_1" (value = the caller's default) and "SetIntValue_1".
struct IntValueMessage {
    int32_t serviceHmdId = -1;
    String key;
    int32_t value = 0;
};

// "GetNumberValue_1" (value = the caller's default) and "SetNumberValue_1".
struct NumberValueMessage {
    int32_t serviceHmdId = -1;
    String key;
    double value = 0.0;
};

// "SetNumberValues_1": an int32 count, then that many doubles.
struct NumberValuesMessage {
    int32_t serviceHmdId = -1;
    String key;
    std::vector<double, StdAllocator<double>> values;
};

// "Hmd_Create_1".
struct HmdCreateRequest {
    int32_t hmdIndex = 0;
    int32_t processId = 0;
};

// "Hmd_Release_1" and "Hmd_GetHmdInfo_1": the HMD's id alone.
struct HmdIdMessage {
    int32_t serviceHmdId = -1;
};

// "Hmd_AttachToWindow_1": the native window handle (an X11 Window id).
struct WindowAttachRequest {
    int32_t serviceHmdId = -1;
    uint64_t window = 0;
};

// "Hmd_SetEnabledCaps_1": the capability bits wanted; the reply is an int32,
// the bits in force.
struct EnabledCapsRequest {
    int32_t serviceHmdId = -1;
    int32_t capabilities = 0;
};

// "Hmd_ConfigureTracking_1"; the reply is one byte, non-zero = success.
struct TrackingConfigRequest {
    int32_t serviceHmdId = -1;
    int32_t supported = 0;
    int32_t required = 0;
};

// "LatencyUtil_ProcessInputs_1"; the reply is three bytes, red, green, blue.
struct LatencyInputsRequest {
    double currentTime = 0.0;
};

struct LatencyColour {
    uint8_t rgb[3] = {0, 0, 0};
};

void encode(Net::BitStream& out, const IntValueMessage& message);
void encode(Net::BitStream& out, const NumberValueMessage& message);
void encode(Net::BitStream& out, const NumberValuesMessage& message);
// The same layouts from values held elsewhere (the client's caller's key and
// array), so that sending needs no copy.
void encodeIntValue(Net::BitStream& out, int32_t serviceHmdId, std::string_view key, int32_t value);
void encodeNumberValue(Net::BitStream& out, int32_t serviceHmdId, std::string_view key, double value);
void encodeNumberValues(Net::BitStream& out, int32_t serviceHmdId, std::string_view key, const double* values,
                        int32_t count);
void encode(Net::BitStream& out, const HmdCreateRequest& message);
void encode(Net::BitStream& out, const HmdIdMessage& message);
void encode(Net::BitStream& out, const WindowAttachRequest& message);
void encode(Net::BitStream& out, const EnabledCapsRequest& message);
void encode(Net::BitStream& out, const TrackingConfigRequest& message);
void encode(Net::BitStream& out, const LatencyInputsRequest& message);
void encode(Net::BitStream& out, const ServiceHmdTicket& message);
void encode(Net::BitStream& out, const LatencyColour& message);
// The 35 fields of the "Hmd_GetHmdInfo_1" reply; the fifth display-shim value
// does not travel.
void encode(Net::BitStream& out, const HmdHardwareInfo& info);

bool decode(Net::BitStream& in, IntValueMessage& message);
bool decode(Net::BitStream& in, NumberValueMessage& message);
// Refuses a negative count and one larger than the doubles that follow.
bool decode(Net::BitStream& in, NumberValuesMessage& message);
bool decode(Net::BitStream& in, HmdCreateRequest& message);
bool decode(Net::BitStream& in, HmdIdMessage& message);
bool decode(Net::BitStream& in, WindowAttachRequest& message);
bool decode(Net::BitStream& in, EnabledCapsRequest& message);
bool decode(Net::BitStream& in, TrackingConfigRequest& message);
bool decode(Net::BitStream& in, LatencyInputsRequest& message);
bool decode(Net::BitStream& in, LatencyColour& message);
// Reads the id, then the name; fields not read keep their values. True
// exactly when both were read whole (an empty name counts); a length that
// announces more bytes than follow fails, and so does a reply whose id is cut
// short (its last bytes are not taken for a name).
bool decode(Net::BitStream& in, ServiceHmdTicket& message);
// Reads the 35 fields into `info` in wire order; fields past the end of the
// stream keep their values. True when both the version (field 3) and the last
// field (firmwareMinor) were read, so any shorter reply fails as a whole.
bool decode(Net::BitStream& in, HmdHardwareInfo& info);

} // namespace LVR::Service
