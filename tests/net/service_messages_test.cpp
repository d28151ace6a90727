// The service calls' layouts as bytes: the hardware description in wire
// order, strictness of every decoder, and the argument layouts both ends
// share.
#include "hmd_info_fields.h"
#include "net/service_messages.h"
#include "net_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace LVR::Test {
namespace {

using namespace LVR::Net;
using namespace LVR::Service;

// Big-endian wire values, written out by hand.
class Wire {
public:
    // A string is a 16-bit length, high byte first, then its characters with no terminator.
    // "EyeHeight" becomes 00 09 and nine characters, and 65535 is the longest length the two bytes
    // can state.
    Wire& text(const std::string& s)
    {
        bytes = bytes + bytesOf({int(s.size() >> 8), int(s.size() & 0xFF)}) + textBytes(s);
        return *this;
    }
    Wire& i32(int32_t v) { return raw(uint32_t(v), 4); }
    Wire& f32(float v)
    {
        // The bit pattern travels, not the number converted to an integer; a cast would turn 0.25
        // into 0.
        uint32_t b;
        std::memcpy(&b, &v, 4);
        return raw(b, 4);
    }
    Wire& f64(double v)
    {
        // As f32 does, but over eight bytes: 0.25 goes out as 3F D0 and six zero bytes.
        uint64_t b;
        std::memcpy(&b, &v, 8);
        return raw(b, 8);
    }
    Wire& byte(int v) { return raw(uint64_t(v), 1); }

    // Read at the end of a call chain. The calls return a reference, so the bytes are copied out
    // before a temporary Wire is gone.
    Bytes bytes;

private:
    Wire& raw(uint64_t v, int size)
    {
        // Starts with the highest byte: 0x280 in four bytes is shifted by 24, 16, 8 and 0 and
        // gives 00 00 02 80. A negative i32 arrives as its two's complement, so -5 is FF FF FF FB.
        for (int i = size - 1; i >= 0; --i)
            bytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
};

// The description's reply in the order the service contract lists it.
Bytes wireOf(const HmdHardwareInfo& i)
{
    // Keep this list apart from the encoder, since it is the reference that the encoder is checked
    // against. Just four of the shim values travel. The flag byte is followed by eight four-byte
    // fields, and a test below finds it by counting back over them.
    return Wire()
        .text(std::string(i.productName.view()))
        .text(std::string(i.manufacturer.view()))
        .i32(i.version)
        .i32(i.hardwareType)
        .i32(i.resolution.width)
        .i32(i.resolution.height)
        .i32(i.displayShimSettings[0])
        .i32(i.displayShimSettings[1])
        .i32(i.displayShimSettings[2])
        .i32(i.displayShimSettings[3])
        .f32(i.screenSize.x)
        .f32(i.screenSize.y)
        .f32(i.screenGap)
        .f32(i.lensHeightFromTop)
        .f32(i.lensSeparation)
        .i32(i.desktopPosition.x)
        .i32(i.desktopPosition.y)
        .i32(i.shutter.kind)
        .f32(i.shutter.vsyncToNextVsync)
        .f32(i.shutter.firstLineDelay)
        .f32(i.shutter.scanDuration)
        .f32(i.shutter.settleTime)
        .f32(i.shutter.pixelPersistence)
        .text(std::string(i.displayDeviceName.view()))
        .i32(i.displayId)
        .text(std::string(i.serialNumber.view()))
        .byte(i.extendedDesktop ? 1 : 0)
        .i32(i.vendorId)
        .i32(i.productId)
        .f32(i.cameraFrustumFarZ)
        .f32(i.cameraFrustumHFov)
        .f32(i.cameraFrustumNearZ)
        .f32(i.cameraFrustumVFov)
        .i32(i.firmwareMajor)
        .i32(i.firmwareMinor)
        .bytes;
}

// Works for whichever message type has an encode overload, and copies out as many bytes as the
// stream says it holds.
Bytes encoded(const auto& message)
{
    BitStream out;
    encode(out, message);
    return Bytes(out.bytes(), out.bytes() + out.byteLength());
}

using ServiceMessagesTest = RuntimeTest;

// The encoder's output is compared with the hand-built bytes, and the decoder then reads those
// same bytes. A mistake made alike in both directions would therefore still show.
TEST_F(ServiceMessagesTest, HardwareDescriptionTravelsFieldByFieldInWireOrder)
{
    const HmdHardwareInfo sent = distinctInfo();
    const Bytes wire = wireOf(sent);
    EXPECT_EQ(encoded(sent), wire);

    BitStream in(wire.data(), uint32_t(wire.size()));
    HmdHardwareInfo received;
    ASSERT_TRUE(decode(in, received));
    EXPECT_EQ(in.unreadBits(), 0u);
    NamedFields expected = fieldsOf(sent);
    // The fifth shim value is the last entry of the field list. It is not sent, so the sender's
    // value is replaced by that of a fresh HmdHardwareInfo.
    expected.back().second = std::to_string(HmdHardwareInfo().displayShimSettings[4]);
    EXPECT_EQ(fieldsOf(received), expected) << "the fifth shim value keeps the receiver's default";

    // Any non-zero byte is true.
    Bytes flagged = wire;
    // Steps back over the eight four-byte fields after the flag, then over the flag byte itself.
    // The assertion that follows catches a layout change that would move it.
    const size_t flagAt = wire.size() - 4 * 8 - 1;
    ASSERT_EQ(flagged[flagAt], 1);
    // 0x80 has its lowest bit clear, so a decoder that looked at that bit alone would fail here.
    flagged[flagAt] = 0x80;
    BitStream flaggedIn(flagged.data(), uint32_t(flagged.size()));
    HmdHardwareInfo flaggedInfo;
    ASSERT_TRUE(decode(flaggedIn, flaggedInfo));
    EXPECT_TRUE(flaggedInfo.extendedDesktop);
}

TEST_F(ServiceMessagesTest, HardwareDescriptionShorterThanAllFieldsFails)
{
    const Bytes wire = wireOf(distinctInfo());

    // Stopping after firmwareMajor: the fields before are read, the call fails.
    {
        // The last four bytes are firmwareMinor, so this cut falls exactly between two fields.
        BitStream in(wire.data(), uint32_t(wire.size() - 4));
        HmdHardwareInfo info;
        EXPECT_FALSE(decode(in, info));
        EXPECT_EQ(info.firmwareMajor, 2);
        EXPECT_EQ(info.firmwareMinor, 0) << "a field past the end keeps its value";
    }
    // Cuts at each length from nothing to one byte short, and so also inside strings and numbers.
    for (size_t length = 0; length < wire.size(); ++length) {
        BitStream in(wire.data(), uint32_t(length));
        HmdHardwareInfo info;
        EXPECT_FALSE(decode(in, info)) << "cut to " << length << " of " << wire.size() << " bytes";
    }
}

TEST_F(ServiceMessagesTest, ValueCallArgumentsAreExact)
{
    // "SetNumberValues_1" for the neck model: id, key, count, three doubles.
    const double neck[3] = {0.0, 0.075, 0.0805};
    BitStream out;
    encodeNumberValues(out, 0x01020304, "NeckModelVector3f", neck, 3);
    const Bytes expected = Wire().i32(0x01020304).text("NeckModelVector3f").i32(3).f64(0.0).f64(0.075).f64(0.0805).bytes;
    // 4 for the id, 2 + 17 for the key, 4 for the count and 3 * 8 for the doubles make 51.
    ASSERT_EQ(expected.size(), 51u);
    EXPECT_EQ(Bytes(out.bytes(), out.bytes() + out.byteLength()), expected);
    // Bytes 4 and 5 follow the id and hold the key's length: 0x0011 is 17 characters.
    EXPECT_EQ(bytesOf({expected[4], expected[5]}), bytesOf({0x00, 0x11}));
    NumberValuesMessage message;
    BitStream in(expected.data(), uint32_t(expected.size()));
    ASSERT_TRUE(decode(in, message));
    EXPECT_EQ(message.serviceHmdId, 0x01020304);
    EXPECT_EQ(message.key, "NeckModelVector3f");
    EXPECT_EQ(std::vector<double>(message.values.begin(), message.values.end()), std::vector<double>(neck, neck + 3));
    EXPECT_EQ(encoded(message), expected);

    // Pairs each message with hand-written bytes. The 64-bit window value goes as two 32-bit
    // halves, high half first, so 0x0000000100000002 is sent as 1 and then 2. The colour reply is
    // three bare bytes.
    const struct {
        const char* what;
        Bytes bytes;
        Bytes wire;
    } layouts[] = {
        {"GetIntValue_1", encoded(IntValueMessage{7, String("EyeHeight"), -5}), Wire().i32(7).text("EyeHeight").i32(-5).bytes},
        {"SetNumberValue_1", encoded(NumberValueMessage{7, String("CenterPupilDepth"), 0.25}),
         Wire().i32(7).text("CenterPupilDepth").f64(0.25).bytes},
        {"Hmd_Create_1", encoded(HmdCreateRequest{1, 4242}), Wire().i32(1).i32(4242).bytes},
        {"Hmd_Release_1", encoded(HmdIdMessage{3}), Wire().i32(3).bytes},
        {"Hmd_AttachToWindow_1", encoded(WindowAttachRequest{3, 0x0000000100000002ull}),
         Wire().i32(3).i32(1).i32(2).bytes},
        {"Hmd_SetEnabledCaps_1", encoded(EnabledCapsRequest{3, 0x280}), Wire().i32(3).i32(0x280).bytes},
        {"Hmd_ConfigureTracking_1", encoded(TrackingConfigRequest{3, 0x70, 0x10}), Wire().i32(3).i32(0x70).i32(0x10).bytes},
        {"LatencyUtil_ProcessInputs_1", encoded(LatencyInputsRequest{12.5}), Wire().f64(12.5).bytes},
        {"Hmd_Create_1 reply", encoded(ServiceHmdTicket{5, String("LVR_HMD_5")}), Wire().i32(5).text("LVR_HMD_5").bytes},
        {"LatencyUtil_ProcessInputs_1 reply", encoded(LatencyColour{{9, 128, 255}}), Wire().byte(9).byte(128).byte(255).bytes},
    };
    for (const auto& layout : layouts)
        EXPECT_EQ(layout.bytes, layout.wire) << layout.what;
}

TEST_F(ServiceMessagesTest, DecodersRefuseShortAndImpossibleMessages)
{
    // The service's view: every request decodes whole, and fails cut short.
    const Bytes intValue = Wire().i32(7).text("EyeHeight").i32(-5).bytes;
    IntValueMessage value;
    BitStream whole(intValue.data(), uint32_t(intValue.size()));
    ASSERT_TRUE(decode(whole, value));
    EXPECT_EQ(value.value, -5);
    // A cut message has to be refused even when the id and the key before the cut are whole.
    for (size_t length = 0; length < intValue.size(); ++length) {
        BitStream in(intValue.data(), uint32_t(length));
        IntValueMessage cut;
        EXPECT_FALSE(decode(in, cut)) << length;
    }

    // The count comes from the sender and has to be checked against the bytes that follow.
    // 0x7FFFFFFF doubles would need about 16 GiB, while that message is 11 bytes long.
    const struct {
        const char* what;
        Bytes bytes;
    } impossibleCounts[] = {
        {"negative count", Wire().i32(0).text("K").i32(-1).bytes},
        {"more values announced than sent", Wire().i32(0).text("K").i32(2).f64(1.0).bytes},
        {"a count far past the message", Wire().i32(0).text("K").i32(0x7FFFFFFF).bytes},
    };
    for (const auto& c : impossibleCounts) {
        NumberValuesMessage message;
        BitStream in(c.bytes.data(), uint32_t(c.bytes.size()));
        EXPECT_FALSE(decode(in, message)) << c.what;
        // A refused message leaves no values behind, not even in the second case, where one double
        // could have been read.
        EXPECT_TRUE(message.values.empty()) << c.what;
    }
}

TEST_F(ServiceMessagesTest, TicketNeedsTheWholeName)
{
    // The id is stored as soon as it is read, so it survives a bad name; with fewer than four
    // bytes it stays -1. In the cut name, 0x00094C56 is the length 9 followed by just "LV". An
    // empty name on the wire is accepted but leaves the name the ticket already had.
    const struct {
        const char* what;
        Bytes reply;
        bool named;
        int32_t id;
        const char* name;
    } cases[] = {
        {"id and name", Wire().i32(4).text("LVR_HMD_4").bytes, true, 4, "LVR_HMD_4"},
        {"id and an empty name", Wire().i32(4).text("").bytes, true, 4, "kept"},
        {"id and a name cut short", Wire().i32(4).i32(0x00094C56).bytes, false, 4, "kept"},
        {"id alone", Wire().i32(4).bytes, false, 4, "kept"},
        {"half an id", bytesOf({0, 0}), false, -1, "kept"},
        {"nothing", {}, false, -1, "kept"},
    };
    for (const auto& c : cases) {
        ServiceHmdTicket ticket;
        ticket.stateMemoryName = "kept";
        BitStream in(c.reply.data(), uint32_t(c.reply.size()));
        EXPECT_EQ(decode(in, ticket), c.named) << c.what;
        EXPECT_EQ(ticket.serviceHmdId, c.id) << c.what;
        EXPECT_EQ(ticket.stateMemoryName, c.name) << c.what;
    }
}

} // namespace
} // namespace LVR::Test
