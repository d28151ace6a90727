// A call of the runtime's service client ("GetIntValue_1", as the HMD state
// reads a named value) through the real tracking-service program, against a
// raw TCP ping-pong of the same request frame and a reply frame of the same
// size between two plain sockets. The two alternate within each iteration;
// the figure that matters is the counter `ratio` (call time / raw time). The
// same against a ping-pong whose replies a worker thread hands over (the
// client's own structure), and with a one-way value write before each call.
// Needs port 30322 free: the service listens there.
#include "raw_ping_pong.h"
#include "service_program.h"

#include <benchmark/benchmark.h>

using namespace LVR;

namespace {

constexpr int32_t HmdId = -1;
constexpr const char* Key = "EyeHeight";

// The exact frame the client sends for readIntValue(HmdId, Key, 7).
std::vector<uint8_t> callFrame()
{
    Net::BitStream payload;
    payload.putByte(0);
    payload.putByte(1);
    payload.putString(Service::CallName::GetIntValue);
    Service::encodeIntValue(payload, HmdId, Key, 7);
    const uint32_t n = payload.byteLength();
    std::vector<uint8_t> frame = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    frame.insert(frame.end(), payload.bytes(), payload.bytes() + n);
    return frame;
}

bool callReturnsDefault(Service::NetClient& client)
{
    return client.readIntValue(HmdId, Key, 7) == 7 && client.isServiceConnected(false);
}

void BM_ServiceCallVsRawPingPong(benchmark::State& state)
{
    withConnectedClient(state, [&](Service::NetClient& client) {
        RawPingPong raw(callFrame());
        compareWithRawPingPong(state, raw, [&] { return callReturnsDefault(client); });
    });
}

// The same call against the raw ping-pong whose replies a worker thread
// reads and hands to the caller: what the call costs beyond the client's
// thread hand-over.
void BM_ServiceCallVsHandedOverPingPong(benchmark::State& state)
{
    withConnectedClient(state, [&](Service::NetClient& client) {
        RawPingPong handedOver(callFrame(), ReplyReader::Worker);
        compareWithRawPingPong(state, handedOver, [&] { return callReturnsDefault(client); });
    });
}

// A one-way value write and then the call, as the runtime writes a value and
// then asks for one: the call must not wait for the acknowledgement of the
// write the service never answers.
void BM_WriteThenCallVsRawPingPong(benchmark::State& state)
{
    withConnectedClient(state, [&](Service::NetClient& client) {
        RawPingPong raw(callFrame());
        compareWithRawPingPong(state, raw, [&] {
            client.writeNumberValue(HmdId, "BenchWrite", 1.0);
            return callReturnsDefault(client);
        });
    });
}

BENCHMARK(BM_ServiceCallVsRawPingPong)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ServiceCallVsHandedOverPingPong)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_WriteThenCallVsRawPingPong)->UseRealTime()->MinTime(2.0);

} // namespace
