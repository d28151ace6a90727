/*
 * Decodes each call's message, checks that the calling connection owns any HMD it works on, then
 * acts on the HMD table, the publisher or the value store. Blocking calls put their result in the
 * outbound stream; one-way calls have no reply. A message that does not decode drops its client
 * before the call changes anything. One mutex covers the HMD table, the id counter and the refusal
 * records: findOwned, release and withinLimits expect it held, whereas mayUse takes it itself.
 */
#include "service/call_handlers.h"

#include "kernel/clock.h"
#include "kernel/log.h"
#include "kernel/shared_memory.h"
#include "net/service_messages.h"
#include "service/client_guard.h"
#include "service/tracking_records.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace LVR::Service {

using Net::Plugins::BlockingHandler;
using Net::Plugins::SignalDelegate;
using Net::Plugins::SignalObserver;

namespace {

// The latency tester's panel colour: a white flash of 50 ms once a second.
LatencyColour latencyColourAt(double seconds)
{
    // The fraction of the current second picks the colour: at 12.03 s it is 0.03, below 0.05, so
    // white; at 12.30 s it is black.
    const bool flash = seconds - std::floor(seconds) < 0.05;
    const uint8_t v = flash ? 255 : 0;
    return LatencyColour{{v, v, v}};
}

int32_t toInt32(double value)
{
    // Both limits are exact as doubles, so a number strictly between them rounds to one the cast
    // can hold. 3e9 gives INT32_MAX, 2.5 gives 3 and -2.5 gives -3.
    if (value <= double(INT32_MIN))
        return INT32_MIN;
    if (value >= double(INT32_MAX))
        return INT32_MAX;
    return int32_t(std::llround(value));
}

} // namespace

// Keeps references to the model, publisher and value store, so all three must outlive this object.
CallHandlers::CallHandlers(const HeadsetModel& model, Publisher& publisher, ValueStore& values, bool latencyTester)
    : model(model), publisher(publisher), values(values), latencyTester(latencyTester)
{
}

CallHandlers::~CallHandlers()
{
    // The delegates call into this object, so the observers are shut down before its HMDs are
    // released.
    for (const Ptr<SignalObserver>& handler : oneWayHandlers)
        handler->shutDown();
    releaseAll();
}

void CallHandlers::attach(Net::Plugins::RPC1& rpc)
{
    rpc.registerBlockingHandler(CallName::GetIntValue, BlockingHandler::fromMember<CallHandlers, &CallHandlers::getIntValue>(this));
    rpc.registerBlockingHandler(CallName::GetNumberValue,
                                BlockingHandler::fromMember<CallHandlers, &CallHandlers::getNumberValue>(this));
    rpc.registerBlockingHandler(CallName::HmdCreate, BlockingHandler::fromMember<CallHandlers, &CallHandlers::createHmd>(this));
    rpc.registerBlockingHandler(CallName::HmdRelease, BlockingHandler::fromMember<CallHandlers, &CallHandlers::releaseHmd>(this));
    rpc.registerBlockingHandler(CallName::HmdGetCount, BlockingHandler::fromMember<CallHandlers, &CallHandlers::countHmds>(this));
    rpc.registerBlockingHandler(CallName::HmdGetHmdInfo,
                                BlockingHandler::fromMember<CallHandlers, &CallHandlers::getHmdInfo>(this));
    rpc.registerBlockingHandler(CallName::HmdAttachToWindow,
                                BlockingHandler::fromMember<CallHandlers, &CallHandlers::attachToWindow>(this));
    rpc.registerBlockingHandler(CallName::HmdSetEnabledCaps,
                                BlockingHandler::fromMember<CallHandlers, &CallHandlers::setEnabledCaps>(this));
    rpc.registerBlockingHandler(CallName::HmdConfigureTracking,
                                BlockingHandler::fromMember<CallHandlers, &CallHandlers::configureTracking>(this));
    rpc.registerBlockingHandler(CallName::LatencyProcessInputs,
                                BlockingHandler::fromMember<CallHandlers, &CallHandlers::processLatencyInputs>(this));

    const std::pair<std::string_view, SignalDelegate> oneWay[] = {
        {CallName::SetIntValue, SignalDelegate::fromMember<CallHandlers, &CallHandlers::setIntValue>(this)},
        {CallName::SetNumberValue, SignalDelegate::fromMember<CallHandlers, &CallHandlers::setNumberValue>(this)},
        {CallName::SetNumberValues, SignalDelegate::fromMember<CallHandlers, &CallHandlers::setNumberValues>(this)},
    };
    for (const auto& [name, delegate] : oneWay) {
        oneWayHandlers.push_back(Ptr<SignalObserver>::adopt(new SignalObserver(delegate)));
        rpc.bindSignal(name, oneWayHandlers.back().get());
    }
}

// Needs the mutex held. The pointer leads into the hmds vector, so it is good only until the next
// push_back or erase. Comparing id and owner together makes another client's HMD look the same as
// one that does not exist.
CallHandlers::Hmd* CallHandlers::findOwned(int32_t id, Net::Connection* client)
{
    for (Hmd& h : hmds) {
        if (h.id == id && h.owner == client)
            return &h;
    }
    return nullptr;
}

bool CallHandlers::mayUse(int32_t id, std::string_view key, Net::Connection* client)
{
    if (ValueStore::isServerKey(key))
        return true;
    // One thread cannot take a std::mutex twice, so callers must not hold it here.
    std::lock_guard<std::mutex> guard(lock);
    return findOwned(id, client) != nullptr;
}

void CallHandlers::release(std::vector<Hmd, StdAllocator<Hmd>>::iterator at)
{
    // The id is read through the iterator, so erase, which invalidates it, has to come last.
    publisher.removeRecord(at->id);
    values.forgetHmd(at->id);
    hmds.erase(at);
}

bool CallHandlers::withinLimits(Net::Connection* client)
{
    const size_t owned =
        size_t(std::count_if(hmds.begin(), hmds.end(), [&](const Hmd& h) { return h.owner == client; }));
    const auto logged = std::find(refusedClients.begin(), refusedClients.end(), client);
    // A client with 7 HMDs may open its eighth, one with 8 may not, and with 64 open in all
    // everyone is refused.
    if (owned < MaxHmdsPerClient && hmds.size() < MaxHmds) {
        // A success takes the client off the list, so its next refusal is logged again.
        if (logged != refusedClients.end())
            refusedClients.erase(logged);
        return true;
    }
    ++refused;
    if (logged == refusedClients.end()) {
        refusedClients.push_back(client);
        // When both limits are met, the client's own is the one reported.
        if (owned >= MaxHmdsPerClient)
            logFailure("[Service] HMD refused: the client has %zu open, the most one client may have (%zu)", owned,
                       MaxHmdsPerClient);
        else
            logFailure("[Service] HMD refused: %zu are open, the most the service serves (%zu)", hmds.size(),
                       MaxHmds);
    }
    return false;
}

void CallHandlers::releaseClient(Net::Connection* connection)
{
    std::lock_guard<std::mutex> guard(lock);
    // Clients are compared by address alone, so a stale entry could silence the log for a later
    // connection allocated at the same address.
    refusedClients.erase(std::remove(refusedClients.begin(), refusedClients.end(), connection), refusedClients.end());
    for (auto it = hmds.begin(); it != hmds.end();) {
        if (it->owner == connection) {
            // release erases from the vector and invalidates the loop's iterator, but an index
            // survives. After erasing index 2, the old element 3 sits at 2 and is looked at next,
            // hence no increment.
            const size_t index = size_t(it - hmds.begin());
            release(it);
            it = hmds.begin() + ptrdiff_t(index);
        } else {
            ++it;
        }
    }
}

void CallHandlers::releaseAll()
{
    std::lock_guard<std::mutex> guard(lock);
    while (!hmds.empty())
        release(hmds.end() - 1);
}

size_t CallHandlers::hmdCount()
{
    std::lock_guard<std::mutex> guard(lock);
    return hmds.size();
}

uint64_t CallHandlers::refusedCount()
{
    std::lock_guard<std::mutex> guard(lock);
    return refused;
}

void CallHandlers::getIntValue(Stream* in, Stream* out, Payload* payload)
{
    IntValueMessage m;
    if (!decode(*in, m))
        return dropClient(payload->connection);
    double stored = 0.0;
    const bool found = mayUse(m.serviceHmdId, m.key.view(), payload->connection) &&
                       values.read(m.serviceHmdId, m.key.view(), stored);
    // A key that is not found, or an HMD of another client, gives back the value carried in the
    // request. A stored 2.6 is returned as 3.
    out->putInt32(found ? toInt32(stored) : m.value);
}

void CallHandlers::getNumberValue(Stream* in, Stream* out, Payload* payload)
{
    NumberValueMessage m;
    if (!decode(*in, m))
        return dropClient(payload->connection);
    double stored = 0.0;
    const bool found = mayUse(m.serviceHmdId, m.key.view(), payload->connection) &&
                       values.read(m.serviceHmdId, m.key.view(), stored);
    out->putDouble(found ? stored : m.value);
}

void CallHandlers::createHmd(Stream* in, Stream* out, Payload* payload)
{
    HmdCreateRequest m;
    if (!decode(*in, m))
        return dropClient(payload->connection);
    ServiceHmdTicket ticket; // id -1 and no name: nothing was created
    std::lock_guard<std::mutex> guard(lock);
    // The index is tested first, so a bad one gets the empty ticket without counting as a refusal.
    // The mutex stays held until the HMD is in the table, so the limits just checked still hold
    // when it is added.
    if (m.hmdIndex >= 0 && m.hmdIndex < HeadsetCount && withinLimits(payload->connection)) {
        // An id is never given twice, even when its record could not be made.
        const int32_t id = nextId++;
        char tag[16];
        std::snprintf(tag, sizeof tag, "%d", int(id));
        const String name = recordName(tag);
        const Ptr<SharedMemory> block = createRecord(name);
        // The publisher and the table take the HMD only once its record exists, so a failure
        // leaves nothing to undo and the reply keeps id -1.
        if (block) {
            publisher.addRecord(id, block);
            Hmd h;
            h.id = id;
            h.owner = payload->connection;
            h.clientProcessId = m.processId;
            hmds.push_back(h);
            ticket.serviceHmdId = id;
            ticket.stateMemoryName = name;
        } else {
            logFailure("[Service] cannot create the tracking record %s", name.c_str());
        }
    }
    encode(*out, ticket);
}

void CallHandlers::releaseHmd(Stream* in, Stream*, Payload* payload)
{
    HmdIdMessage m;
    if (!decode(*in, m))
        return dropClient(payload->connection);
    std::lock_guard<std::mutex> guard(lock);
    if (Hmd* h = findOwned(m.serviceHmdId, payload->connection))
        release(hmds.begin() + (h - hmds.data()));
}

// Reports the headsets on offer, not the open HMDs that hmdCount counts; the number is constant,
// so no lock is needed.
void CallHandlers::countHmds(Stream*, Stream* out, Payload*) { out->putInt32(HeadsetCount); }

void CallHandlers::getHmdInfo(Stream* in, Stream* out, Payload* payload)
{
    HmdIdMessage m;
    if (!decode(*in, m))
        return dropClient(payload->connection);
    std::lock_guard<std::mutex> guard(lock);
    // For an id the client does not own nothing is written, so the reply carries no description.
    if (findOwned(m.serviceHmdId, payload->connection))
        encode(*out, model.info);
}

void CallHandlers::attachToWindow(Stream* in, Stream*, Payload* payload)
{
    WindowAttachRequest m;
    if (!decode(*in, m))
        return dropClient(payload->connection);
    std::lock_guard<std::mutex> guard(lock);
    if (Hmd* h = findOwned(m.serviceHmdId, payload->connection))
        h->window = m.window;
}

void CallHandlers::setEnabledCaps(Stream* in, Stream* out, Payload* payload)
{
    EnabledCapsRequest m;
    if (!decode(*in, m))
        return dropClient(payload->connection);
    std::lock_guard<std::mutex> guard(lock);
    Hmd* h = findOwned(m.serviceHmdId, payload->connection);
    // Bits outside the forwarded set are dropped, and the reply is what was kept, so the client
    // can see which of its bits took effect.
    if (h)
        h->enabledCaps = m.capabilities & int32_t(HmdCap_ServiceForwarded);
    out->putInt32(h ? h->enabledCaps : 0);
}

void CallHandlers::configureTracking(Stream* in, Stream* out, Payload* payload)
{
    TrackingConfigRequest m;
    if (!decode(*in, m))
        return dropClient(payload->connection);
    std::lock_guard<std::mutex> guard(lock);
    const bool known = findOwned(m.serviceHmdId, payload->connection) != nullptr;
    // Keeps the required bits the model lacks: 0b101 against caps 0b011 leaves 0b100, so the
    // answer is 0. Requiring nothing succeeds for a known HMD. No setting is stored.
    const bool tracked = (m.required & ~model.trackingCaps) == 0;
    out->putByte(known && tracked ? 1 : 0);
}

void CallHandlers::processLatencyInputs(Stream* in, Stream* out, Payload* payload)
{
    LatencyInputsRequest m;
    if (!decode(*in, m))
        return dropClient(payload->connection);
    if (latencyTester)
        encode(*out, latencyColourAt(SystemClock::seconds()));
}

void CallHandlers::setIntValue(Stream* in, Payload* payload)
{
    IntValueMessage m;
    if (!decode(*in, m))
        return dropClient(payload->connection);
    // The store takes doubles, and a double holds each int32 exactly, so no precision is lost.
    const double v = m.value;
    if (mayUse(m.serviceHmdId, m.key.view(), payload->connection))
        values.write(m.serviceHmdId, m.key.view(), &v, 1);
}

void CallHandlers::setNumberValue(Stream* in, Payload* payload)
{
    NumberValueMessage m;
    if (!decode(*in, m))
        return dropClient(payload->connection);
    if (mayUse(m.serviceHmdId, m.key.view(), payload->connection))
        values.write(m.serviceHmdId, m.key.view(), &m.value, 1);
}

void CallHandlers::setNumberValues(Stream* in, Payload* payload)
{
    NumberValuesMessage m;
    if (!decode(*in, m))
        return dropClient(payload->connection);
    // A write the client has no right to is skipped silently; a one-way call has no reply to say
    // so.
    if (mayUse(m.serviceHmdId, m.key.view(), payload->connection))
        values.write(m.serviceHmdId, m.key.view(), m.values.data(), m.values.size());
}

} // namespace LVR::Service
