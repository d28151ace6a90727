// The service's answers to the runtime's calls: HMD creation and release with
// their shared tracking records, the hardware description, window, capability
// and tracking settings, named values and the latency tester. Every HMD
// belongs to the client that created it; another client's id is unknown.
// All handlers run on the thread that pumps the session.
#pragma once

#include "kernel/allocator.h"
#include "net/bit_stream.h"
#include "net/rpc.h"
#include "service/headset_model.h"
#include "service/publisher.h"
#include "service/value_store.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace LVR::Service {

class CallHandlers {
public:
    static constexpr size_t MaxHmdsPerClient = 8;
    static constexpr size_t MaxHmds = 64;
    // The headsets offered (indices of "Hmd_Create_1"): one is simulated.
    static constexpr int32_t HeadsetCount = 1;

    CallHandlers(const HeadsetModel& model, Publisher& publisher, ValueStore& values, bool latencyTester);
    ~CallHandlers();
    CallHandlers(const CallHandlers&) = delete;
    CallHandlers& operator=(const CallHandlers&) = delete;

    // Registers the blocking calls and binds the one-way calls.
    void attach(Net::Plugins::RPC1& rpc);
    // Releases every HMD the connection created.
    void releaseClient(Net::Connection* connection);
    // Releases every HMD.
    void releaseAll();
    size_t hmdCount();
    // "Hmd_Create_1" calls refused because a limit was reached.
    uint64_t refusedCount();

private:
    struct Hmd {
        int32_t id = -1;
        Net::Connection* owner = nullptr; // identity only, never dereferenced
        int32_t clientProcessId = 0;
        uint64_t window = 0;
        int32_t enabledCaps = 0;
    };

    using Payload = Net::ReceivePayload;
    using Stream = Net::BitStream;

    void getIntValue(Stream* in, Stream* out, Payload* payload);
    void getNumberValue(Stream* in, Stream* out, Payload* payload);
    void createHmd(Stream* in, Stream* out, Payload* payload);
    void releaseHmd(Stream* in, Stream* out, Payload* payload);
    void countHmds(Stream* in, Stream* out, Payload* payload);
    void getHmdInfo(Stream* in, Stream* out, Payload* payload);
    void attachToWindow(Stream* in, Stream* out, Payload* payload);
    void setEnabledCaps(Stream* in, Stream* out, Payload* payload);
    void configureTracking(Stream* in, Stream* out, Payload* payload);
    void processLatencyInputs(Stream* in, Stream* out, Payload* payload);
    void setIntValue(Stream* in, Payload* payload);
    void setNumberValue(Stream* in, Payload* payload);
    void setNumberValues(Stream* in, Payload* payload);

    // The HMD of this id created by this client, or null.
    Hmd* findOwned(int32_t id, Net::Connection* client);
    // Server values are everyone's; an HMD's own values only its client's.
    bool mayUse(int32_t id, std::string_view key, Net::Connection* client);
    void release(std::vector<Hmd, StdAllocator<Hmd>>::iterator at);
    // Whether the client may open one more HMD; logs a refusal the first
    // time in a row that a client meets a limit.
    bool withinLimits(Net::Connection* client);

    const HeadsetModel& model;
    Publisher& publisher;
    ValueStore& values;
    const bool latencyTester;
    std::mutex lock;
    std::vector<Hmd, StdAllocator<Hmd>> hmds;
    int32_t nextId = 0;
    uint64_t refused = 0;
    // Clients whose last create met a limit (identity only), so that a
    // client retrying for a while is logged once.
    std::vector<Net::Connection*, StdAllocator<Net::Connection*>> refusedClients;
    std::vector<Ptr<Net::Plugins::SignalObserver>, StdAllocator<Ptr<Net::Plugins::SignalObserver>>> oneWayHandlers;
};

} // namespace LVR::Service
