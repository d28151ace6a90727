#include "net/rpc.h"

#include "net/session.h"

#include <algorithm>
#include <chrono>

namespace LVR::Net::Plugins {

namespace {

void writeCall(BitStream& out, RpcKind kind, std::string_view name, BitStream* arguments)
{
    out.putByte(0);
    out.putByte(kind);
    out.putString(name);
    if (arguments) {
        arguments->rewind();
        out.padWriteToByte();
        out.appendStream(*arguments);
    }
}

} // namespace

RPC1::~RPC1()
{
    if (Session* s = session())
        s->detachListener(this);
    SectionLock::Scoped guard(signalLock);
    for (auto& entry : signalSubjects)
        entry.second->shutDown();
}

bool RPC1::sendCall(RpcKind kind, std::string_view name, BitStream* arguments, Connection* connection)
{
    BitStream request;
    writeCall(request, kind, name, arguments);
    const int32_t sent = session()->sendPayload(ReceivePayload{connection, request.bytes(), request.byteLength()});
    return sent == int32_t(request.byteLength());
}

bool RPC1::invokeAndWait(std::string_view name, BitStream* arguments, Connection* connection, BitStream* reply,
                         uint32_t maxWaitMs)
{
    if (!connection || !session())
        return false;
    if (reply)
        reply->clear();

    SectionLock::Scoped call(callLock);
    SyncMutex::Scoped guard(replyMutex);
    replyStream.clear();
    // A connection whose loss was reported, or whose call went unanswered,
    // is never asked again: the session may not pump it any more, and the
    // peer may still send the overdue answer on it.
    const bool lost = connection->state() != State_Connected || connection->givenUp();
    waitedConnection = Ptr<Connection>(connection);
    bool answered = true;
    if (!lost && sendCall(Rpc_BlockingCall, name, arguments, connection)) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxWaitMs);
        while (waitedConnection.get() == connection) {
            if (maxWaitMs == WaitInfinite) {
                replyArrived.wait(replyMutex);
                continue;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                // Given up while this call still holds the call lock, so the
                // next call cannot go out on it and take the overdue answer.
                connection->giveUp();
                answered = false;
                break;
            }
            replyArrived.wait(replyMutex, uint32_t(left.count()));
        }
    }
    waitedConnection = Ptr<Connection>();
    if (reply) {
        reply->appendStream(replyStream);
        reply->rewind();
    }
    return answered;
}

bool RPC1::postSignal(std::string_view name, BitStream* arguments, Connection* connection)
{
    if (!connection || !session())
        return false;
    return sendCall(Rpc_Signal, name, arguments, connection);
}

void RPC1::bindSignal(std::string_view name, SignalObserver* handler)
{
    SectionLock::Scoped guard(signalLock);
    const String key(name);
    auto found = signalSubjects.find(key);
    if (found == signalSubjects.end())
        found = signalSubjects.emplace(key, Ptr<SignalObserver>::adopt(new SignalObserver())).first;
    handler->attachTo(*found->second);
}

void RPC1::registerBlockingHandler(std::string_view name, const BlockingHandler& handler)
{
    SectionLock::Scoped guard(handlerLock);
    blockingHandlers[String(name)] = handler;
}

void RPC1::onPayload(ReceivePayload* payload, ListenerVerdict&)
{
    // A payload too short for the identifier and kind is not an RPC payload.
    if (payload->length < 2 || payload->bytes[0] != 0)
        return;
    BitStream in(payload->bytes, payload->length);
    in.skipBytes(2);
    switch (payload->bytes[1]) {
    case Rpc_NoHandler: endWait(nullptr, payload->connection); break;
    case Rpc_Reply: endWait(&in, payload->connection); break;
    case Rpc_BlockingCall: answerCall(in, payload); break;
    case Rpc_Signal: fireSignal(in, payload); break;
    default: break;
    }
}

void RPC1::endWait(BitStream* result, Connection* from)
{
    SyncMutex::Scoped guard(replyMutex);
    // Answers carry no call identity, so the next one from any connection
    // ends the waiting call; but not one from a connection already closed (a
    // call that gave up waiting closes its connection, and that connection's
    // late answer must not end the next call).
    if (!waitedConnection || !from || from->state() != State_Connected || from->givenUp())
        return;
    replyStream.clear();
    if (result)
        replyStream.appendStream(*result);
    waitedConnection = Ptr<Connection>();
    replyArrived.notifyAll();
}

void RPC1::answerCall(BitStream& in, ReceivePayload* payload)
{
    String name;
    in.takeString(name);
    BlockingHandler handler;
    {
        SectionLock::Scoped guard(handlerLock);
        const auto found = blockingHandlers.find(name);
        if (found != blockingHandlers.end())
            handler = found->second;
    }
    BitStream answer;
    answer.putByte(0);
    if (!handler) {
        answer.putByte(Rpc_NoHandler);
    } else {
        in.padReadToByte();
        BitStream result;
        handler(&in, &result, payload);
        answer.putByte(Rpc_Reply);
        result.rewind();
        answer.appendStream(result);
    }
    if (Session* s = session())
        s->sendPayload(ReceivePayload{payload->connection, answer.bytes(), answer.byteLength()});
}

void RPC1::fireSignal(BitStream& in, ReceivePayload* payload)
{
    String name;
    in.takeString(name);
    Ptr<SignalObserver> subject;
    {
        SectionLock::Scoped guard(signalLock);
        const auto found = signalSubjects.find(name);
        if (found != signalSubjects.end())
            subject = found->second;
    }
    if (!subject)
        return;
    in.padReadToByte();
    const uint32_t offset = std::min(in.readBitPosition() / 8, payload->length);
    BitStream arguments(payload->bytes + offset, payload->length - offset);
    subject->fire(&arguments, payload);
}

void RPC1::onPeerLost(Connection* connection)
{
    SyncMutex::Scoped guard(replyMutex);
    // The session reports a loss before it marks the connection closed.
    connection->giveUp();
    if (waitedConnection.get() != connection)
        return;
    waitedConnection = Ptr<Connection>();
    replyArrived.notifyAll();
}

} // namespace LVR::Net::Plugins
