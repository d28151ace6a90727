/*
 * Writes and reads the messages of the service's remote calls as bare fields in a bit stream.
 * Nothing in the stream names a field, so an encode and its decode must go through the same fields
 * in the same order and widths, at both ends of the connection. A decode returns false on short
 * input, but what it leaves behind differs: the chained readers stop at the first missing field
 * and keep the earlier ones, LatencyColour changes nothing, and HmdHardwareInfo goes on through
 * its whole list.
 */
#include "net/service_messages.h"

namespace LVR::Service {

using Net::BitStream;

namespace {

// A bool takes a whole byte in the stream, written as 1 or 0; takeBool reads any non-zero byte as
// true.
void putBool(BitStream& out, bool value)
{
    out.putByte(value ? 1 : 0);
}

bool takeBool(BitStream& in, bool& value)
{
    uint8_t byte = 0;
    // A missing byte leaves the caller's value as it was.
    if (!in.takeByte(byte))
        return false;
    value = byte != 0;
    return true;
}

} // namespace

// Takes loose arguments so that the client can write a request without building a message and
// copying the key. The struct overload calls it too, which keeps the layout in one place.
void encodeIntValue(BitStream& out, int32_t serviceHmdId, std::string_view key, int32_t value)
{
    out.putInt32(serviceHmdId);
    out.putString(key);
    out.putInt32(value);
}

void encode(BitStream& out, const IntValueMessage& message)
{
    encodeIntValue(out, message.serviceHmdId, message.key, message.value);
}

void encodeNumberValue(BitStream& out, int32_t serviceHmdId, std::string_view key, double value)
{
    out.putInt32(serviceHmdId);
    out.putString(key);
    out.putDouble(value);
}

void encode(BitStream& out, const NumberValueMessage& message)
{
    encodeNumberValue(out, message.serviceHmdId, message.key, message.value);
}

void encodeNumberValues(BitStream& out, int32_t serviceHmdId, std::string_view key, const double* values,
                        int32_t count)
{
    out.putInt32(serviceHmdId);
    out.putString(key);
    // The count goes ahead of the values because the reader has no other way to know how many
    // follow. A negative count is written as it is, with no values behind it, and the decode
    // refuses it.
    out.putInt32(count);
    for (int32_t i = 0; i < count; ++i)
        out.putDouble(values[i]);
}

void encode(BitStream& out, const NumberValuesMessage& message)
{
    encodeNumberValues(out, message.serviceHmdId, message.key, message.values.data(),
                       int32_t(message.values.size()));
}

// Two integers of equal width: exchanging them on one side only would still decode, with the index
// and the process id swapped.
void encode(BitStream& out, const HmdCreateRequest& message)
{
    out.putInt32(message.hmdIndex);
    out.putInt32(message.processId);
}

void encode(BitStream& out, const HmdIdMessage& message)
{
    out.putInt32(message.serviceHmdId);
}

void encode(BitStream& out, const WindowAttachRequest& message)
{
    out.putInt32(message.serviceHmdId);
    out.putUInt64(message.window);
}

void encode(BitStream& out, const EnabledCapsRequest& message)
{
    out.putInt32(message.serviceHmdId);
    out.putInt32(message.capabilities);
}

void encode(BitStream& out, const TrackingConfigRequest& message)
{
    out.putInt32(message.serviceHmdId);
    out.putInt32(message.supported);
    out.putInt32(message.required);
}

void encode(BitStream& out, const LatencyInputsRequest& message)
{
    out.putDouble(message.currentTime);
}

// The id has to come first: createHmd takes a read position of at least 32 bits as proof that it
// arrived.
void encode(BitStream& out, const ServiceHmdTicket& message)
{
    out.putInt32(message.serviceHmdId);
    out.putString(message.stateMemoryName);
}

void encode(BitStream& out, const LatencyColour& message)
{
    for (uint8_t channel : message.rgb)
        out.putByte(channel);
}

// The order of these lines is the layout that the matching decode repeats. A field added, dropped
// or moved on one side only shifts everything read after it.
void encode(BitStream& out, const HmdHardwareInfo& info)
{
    out.putString(info.productName);
    out.putString(info.manufacturer);
    out.putInt32(info.version);
    out.putInt32(info.hardwareType);
    out.putInt32(info.resolution.width);
    out.putInt32(info.resolution.height);
    // Exactly four values with no count in front, so both loops must keep the same bound.
    for (int i = 0; i < 4; ++i)
        out.putInt32(info.displayShimSettings[i]);
    out.putFloat(info.screenSize.x);
    out.putFloat(info.screenSize.y);
    out.putFloat(info.screenGap);
    out.putFloat(info.lensHeightFromTop);
    out.putFloat(info.lensSeparation);
    out.putInt32(info.desktopPosition.x);
    out.putInt32(info.desktopPosition.y);
    out.putInt32(info.shutter.kind);
    out.putFloat(info.shutter.vsyncToNextVsync);
    out.putFloat(info.shutter.firstLineDelay);
    out.putFloat(info.shutter.scanDuration);
    out.putFloat(info.shutter.settleTime);
    out.putFloat(info.shutter.pixelPersistence);
    // Strings vary in length, so the fields behind them have no fixed offset and can be reached
    // only by reading in order.
    out.putString(info.displayDeviceName);
    out.putInt32(info.displayId);
    out.putString(info.serialNumber);
    putBool(out, info.extendedDesktop);
    out.putInt32(info.vendorId);
    out.putInt32(info.productId);
    out.putFloat(info.cameraFrustumFarZ);
    out.putFloat(info.cameraFrustumHFov);
    out.putFloat(info.cameraFrustumNearZ);
    out.putFloat(info.cameraFrustumVFov);
    out.putInt32(info.firmwareMajor);
    out.putInt32(info.firmwareMinor);
}

// The && chain stops at the first field that is missing, with the ones before it already stored.
// The message is complete only when this returns true.
bool decode(BitStream& in, IntValueMessage& message)
{
    return in.takeInt32(message.serviceHmdId) && in.takeString(message.key) && in.takeInt32(message.value);
}

bool decode(BitStream& in, NumberValueMessage& message)
{
    return in.takeInt32(message.serviceHmdId) && in.takeString(message.key) && in.takeDouble(message.value);
}

bool decode(BitStream& in, NumberValuesMessage& message)
{
    int32_t count = 0;
    if (!in.takeInt32(message.serviceHmdId) || !in.takeString(message.key) || !in.takeInt32(count))
        return false;
    // The count comes from the stream, so it is held against the bits really there before memory
    // is taken for it. With 128 bits left two doubles fit, and a count of 3 is refused. The
    // negative test comes first because the cast would turn -1 into 4294967295.
    if (count < 0 || uint32_t(count) > in.unreadBits() / 64)
        return false;
    message.values.resize(size_t(count));
    // The results need no check: the test above has shown that 64 bits are there for each value.
    for (double& value : message.values)
        in.takeDouble(value);
    return true;
}

bool decode(BitStream& in, HmdCreateRequest& message)
{
    return in.takeInt32(message.hmdIndex) && in.takeInt32(message.processId);
}

bool decode(BitStream& in, HmdIdMessage& message)
{
    return in.takeInt32(message.serviceHmdId);
}

bool decode(BitStream& in, WindowAttachRequest& message)
{
    return in.takeInt32(message.serviceHmdId) && in.takeUInt64(message.window);
}

bool decode(BitStream& in, EnabledCapsRequest& message)
{
    return in.takeInt32(message.serviceHmdId) && in.takeInt32(message.capabilities);
}

bool decode(BitStream& in, TrackingConfigRequest& message)
{
    return in.takeInt32(message.serviceHmdId) && in.takeInt32(message.supported) && in.takeInt32(message.required);
}

bool decode(BitStream& in, LatencyInputsRequest& message)
{
    return in.takeDouble(message.currentTime);
}

bool decode(BitStream& in, LatencyColour& message)
{
    // Read into a local first, so that a reply with only one or two bytes leaves the caller's
    // colour unchanged.
    LatencyColour read;
    for (uint8_t& channel : read.rgb)
        if (!in.takeByte(channel))
            return false;
    message = read;
    return true;
}

// On false the id may already be stored; createHmd relies on that to release an HMD whose name did
// not come.
bool decode(BitStream& in, ServiceHmdTicket& message)
{
    // Without a whole id the bytes left are not a name.
    return in.takeInt32(message.serviceHmdId) && in.takeString(message.stateMemoryName);
}

// The result rests on two reads: version, right behind the two leading strings, and firmwareMinor,
// the last field. The results of the other reads are dropped, so on false info may hold a mix of
// new and earlier values.
bool decode(BitStream& in, HmdHardwareInfo& info)
{
    in.takeString(info.productName);
    in.takeString(info.manufacturer);
    const bool versionRead = in.takeInt32(info.version);
    in.takeInt32(info.hardwareType);
    in.takeInt32(info.resolution.width);
    in.takeInt32(info.resolution.height);
    for (int i = 0; i < 4; ++i)
        in.takeInt32(info.displayShimSettings[i]);
    in.takeFloat(info.screenSize.x);
    in.takeFloat(info.screenSize.y);
    in.takeFloat(info.screenGap);
    in.takeFloat(info.lensHeightFromTop);
    in.takeFloat(info.lensSeparation);
    in.takeInt32(info.desktopPosition.x);
    in.takeInt32(info.desktopPosition.y);
    in.takeInt32(info.shutter.kind);
    in.takeFloat(info.shutter.vsyncToNextVsync);
    in.takeFloat(info.shutter.firstLineDelay);
    in.takeFloat(info.shutter.scanDuration);
    in.takeFloat(info.shutter.settleTime);
    in.takeFloat(info.shutter.pixelPersistence);
    in.takeString(info.displayDeviceName);
    in.takeInt32(info.displayId);
    in.takeString(info.serialNumber);
    // A whole byte, as putBool wrote it; reading a single bit here would put the fields after it
    // out of step.
    takeBool(in, info.extendedDesktop);
    in.takeInt32(info.vendorId);
    in.takeInt32(info.productId);
    in.takeFloat(info.cameraFrustumFarZ);
    in.takeFloat(info.cameraFrustumHFov);
    in.takeFloat(info.cameraFrustumNearZ);
    in.takeFloat(info.cameraFrustumVFov);
    in.takeInt32(info.firmwareMajor);
    // The read stands on the left of && so that it is made even when the version was missing.
    return in.takeInt32(info.firmwareMinor) && versionRead;
}

} // namespace LVR::Service
