// The hardware-description reply of "Hmd_GetHmdInfo_1" from arbitrary bytes:
// the decoder must never read past the reply, and a description it accepts
// must travel again unchanged (encode, decode, encode gives the same bytes).
#include "fuzz_runtime.h"
#include "net/service_messages.h"

#include <cstdlib>
#include <cstring>

using LVR::HmdHardwareInfo;
using LVR::Net::BitStream;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LVR::Fuzz::ensureRuntime();
    if (size > 0xFFFF)
        return 0;
    BitStream in(data, uint32_t(size));
    HmdHardwareInfo info;
    if (!LVR::Service::decode(in, info))
        return 0;

    BitStream first;
    LVR::Service::encode(first, info);
    BitStream again(first.bytes(), first.byteLength());
    HmdHardwareInfo copy;
    if (!LVR::Service::decode(again, copy) || again.unreadBits() != 0)
        std::abort();
    BitStream second;
    LVR::Service::encode(second, copy);
    if (first.byteLength() != second.byteLength() ||
        std::memcmp(first.bytes(), second.bytes(), first.byteLength()) != 0)
        std::abort();
    return 0;
}
