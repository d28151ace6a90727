// The process-wide client of the tracking service: a worker thread
// ("NetClient") that pumps one session to the service, and one operation per
// remote call. The service is at LVR_SERVICE_ADDRESS, else at [::1]:30322.
//
// Blocking calls wait for the service's reply for at most CallTimeoutMs; a
// call that runs out gives its connection up before any other call can start
// (a late reply must not answer a later call, and no later call goes out on
// it), closes it and returns its fallback, like a call whose connection was
// lost. A connect waits for the handshake for at most ServiceWaitMs.
#pragma once

#include "kernel/system.h"
#include "kernel/thread.h"
#include "net/rpc.h"
#include "net/service_address.h"
#include "net/service_keys.h"
#include "net/service_messages.h"
#include "net/session.h"

#include <atomic>
#include <cstdint>
#include <string_view>

namespace LVR::Service {

// The client socket's wait time-out: a pump turn, and the bound of a connect.
inline constexpr int32_t ServiceWaitMs = 5000;
// A connect that fails this close to ServiceWaitMs ran out of time.
inline constexpr int32_t ConnectSlackMs = 250;
// The bound of a blocking call.
inline constexpr uint32_t CallTimeoutMs = 5000;

// How the last connect to the service ended.
enum class ServiceReach {
    Connected,
    NoListener, // nothing listens at the address
    NoAnswer,   // the connection was taken but the handshake never answered
    Refused,    // the service ended the handshake (another protocol version)
};

// How a blocking call ended.
enum class CallOutcome {
    NotSent,  // no connection
    Answered, // a reply or a no-handler answer came
    NoAnswer, // the wait ran out; the connection is given up
    Lost,     // the connection was lost during the call
};

// A worker thread that owns a session with the RPC plug-in attached.
class NetSessionCommon : public Thread {
public:
    NetSessionCommon();
    // Destroys the session, then the plug-in.
    ~NetSessionCommon() override;

    // Second shut-down walk: stops the worker, waits for it without limit and
    // releases the owner's reference (which destroys this object).
    virtual void shutDownAndRelease();
    // First shut-down walk: stops the worker and closes every socket, which
    // wakes a pump that waits on one.
    virtual void stopAndCloseSockets();

protected:
    std::atomic<bool> stopping{false};
    // Declared first so that it goes last: the session leaves it on the way.
    Net::Plugins::RPC1 rpcPlugin;
    Net::Session netSession;
};

class NetClient : public NetSessionCommon, public Net::Plugins::NetworkPlugin, public SystemSingletonBase<NetClient> {
public:
    NetClient();
    ~NetClient() override;

    // Connects to the service and waits for the handshake: whether the new
    // connection is authorised, never when the service address was unusable.
    // lastReach tells how it ended.
    bool connectToService();
    ServiceReach lastReach() const { return reach.load(std::memory_order_acquire); }
    // Whether a connection is up; when not and tryConnect is set, one
    // connectToService first.
    bool isServiceConnected(bool tryConnect);
    // The connection calls go to now; null when none is up. What the service
    // creates for a client lives exactly as long as that client's connection.
    Ptr<Net::Connection> serviceConnection() { return netSession.connectedAt(0); }

    // These connect first when not connected, and fall back (the default, or
    // nothing sent) when that fails.
    int32_t readIntValue(int32_t serviceHmdId, std::string_view key, int32_t defaultValue);
    // The default also when the service's reply lacks the value.
    double readNumberValue(int32_t serviceHmdId, std::string_view key, double defaultValue);
    void writeIntValue(int32_t serviceHmdId, std::string_view key, int32_t value);
    void writeNumberValue(int32_t serviceHmdId, std::string_view key, double value);
    void writeNumberValues(int32_t serviceHmdId, std::string_view key, const double* values, int32_t count);
    // Sends this process's id. True when the reply held the id and the whole
    // name of the tracking record; fields not read keep their values. A reply
    // with an id but no name releases that HMD at once and leaves the ticket's
    // id at -1.
    bool createHmd(int32_t hmdIndex, ServiceHmdTicket& ticket, CallOutcome* outcome = nullptr);
    // How many HMDs the service offers; -1 when the call was not answered. A
    // service without "Hmd_GetCount_1" answers "no handler": it has one.
    int32_t hmdCount(CallOutcome* outcome = nullptr);

    // These need a connection already up, and fall back without one.
    void releaseHmd(int32_t serviceHmdId);
    // False when the call could not be made or the reply lacks any field.
    bool fetchHmdInfo(int32_t serviceHmdId, HmdHardwareInfo& info);
    void attachHmdWindow(int32_t serviceHmdId, uint64_t window);
    // The capability bits in force; 0 when there is no answer.
    int32_t setHmdEnabledCaps(int32_t serviceHmdId, int32_t capabilities);
    bool configureHmdTracking(int32_t serviceHmdId, int32_t supported, int32_t required);
    // Only while the service has said a latency tester is there; the colour
    // is written when all three bytes came.
    bool processLatencyInputs(uint8_t colour[3]);
    bool latencyTesterAvailable() const { return latencyTester.load(std::memory_order_acquire); }

    // The worker loop.
    int run() override;

    // The client's own listener does nothing with what the session reports.
    void onPeerLost(Net::Connection*) override {}
    void onPeerReady(Net::Connection*) override {}
    // A handshake that the service ended (for lastReach).
    void onHandshakeRejected(Net::Connection*) override;
    void onHandshakeCut(Net::Connection*) override;

    void stopThreadsAtShutdown() override { stopAndCloseSockets(); }
    void destroyAtShutdown() override { shutDownAndRelease(); }

private:
    // Sends a blocking call on the first connected connection and collects
    // the reply (empty unless answered).
    CallOutcome call(std::string_view name, Net::BitStream& arguments, Net::BitStream& reply);
    void post(std::string_view name, Net::BitStream& arguments);
    // "InitialServerState_1" and "LatencyTesterAvailable_1": one byte, the
    // latency tester's presence.
    void onServiceFlag(Net::BitStream* arguments, Net::ReceivePayload* payload);

    std::atomic<bool> latencyTester{false};
    // Read once, when the client is made; a bad LVR_SERVICE_ADDRESS is logged
    // and leaves the client without a service rather than at the default.
    Net::SocketAddress serviceAddress;
    bool serviceAddressUsable = false;
    std::atomic<ServiceReach> reach{ServiceReach::NoListener};
    std::atomic<bool> refusedHandshake{false};
    Ptr<Net::Plugins::SignalObserver> initialStateHandler;
    Ptr<Net::Plugins::SignalObserver> latencyTesterHandler;
};

} // namespace LVR::Service
