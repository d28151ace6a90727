// Named remote calls over a session: blocking calls that wait for the peer's
// reply, one-way signals, and the dispatch of the calls the peer makes.
//
// Payload: byte 0 is 0; byte 1 the kind (0 signal, 1 blocking call, 2 no
// handler, 3 reply); for kinds 0 and 1 the name as a string, then the
// arguments from the next byte boundary; for kind 3 the result.
#pragma once

#include "kernel/allocator.h"
#include "kernel/section_lock.h"
#include "kernel/string.h"
#include "kernel/sync.h"
#include "net/bit_stream.h"
#include "net/delegate.h"
#include "net/observer.h"
#include "net/session_listener.h"

#include <functional>
#include <string_view>
#include <unordered_map>

namespace LVR::Net::Plugins {

enum RpcKind : uint8_t {
    Rpc_Signal = 0,
    Rpc_BlockingCall = 1,
    Rpc_NoHandler = 2,
    Rpc_Reply = 3,
};

// Receives a signal's arguments and the payload they came in.
using SignalDelegate = Delegate2<void, BitStream*, ReceivePayload*>;
using SignalObserver = Observer<SignalDelegate>;
// Reads the arguments, writes the result into the reply stream.
using BlockingHandler = Delegate3<void, BitStream*, BitStream*, ReceivePayload*>;

// Allocated through the runtime allocator like every network object.
class RPC1 : public NetworkPlugin, public NewOverrideBase {
public:
    RPC1() = default;
    // Detaches from the session, then shuts every signal subject down.
    ~RPC1() override;

    // Sends a blocking call and waits for the next reply or no-handler answer
    // from a connected connection, or the loss of the connection, for at most
    // maxWaitMs (WaitInfinite: without limit); one call at a time.
    // A connection that is not connected (or already reported lost) gets no
    // request, and the call returns at once.
    // The reply (empty when none came) is appended to `reply` and rewound.
    // False, sending nothing, without a connection or session; false, with an
    // empty reply, when the wait ran out: the connection is then given up
    // before the next call can start, so its late answer can end no call and
    // no call goes out on it (the caller closes it). Never call it on the
    // thread that pumps the session.
    bool invokeAndWait(std::string_view name, BitStream* arguments, Connection* connection, BitStream* reply,
                       uint32_t maxWaitMs = WaitInfinite);
    // Sends a one-way signal; whether the whole payload went out.
    bool postSignal(std::string_view name, BitStream* arguments, Connection* connection);
    // Attaches the handler to the signal's subject, creating the subject.
    void bindSignal(std::string_view name, SignalObserver* handler);
    // Answers the peer's blocking calls of this name (replacing an earlier
    // handler of the name); the handler runs on the pumping thread.
    void registerBlockingHandler(std::string_view name, const BlockingHandler& handler);

    void onPayload(ReceivePayload* payload, ListenerVerdict& verdict) override;
    // Gives the connection up, and wakes a caller that waits on it with an
    // empty reply.
    void onPeerLost(Connection* connection) override;
    void onPeerReady(Connection*) override {}

private:
    struct NameHash {
        size_t operator()(const String& s) const { return std::hash<std::string_view>()(s.view()); }
    };
    template <class T>
    using NameMap = std::unordered_map<String, T, NameHash, std::equal_to<String>, StdAllocator<std::pair<const String, T>>>;

    bool sendCall(RpcKind kind, std::string_view name, BitStream* arguments, Connection* connection);
    // Ends the waiting call, if any, unless the answer's connection is closed
    // or given up.
    void endWait(BitStream* result, Connection* from);
    void answerCall(BitStream& in, ReceivePayload* payload);
    void fireSignal(BitStream& in, ReceivePayload* payload);

    SectionLock handlerLock;
    NameMap<BlockingHandler> blockingHandlers;
    SectionLock signalLock;
    NameMap<Ptr<SignalObserver>> signalSubjects;
    SectionLock callLock;
    SyncMutex replyMutex{true};
    ThreadCondition replyArrived;
    BitStream replyStream;
    Ptr<Connection> waitedConnection;
};

} // namespace LVR::Net::Plugins
