/*
 * Runs a worker thread that pumps one session to the tracking service, and offers the service's
 * remote operations as plain methods. An operation checks or makes the connection, encodes its
 * arguments into a bit stream, then either posts them or blocks in call() and decodes the reply,
 * with a fallback when no answer came. The stop, reach, handshake and latency flags are atomics,
 * stored with release and loaded with acquire, because several threads may touch them. Shutdown
 * takes two steps in order: stopAndCloseSockets wakes the worker, then shutDownAndRelease joins it
 * and drops the owner's reference.
 */
#include "net/service_client.h"

#include "kernel/clock.h"
#include "kernel/log.h"

#include <unistd.h>

#include <cstdlib>

namespace LVR::Service {

using Net::BitStream;
using Net::Plugins::SignalDelegate;
using Net::Plugins::SignalObserver;

NetSessionCommon::NetSessionCommon() : Thread(0x20000, -1)
{
    netSession.attachListener(&rpcPlugin);
}

NetSessionCommon::~NetSessionCommon() { stopping.store(true, std::memory_order_release); }

void NetSessionCommon::shutDownAndRelease()
{
    stopping.store(true, std::memory_order_release);
    // The worker loop uses stopping and netSession, so it must have returned before release() can
    // destroy them.
    join(-1);
    release();
}

void NetSessionCommon::stopAndCloseSockets()
{
    // Set before the sockets close, so that a worker woken by the closing finds the flag at its
    // next loop test and does not take another turn.
    stopping.store(true, std::memory_order_release);
    netSession.closeAllSockets();
}

NetClient::NetClient()
{
    const char* given = std::getenv(ServiceAddressVariable);
    // A variable that is set but empty counts as unset and gives the default address, not a parse
    // error.
    const bool set = given && *given;
    String error;
    serviceAddressUsable =
        parseServiceAddress(set ? given : DefaultServiceAddress, PortZero::Refused, serviceAddress, error);
    if (!serviceAddressUsable)
        logFailure("[NetClient] %s: %s; no tracking service is used", ServiceAddressVariable, error.c_str());
    // One handler serves both signals, since each carries the same single byte.
    const SignalDelegate handler = SignalDelegate::fromMember<NetClient, &NetClient::onServiceFlag>(this);
    initialStateHandler = Ptr<SignalObserver>::adopt(new SignalObserver(handler));
    latencyTesterHandler = Ptr<SignalObserver>::adopt(new SignalObserver(handler));
    netSession.attachListener(this);
    rpcPlugin.bindSignal(CallName::InitialServerState, initialStateHandler.get());
    rpcPlugin.bindSignal(CallName::LatencyTesterAvailable, latencyTesterHandler.get());
    // The thread starts only after the listener and both signals are in place, so its first pump
    // already finds them.
    start(ThreadState_Running);
    registerForShutdown();
}

NetClient::~NetClient()
{
    // Both observers call back into this object, and the plug-in they are bound to lives in the
    // base class and goes later. They are shut down here, while the client's own members still
    // exist.
    initialStateHandler->shutDown();
    latencyTesterHandler->shutDown();
}

int NetClient::run()
{
    nameForDebugger("NetClient");
    while (!stopping.load(std::memory_order_acquire)) {
        // Without a socket a pump has nothing to wait on; the sleep keeps the loop from spinning
        // until a connect opens one.
        if (!netSession.hasSockets())
            Thread::sleepMs(10);
        netSession.pump(false);
    }
    return 0;
}

bool NetClient::connectToService()
{
    if (!serviceAddressUsable)
        return false;
    // The client's own socket is bound to the service's loopback address.
    Net::BindSettings bind;
    // Port 0 lets the system choose the local port.
    bind.port = 0;
    bind.address = hostText(serviceAddress);
    bind.waitTimeoutMs = ServiceWaitMs;
    // Cleared before each attempt, so that a handshake cut during an earlier connect does not
    // colour this one's result. The two handshake callbacks below set it again.
    refusedHandshake.store(false, std::memory_order_release);
    const double start = SystemClock::seconds();
    const bool connected = netSession.connectPacketized(bind, serviceAddress, true) == Net::Session_Done;
    // A connect that failed only when its wait ran out met a peer that took
    // the connection and never answered; one cut earlier met a service that
    // ended the handshake, or nothing that listens.
    const double waitedMs = (SystemClock::seconds() - start) * 1000.0;
    // The time is tested before the refusal flag. With 5000 and 250 the limit is 4750 ms: a
    // failure after 4800 ms is NoAnswer even if the flag is set, while one after 20 ms is Refused
    // with the flag and NoListener without it.
    reach.store(connected                                  ? ServiceReach::Connected
                : waitedMs >= ServiceWaitMs - ConnectSlackMs ? ServiceReach::NoAnswer
                : refusedHandshake.load(std::memory_order_acquire) ? ServiceReach::Refused
                                                                   : ServiceReach::NoListener,
                std::memory_order_release);
    return connected;
}

void NetClient::onHandshakeRejected(Net::Connection*) { refusedHandshake.store(true, std::memory_order_release); }

void NetClient::onHandshakeCut(Net::Connection*) { refusedHandshake.store(true, std::memory_order_release); }

bool NetClient::isServiceConnected(bool tryConnect)
{
    if (netSession.connectedCount() > 0)
        return true;
    if (!tryConnect)
        return false;
    connectToService();
    // The session is asked again rather than the connect's result used, so the answer is the state
    // at this moment.
    return netSession.connectedCount() > 0;
}

CallOutcome NetClient::call(std::string_view name, BitStream& arguments, BitStream& reply)
{
    // This reference keeps the connection object alive through the wait, even if the session drops
    // it meanwhile.
    const Ptr<Net::Connection> connection = netSession.connectedAt(0);
    if (!connection)
        return CallOutcome::NotSent;
    if (!rpcPlugin.invokeAndWait(name, &arguments, connection.get(), &reply, CallTimeoutMs)) {
        // The plug-in has given the connection up; the service may still
        // answer on it, so only a new connection serves the next call.
        netSession.closeConnection(connection.get());
        return CallOutcome::NoAnswer;
    }
    // A loss ends the wait with an empty reply and gives the connection up.
    const bool lost = connection->state() != Net::State_Connected || connection->givenUp();
    return lost ? CallOutcome::Lost : CallOutcome::Answered;
}

// Does not wait for a reply, so the write methods built on it cannot tell whether the service took
// the value.
void NetClient::post(std::string_view name, BitStream& arguments)
{
    const Ptr<Net::Connection> connection = netSession.connectedAt(0);
    rpcPlugin.postSignal(name, &arguments, connection.get());
}

int32_t NetClient::readIntValue(int32_t serviceHmdId, std::string_view key, int32_t defaultValue)
{
    if (!isServiceConnected(true))
        return defaultValue;
    BitStream arguments, reply;
    encodeIntValue(arguments, serviceHmdId, key, defaultValue);
    // An unsent, timed-out or lost call does not touch value, so the default comes back. The same
    // default also went out in the request.
    int32_t value = defaultValue;
    if (call(CallName::GetIntValue, arguments, reply) == CallOutcome::Answered)
        reply.takeInt32(value);
    return value;
}

double NetClient::readNumberValue(int32_t serviceHmdId, std::string_view key, double defaultValue)
{
    if (!isServiceConnected(true))
        return defaultValue;
    BitStream arguments, reply;
    encodeNumberValue(arguments, serviceHmdId, key, defaultValue);
    double value = defaultValue;
    if (call(CallName::GetNumberValue, arguments, reply) == CallOutcome::Answered)
        reply.takeDouble(value);
    return value;
}

void NetClient::writeIntValue(int32_t serviceHmdId, std::string_view key, int32_t value)
{
    if (!isServiceConnected(true))
        return;
    BitStream arguments;
    encodeIntValue(arguments, serviceHmdId, key, value);
    post(CallName::SetIntValue, arguments);
}

void NetClient::writeNumberValue(int32_t serviceHmdId, std::string_view key, double value)
{
    if (!isServiceConnected(true))
        return;
    BitStream arguments;
    encodeNumberValue(arguments, serviceHmdId, key, value);
    post(CallName::SetNumberValue, arguments);
}

void NetClient::writeNumberValues(int32_t serviceHmdId, std::string_view key, const double* values, int32_t count)
{
    if (!isServiceConnected(true))
        return;
    BitStream arguments;
    // The doubles are copied into the stream here, so the caller's array is no longer needed once
    // this returns.
    encodeNumberValues(arguments, serviceHmdId, key, values, count);
    post(CallName::SetNumberValues, arguments);
}

bool NetClient::createHmd(int32_t hmdIndex, ServiceHmdTicket& ticket, CallOutcome* outcome)
{
    // The outcome is written before the connection test too, so a return without a connection
    // still reports NotSent.
    CallOutcome ended = CallOutcome::NotSent;
    if (outcome)
        *outcome = ended;
    if (!isServiceConnected(true))
        return false;
    BitStream arguments, reply;
    encode(arguments, HmdCreateRequest{hmdIndex, int32_t(getpid())});
    ended = call(CallName::HmdCreate, arguments, reply);
    if (outcome)
        *outcome = ended;
    if (ended != CallOutcome::Answered)
        return false;
    if (decode(reply, ticket))
        return true;
    // The id came without a usable name: nobody could use that HMD, and
    // nobody else would ever release it.
    if (reply.readBitPosition() >= 32) {
        // The id is one 32-bit integer, so a read position of 32 or more shows that it came whole.
        // Below that the ticket still holds the caller's value, which must not be released.
        releaseHmd(ticket.serviceHmdId);
        ticket.serviceHmdId = -1;
    }
    return false;
}

int32_t NetClient::hmdCount(CallOutcome* outcome)
{
    CallOutcome ended = CallOutcome::NotSent;
    int32_t count = -1;
    if (isServiceConnected(true)) {
        BitStream arguments, reply;
        ended = call(CallName::HmdGetCount, arguments, reply);
        // Only an answered call may turn a missing count into 1. A lost call also ends with an
        // empty reply and has to stay at -1.
        if (ended == CallOutcome::Answered && !reply.takeInt32(count))
            count = 1;
    }
    if (outcome)
        *outcome = ended;
    return count;
}

void NetClient::releaseHmd(int32_t serviceHmdId)
{
    // No connect is tried here: an HMD lives only as long as the connection it was created on, so
    // without one there is nothing left to release.
    if (!isServiceConnected(false))
        return;
    BitStream arguments, reply;
    encode(arguments, HmdIdMessage{serviceHmdId});
    call(CallName::HmdRelease, arguments, reply);
}

bool NetClient::fetchHmdInfo(int32_t serviceHmdId, HmdHardwareInfo& info)
{
    if (!isServiceConnected(false))
        return false;
    BitStream arguments, reply;
    encode(arguments, HmdIdMessage{serviceHmdId});
    return call(CallName::HmdGetHmdInfo, arguments, reply) == CallOutcome::Answered && decode(reply, info);
}

void NetClient::attachHmdWindow(int32_t serviceHmdId, uint64_t window)
{
    if (!isServiceConnected(false))
        return;
    BitStream arguments, reply;
    encode(arguments, WindowAttachRequest{serviceHmdId, window});
    // Nothing is read from the reply, but unlike a posted write this returns only when the call
    // has ended.
    call(CallName::HmdAttachToWindow, arguments, reply);
}

int32_t NetClient::setHmdEnabledCaps(int32_t serviceHmdId, int32_t capabilities)
{
    if (!isServiceConnected(false))
        return 0;
    BitStream arguments, reply;
    encode(arguments, EnabledCapsRequest{serviceHmdId, capabilities});
    int32_t inForce = 0;
    if (call(CallName::HmdSetEnabledCaps, arguments, reply) == CallOutcome::Answered)
        reply.takeInt32(inForce);
    return inForce;
}

bool NetClient::configureHmdTracking(int32_t serviceHmdId, int32_t supported, int32_t required)
{
    if (!isServiceConnected(false))
        return false;
    BitStream arguments, reply;
    encode(arguments, TrackingConfigRequest{serviceHmdId, supported, required});
    uint8_t success = 0;
    // An answer without a byte, such as one from a service with no handler, counts as failure just
    // like a zero byte.
    return call(CallName::HmdConfigureTracking, arguments, reply) == CallOutcome::Answered && reply.takeByte(success) &&
           success != 0;
}

bool NetClient::processLatencyInputs(uint8_t colour[3])
{
    // Both tests are needed: the flag keeps the last value the service sent, even after that
    // connection is gone.
    if (!isServiceConnected(false) || !latencyTesterAvailable())
        return false;
    BitStream arguments, reply;
    encode(arguments, LatencyInputsRequest{SystemClock::seconds()});
    LatencyColour read;
    if (call(CallName::LatencyProcessInputs, arguments, reply) != CallOutcome::Answered || !decode(reply, read))
        return false;
    for (int i = 0; i < 3; ++i)
        colour[i] = read.rgb[i];
    return true;
}

void NetClient::onServiceFlag(BitStream* arguments, Net::ReceivePayload*)
{
    uint8_t flag = 0;
    // A signal without its byte leaves the flag as it was.
    if (arguments->takeByte(flag))
        latencyTester.store(flag != 0, std::memory_order_release);
}

} // namespace LVR::Service
