// The tracking-service program as a black box: its command line, its exit
// codes, the calls it answers, the records it publishes, its control channel,
// the values it keeps across restarts and how it copes with hostile clients.
#include "service_test_support.h"

#include "hmd/sensor_state_reader.h"
#include "hmd/tracking_record.h"
#include "kernel/clock.h"
#include "kernel/shared_memory.h"
#include "net/packetized_socket.h"
#include "service/call_handlers.h"
#include "service/motion_csv.h"
#include "support/service_crowd.h"
#include "support/temp_folder.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <thread>

namespace LVR::Test {
namespace {

using Net::BitStream;
namespace Calls = Service::CallName;

class ServiceProcessTest : public RuntimeTest {};

// A tracking record mapped read-only, as the runtime maps it.
class MappedRecord {
public:
    explicit MappedRecord(const String& name)
    {
        SharedMemorySettings s;
        s.name = name.c_str();
        s.size = int32_t(TrackingMappingSize);
        s.openMode = SharedMemory_OpenOnly;
        s.access = 1;
        block = SharedMemoryFactory::instance()->open(s);
    }
    bool valid() const { return bool(block); }
    SharedTrackingRecord read() const { return readTrackingRecord(block->getData()); }

    // The first state that satisfies the condition, within the time.
    template <class Condition>
    bool waitFor(Condition condition, SharedTrackingRecord& out, int timeoutMs = 5000) const
    {
        return eventually(
            [&] {
                out = read();
                return condition(out);
            },
            timeoutMs);
    }

private:
    Ptr<SharedMemory> block;
};

std::string shmPath(pid_t pid, const char* suffix)
{
    return "/dev/shm/LentisVR_Tracking_" + std::to_string(pid) + "_" + suffix;
}

// Takes the shared memory name the service `pid` would give a record with
// something the service may not remove: a folder, not a record of its user.
void claimRecordName(pid_t pid, const char* suffix) { mkdir(shmPath(pid, suffix).c_str(), 0700); }

// Removes a claimed name when the test ends.
struct ClaimedName {
    pid_t pid;
    const char* suffix;
    ~ClaimedName() { rmdir(shmPath(pid, suffix).c_str()); }
};

// A record as a service killed in its work leaves it: a plain object of
// this user under the name, holding junk.
void plantStaleRecord(pid_t pid, const char* suffix)
{
    const int fd = open(shmPath(pid, suffix).c_str(), O_CREAT | O_RDWR, 0600);
    const char junk[16] = "left by a crash";
    EXPECT_EQ(::write(fd, junk, sizeof junk), ssize_t(sizeof junk));
    close(fd);
}

// Whether the service logs a line holding the text within the time (lines
// before it are passed over).
bool logShows(ServiceProcess& p, const std::string& text, int timeoutMs = 2000)
{
    for (std::string line = p.readErrorLine(timeoutMs); !line.empty(); line = p.readErrorLine(timeoutMs))
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

double angleBetween(const Quatd& a, const Quatd& b)
{
    const double dot = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
    return 2.0 * std::acos(std::min(1.0, dot));
}

TEST_F(ServiceProcessTest, HelpListsEveryOptionAndCommand)
{
    ServiceProcess p({"--help"});
    const std::string text = p.readAllOutput();
    EXPECT_EQ(p.waitExit(), 0);
    for (const char* word : {"--model hx2|hx1", "--panel-at X,Y", "--rate HZ", "--latency-tester", "--motion",
                             "--pose", "--replay FILE", "--record FILE", "--listen ADDRESS", "[::1]:30322",
                             "LVR_SERVICE_ADDRESS", "loopback", "--help", "still", "sway", "pose Y P R X Y Z",
                             "replay FILE", "tap", "status", "standard input", "XDG_STATE_HOME", "SIGTERM"})
        EXPECT_NE(text.find(word), std::string::npos) << word;
}

TEST_F(ServiceProcessTest, BadStartsExitOneWithOneLine)
{
    TempFolder folder("lvr-service-");
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--model", "hx9"},
        {"--rate", "0"},
        {"--panel-at", "12"},
        {"--replay", "/nonexistent/walk.csv"},
        {"--record", (folder.path() / "no" / "such" / "folder.csv").string()},
        // A local service: it is not put on the network.
        {"--listen", "0.0.0.0:30322"},
        {"--listen", "[::]:30322"},
        {"--listen", "192.0.2.1:30322"},
        {"--listen", "::1:30322"},
    };
    for (const auto& args : cases) {
        ServiceProcess p(args);
        EXPECT_EQ(p.waitExit(), 1) << args[0];
        const std::string first = p.readErrorLine(2000);
        EXPECT_EQ(first.rfind("tracking-service: ", 0), 0u) << first;
        EXPECT_EQ(p.readErrorLine(200), "") << args[0];
        EXPECT_EQ(p.readLine(200), "") << args[0];
    }
}

TEST_F(ServiceProcessTest, ATakenPortExitsOne)
{
    uint16_t port = ServicePort;
    RawSocket holder = RawSocket::listenOn(port);
    ASSERT_GE(holder.fd, 0);
    uint16_t otherPort = 0;
    RawSocket otherHolder = RawSocket::listenOn(otherPort);
    ASSERT_GE(otherHolder.fd, 0);
    const std::string other = "[::1]:" + std::to_string(otherPort);
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--listen", other}}) {
        ServiceProcess p(args);
        EXPECT_EQ(p.waitExit(), 1);
        EXPECT_NE(p.readErrorLine(2000).find(args.empty() ? "[::1]:30322" : other), std::string::npos);
        EXPECT_EQ(p.readErrorLine(200), "");
    }
}

TEST_F(ServiceProcessTest, NoRecordCanBeCreatedExitsOne)
{
    // The child claims the name the service probes with.
    ServiceProcess p({}, {}, [] { claimRecordName(getpid(), "probe"); });
    const ClaimedName claimed{p.pid, "probe"};
    EXPECT_EQ(p.waitExit(), 1);
    EXPECT_NE(p.readErrorLine(2000).find("tracking records"), std::string::npos);
}

TEST_F(ServiceProcessTest, ARecordThatCannotBeCreatedFailsThatHmdOnly)
{
    // The child claims the name of the first HMD's record.
    ServiceProcess p({}, {}, [] { claimRecordName(getpid(), "0"); });
    const ClaimedName claimed{p.pid, "0"};
    {
        ASSERT_TRUE(p.waitReady());
        ServiceClient client;
        ASSERT_TRUE(client.connect());
        const Service::ServiceHmdTicket refused = client.createHmd();
        EXPECT_EQ(refused.serviceHmdId, -1);
        EXPECT_TRUE(refused.stateMemoryName.empty());
        const Service::ServiceHmdTicket next = client.createHmd();
        EXPECT_EQ(next.serviceHmdId, 1);
        EXPECT_TRUE(MappedRecord(next.stateMemoryName).valid());
        EXPECT_TRUE(logShows(p, "cannot create the tracking record"));
    }
}

TEST_F(ServiceProcessTest, StopSignalsRemoveEveryRecordAndExitZero)
{
    for (const int number : {SIGTERM, SIGINT}) {
        ServiceProcess p({});
        ASSERT_TRUE(p.waitReady());
        {
            ServiceClient a, b;
            ASSERT_TRUE(a.connect());
            ASSERT_TRUE(b.connect());
            const auto ta = a.createHmd(), tb = b.createHmd();
            ASSERT_NE(ta.serviceHmdId, -1);
            ASSERT_NE(tb.serviceHmdId, -1);
            EXPECT_EQ(recordsOf(p.pid).size(), 2u);
            p.signal(number);
            EXPECT_EQ(p.waitExit(), 0) << number;
        }
        EXPECT_TRUE(recordsOf(p.pid).empty()) << number;
    }
}

// Records that a killed service left behind are cleared by the next service
// to start, and names that the system's reuse of process ids brings back to a
// service are taken over.
TEST_F(ServiceProcessTest, RecordsLeftByAKilledServiceAreCleared)
{
    ServiceProcess killed({});
    ASSERT_TRUE(killed.waitReady());
    {
        ServiceClient client;
        ASSERT_TRUE(client.connect());
        ASSERT_GE(client.createHmd().serviceHmdId, 0);
        ASSERT_GE(client.createHmd().serviceHmdId, 0);
        killed.signal(SIGKILL);
        EXPECT_EQ(killed.waitExit(), -1);
    }
    const std::vector<std::string> left = recordsOf(killed.pid);
    EXPECT_EQ(left.size(), 2u);

    // The next service finds records of its own process id too, as if an
    // earlier process of that id had been killed.
    ServiceProcess next({}, {}, [] { plantStaleRecord(getpid(), "0"); });
    ASSERT_TRUE(next.waitReady());
    EXPECT_TRUE(recordsOf(killed.pid).empty());
    for (const std::string& name : left)
        EXPECT_TRUE(logShows(next, "removed the tracking record " + name)) << name;
    ServiceClient client;
    ASSERT_TRUE(client.connect());
    const Service::ServiceHmdTicket first = client.createHmd();
    ASSERT_EQ(first.serviceHmdId, 0);
    MappedRecord record(first.stateMemoryName);
    ASSERT_TRUE(record.valid());
    SharedTrackingRecord r;
    EXPECT_TRUE(record.waitFor([](const SharedTrackingRecord& s) { return s.head.pose.orientation.w == 1.0; }, r));

    // The name of its next HMD appears while it runs: the create replaces it.
    plantStaleRecord(next.pid, "1");
    const Service::ServiceHmdTicket second = client.createHmd();
    ASSERT_EQ(second.serviceHmdId, 1);
    EXPECT_TRUE(MappedRecord(second.stateMemoryName).valid());
    EXPECT_EQ(recordsOf(next.pid).size(), 2u);
}

TEST_F(ServiceProcessTest, EachModelDescribesItselfAndAnswersEveryCall)
{
    const struct {
        const char* model;
        const char* product;
        int32_t type, width, height;
        float screenW, screenH, lensFromTop;
        int32_t shutter;
        float vsync, persistence;
        uint32_t flags;
        int32_t trackingCaps;
    } cases[] = {
        {"hx2", "Lentis Visor HX2", 6, 1920, 1080, 0.12576f, 0.07074f, 0.03537f, 3, 0.013333f, 0.002f, 0xA7, 0x70},
        {"hx1", "Lentis Visor HX1", 3, 1280, 800, 0.14976f, 0.0936f, 0.0468f, 1, 1.0f / 60.0f, 1.0f / 60.0f, 0x81, 0x30},
    };
    for (const auto& c : cases) {
        ServiceProcess p({"--model", c.model, "--panel-at", "-1280,24"});
        ASSERT_TRUE(p.waitReady()) << c.model;
        ServiceClient client;
        ASSERT_TRUE(client.connect());
        EXPECT_TRUE(eventually([&] { return client.stateSignals.load() == 1; }));
        EXPECT_EQ(client.stateByte.load(), 0); // no latency tester
        const auto ticket = client.createHmd();
        ASSERT_GE(ticket.serviceHmdId, 0);
        EXPECT_NE(std::string(ticket.stateMemoryName.c_str()).find(std::to_string(p.pid)), std::string::npos);

        BitStream reply;
        client.call(Calls::HmdGetHmdInfo, Service::HmdIdMessage{ticket.serviceHmdId}, reply);
        HmdHardwareInfo info;
        ASSERT_TRUE(Service::decode(reply, info)) << c.model;
        EXPECT_EQ(reply.unreadBits(), 0u);
        EXPECT_STREQ(info.productName.c_str(), c.product);
        EXPECT_STREQ(info.manufacturer.c_str(), "Lentis");
        EXPECT_EQ(info.hardwareType, c.type);
        EXPECT_EQ(info.resolution.width, c.width);
        EXPECT_EQ(info.resolution.height, c.height);
        EXPECT_EQ(info.screenSize.x, c.screenW);
        EXPECT_EQ(info.screenSize.y, c.screenH);
        EXPECT_EQ(info.screenGap, 0.0f);
        EXPECT_EQ(info.lensHeightFromTop, c.lensFromTop);
        EXPECT_EQ(info.lensSeparation, 0.0635f);
        EXPECT_EQ(info.shutter.kind, c.shutter);
        EXPECT_EQ(info.shutter.vsyncToNextVsync, c.vsync);
        EXPECT_EQ(info.shutter.pixelPersistence, c.persistence);
        EXPECT_EQ(info.desktopPosition.x, -1280);
        EXPECT_EQ(info.desktopPosition.y, 24);
        EXPECT_TRUE(info.extendedDesktop);
        EXPECT_FALSE(info.serialNumber.empty());
        EXPECT_FALSE(info.displayDeviceName.empty());
        EXPECT_NE(info.vendorId, 0);
        EXPECT_NE(info.productId, 0);
        EXPECT_EQ(info.cameraFrustumFarZ > 0.0f, c.type == 6); // only the HX2 has a camera

        const struct {
            int32_t asked, granted;
        } caps[] = {{0xFFFF, 0x23F0}, {0x0280, 0x0280}, {0x1008, 0}};
        for (const auto& k : caps) {
            client.call(Calls::HmdSetEnabledCaps, Service::EnabledCapsRequest{ticket.serviceHmdId, k.asked}, reply);
            int32_t granted = -1;
            EXPECT_TRUE(reply.takeInt32(granted));
            EXPECT_EQ(granted, k.granted) << std::hex << k.asked;
        }
        for (const int32_t required : {0x10, 0x30, 0x70, 0x80}) {
            client.call(Calls::HmdConfigureTracking,
                        Service::TrackingConfigRequest{ticket.serviceHmdId, 0x70, required}, reply);
            uint8_t ok = 9;
            EXPECT_TRUE(reply.takeByte(ok));
            EXPECT_EQ(ok != 0, (required & ~c.trackingCaps) == 0) << c.model << " " << required;
        }
        client.call(Calls::HmdAttachToWindow, Service::WindowAttachRequest{ticket.serviceHmdId, 0x3e00007}, reply);
        EXPECT_EQ(reply.unreadBits(), 0u);
        client.call(Calls::LatencyProcessInputs, Service::LatencyInputsRequest{SystemClock::seconds()}, reply);
        EXPECT_EQ(reply.unreadBits(), 0u); // no latency tester: no colour

        MappedRecord record(ticket.stateMemoryName);
        ASSERT_TRUE(record.valid());
        const SharedTrackingRecord r = record.read();
        EXPECT_EQ(r.statusFlags, c.flags);
        EXPECT_EQ(r.head.pose.orientation.w, 1.0);

        client.call(Calls::HmdRelease, Service::HmdIdMessage{ticket.serviceHmdId}, reply);
        EXPECT_FALSE(shmExists(ticket.stateMemoryName.c_str()));
        client.call(Calls::HmdGetHmdInfo, Service::HmdIdMessage{ticket.serviceHmdId}, reply);
        EXPECT_EQ(reply.unreadBits(), 0u); // released: unknown
        EXPECT_EQ(client.createHmd(1).serviceHmdId, -1); // only one headset
    }
}

TEST_F(ServiceProcessTest, TheLatencyTesterAnnouncesItselfAndAnswers)
{
    ServiceProcess p({"--latency-tester"});
    ASSERT_TRUE(p.waitReady());
    ServiceClient client;
    ASSERT_TRUE(client.connect());
    EXPECT_TRUE(eventually([&] { return client.latencyByte.load() == 1; }));
    EXPECT_EQ(client.stateByte.load(), 1);
    BitStream reply;
    client.call(Calls::LatencyProcessInputs, Service::LatencyInputsRequest{SystemClock::seconds()}, reply);
    Service::LatencyColour colour;
    EXPECT_TRUE(Service::decode(reply, colour));
    EXPECT_EQ(colour.rgb[0], colour.rgb[2]);
}

TEST_F(ServiceProcessTest, ClientsHaveTheirOwnHmdsAndValues)
{
    ServiceProcess p({});
    ASSERT_TRUE(p.waitReady());
    ServiceClient b;
    ASSERT_TRUE(b.connect());
    const auto tb = b.createHmd();
    Service::ServiceHmdTicket ta;
    BitStream reply;
    {
        ServiceClient a;
        ASSERT_TRUE(a.connect());
        ta = a.createHmd();
        ASSERT_GE(ta.serviceHmdId, 0);
        ASSERT_GE(tb.serviceHmdId, 0);
        EXPECT_NE(ta.serviceHmdId, tb.serviceHmdId);
        EXPECT_NE(ta.stateMemoryName, tb.stateMemoryName);

        // b cannot reach a's HMD.
        b.call(Calls::HmdGetHmdInfo, Service::HmdIdMessage{ta.serviceHmdId}, reply);
        EXPECT_EQ(reply.unreadBits(), 0u);
        b.call(Calls::HmdRelease, Service::HmdIdMessage{ta.serviceHmdId}, reply);
        EXPECT_TRUE(shmExists(ta.stateMemoryName.c_str()));

        // An HMD's own values are its client's; server values everyone's.
        EXPECT_TRUE(a.post(Calls::SetNumberValue, Service::NumberValueMessage{ta.serviceHmdId, "CenterPupilDepth", 0.0412}));
        EXPECT_TRUE(b.post(Calls::SetNumberValue, Service::NumberValueMessage{ta.serviceHmdId, "CenterPupilDepth", 9.0}));
        EXPECT_TRUE(a.post(Calls::SetIntValue, Service::IntValueMessage{-1, "server:shared", 77}));
        a.call(Calls::GetNumberValue, Service::NumberValueMessage{ta.serviceHmdId, "CenterPupilDepth", -1.0}, reply);
        double depth = 0;
        EXPECT_TRUE(reply.takeDouble(depth));
        EXPECT_EQ(depth, 0.0412);
        b.call(Calls::GetNumberValue, Service::NumberValueMessage{ta.serviceHmdId, "CenterPupilDepth", -1.0}, reply);
        EXPECT_TRUE(reply.takeDouble(depth));
        EXPECT_EQ(depth, -1.0);
        EXPECT_EQ(b.getInt(tb.serviceHmdId, "server:shared", 0), 77);
        Service::NumberValuesMessage neck{ta.serviceHmdId, "NeckModelVector3f", {}};
        neck.values = {0.0, 0.075, -0.0805};
        EXPECT_TRUE(a.post(Calls::SetNumberValues, neck));
        a.call(Calls::GetNumberValue, Service::NumberValueMessage{ta.serviceHmdId, "NeckModelVector3f", -1.0}, reply);
        EXPECT_TRUE(reply.takeDouble(depth));
        EXPECT_EQ(depth, 0.0);
        EXPECT_EQ(a.getInt(ta.serviceHmdId, "Unknown", 5), 5);
    }
    // a went: its HMD and record go with it; b's stay.
    EXPECT_TRUE(eventually([&] { return !shmExists(ta.stateMemoryName.c_str()); }));
    EXPECT_TRUE(shmExists(tb.stateMemoryName.c_str()));
    EXPECT_NE(p.command("status").find("clients=1 hmds=1"), std::string::npos);
}

// The HMD limits hold, say so when they refuse, and free up when a client
// goes.
TEST_F(ServiceProcessTest, HmdLimitsAreShownAndFreedByClientsThatGo)
{
    constexpr size_t perClient = Service::CallHandlers::MaxHmdsPerClient;
    constexpr size_t total = Service::CallHandlers::MaxHmds;
    TempFolder state("lvr-state-"); // no saved values to complain about
    ServiceProcess p({}, {"XDG_STATE_HOME=" + state.path().string()});
    ASSERT_TRUE(p.waitReady());
    const std::string limits = "max-hmds=" + std::to_string(total) + " max-hmds-per-client=" + std::to_string(perClient);
    EXPECT_NE(p.command("status").find(limits + " refused-hmds=0"), std::string::npos);

    std::vector<std::unique_ptr<ServiceClient>> clients;
    for (size_t c = 0; c < total / perClient; ++c) {
        clients.push_back(std::make_unique<ServiceClient>());
        ASSERT_TRUE(clients.back()->connect());
        for (size_t h = 0; h < perClient; ++h)
            ASSERT_GE(clients.back()->createHmd().serviceHmdId, 0) << c << " " << h;
    }
    ServiceClient& full = *clients.front();
    // A client at its own limit, retrying as the runtime does: one log line.
    EXPECT_EQ(full.createHmd().serviceHmdId, -1);
    EXPECT_EQ(full.createHmd().serviceHmdId, -1);
    EXPECT_TRUE(logShows(p, "the most one client may have (" + std::to_string(perClient) + ")"));
    EXPECT_EQ(p.readErrorLine(300), "");

    // Another client finds the table full.
    ServiceClient late;
    ASSERT_TRUE(late.connect());
    EXPECT_EQ(late.createHmd().serviceHmdId, -1);
    EXPECT_TRUE(logShows(p, "the most the service serves (" + std::to_string(total) + ")"));
    const std::string status = p.command("status");
    EXPECT_NE(status.find("hmds=" + std::to_string(total) + " "), std::string::npos) << status;
    EXPECT_NE(status.find(limits + " refused-hmds=3"), std::string::npos) << status;

    // A client that goes takes its HMDs and records with it, and makes room.
    const std::vector<std::string> before = recordsOf(p.pid);
    clients.pop_back();
    EXPECT_TRUE(eventually([&] { return recordsOf(p.pid).size() == before.size() - perClient; }));
    const Service::ServiceHmdTicket ticket = late.createHmd();
    EXPECT_GE(ticket.serviceHmdId, 0);
    EXPECT_TRUE(MappedRecord(ticket.stateMemoryName).valid());
}

TEST_F(ServiceProcessTest, ServerValuesSurviveARestart)
{
    TempFolder state("lvr-state-");
    const std::string env = "XDG_STATE_HOME=" + state.path().string();
    const std::string key = "server:HASWLastDisplayedTime:default";
    const std::string hostile = "server:../../../escape\"\n";
    for (int run = 0; run < 2; ++run) {
        ServiceProcess p({}, {env});
        ASSERT_TRUE(p.waitReady());
        ServiceClient client;
        ASSERT_TRUE(client.connect());
        if (run == 0) {
            EXPECT_EQ(client.getInt(-1, key.c_str(), 0), 0);
            client.post(Calls::SetIntValue, Service::IntValueMessage{-1, String(key.c_str()), 1700000123});
            client.post(Calls::SetIntValue, Service::IntValueMessage{-1, String(hostile.c_str()), 42});
            EXPECT_EQ(client.getInt(-1, key.c_str(), 0), 1700000123);
        } else {
            EXPECT_EQ(client.getInt(-1, key.c_str(), 0), 1700000123);
            EXPECT_EQ(client.getInt(3, hostile.c_str(), 0), 42);
        }
        p.signal(SIGTERM);
        EXPECT_EQ(p.waitExit(), 0);
    }
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(state.path()))
        if (e.is_regular_file())
            files.push_back(e.path().string());
    EXPECT_EQ(files, std::vector<std::string>{(state.path() / "Lentis" / "tracking-service-values.json").string()});
}

TEST_F(ServiceProcessTest, PublishedRecordsAreWholeAndFresh)
{
    ServiceProcess p({"--motion", "sway"});
    ASSERT_TRUE(p.waitReady());
    ServiceClient client;
    ASSERT_TRUE(client.connect());
    const auto ticket = client.createHmd();
    MappedRecord record(ticket.stateMemoryName);
    ASSERT_TRUE(record.valid());
    double previous = 0.0, oldest = 0.0;
    int reads = 0, advanced = 0;
    const double until = SystemClock::seconds() + 1.0;
    while (SystemClock::seconds() < until) {
        const double before = SystemClock::seconds();
        const SharedTrackingRecord r = record.read();
        ++reads;
        // Fields written together stay together.
        ASSERT_EQ(r.rawSampleTime, r.head.sampleTime);
        ASSERT_EQ(r.rawSensors.gyroscope[1], float(r.head.angularVelocity.y));
        const Quatd& q = r.head.pose.orientation;
        ASSERT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0, 1e-12);
        ASSERT_GE(r.head.sampleTime, previous);
        advanced += r.head.sampleTime > previous;
        previous = r.head.sampleTime;
        oldest = std::max(oldest, before - r.head.sampleTime);
    }
    EXPECT_GT(advanced, 100) << "of " << reads;
    // A loose bound that only a stalled publisher breaks; the 5 ms freshness
    // goal is measured by bench/service.
    EXPECT_LT(oldest, 0.25);
}

TEST_F(ServiceProcessTest, TheControlChannelSteersTheHead)
{
    TempFolder folder("lvr-control-");
    const std::string walk = (folder.path() / "walk.csv").string();
    std::ofstream(walk) << "time,qx,qy,qz,qw,px,py,pz\n0,0,0,0,1,5,1.5,0\n1,0,0,0,1,6,1.5,0\n";
    ServiceProcess p({"--rate", "50"});
    ASSERT_TRUE(p.waitReady());
    ServiceClient client;
    ASSERT_TRUE(client.connect());
    MappedRecord record(client.createHmd().stateMemoryName);
    ASSERT_TRUE(record.valid());
    SharedTrackingRecord r;
    const double h = std::sqrt(0.5);

    EXPECT_EQ(p.command("pose 90 0 0 0.1 1.6 -0.2"), "ok motion pose");
    EXPECT_TRUE(record.waitFor([&](const SharedTrackingRecord& s) { return s.head.pose.position.y == 1.6; }, r));
    EXPECT_LT(angleBetween(r.head.pose.orientation, {0, h, 0, h}), 1e-9);
    EXPECT_EQ(r.head.pose.position.z, -0.2);

    EXPECT_EQ(p.command("tap"), "ok tap");
    EXPECT_TRUE(record.waitFor([](const SharedTrackingRecord& s) { return s.head.linearAcceleration.z > 18.7; }, r));
    EXPECT_TRUE(record.waitFor([](const SharedTrackingRecord& s) { return s.head.linearAcceleration.z == 0.0; }, r));

    EXPECT_EQ(p.command("sway"), "ok motion sway");
    EXPECT_TRUE(record.waitFor(
        [](const SharedTrackingRecord& s) {
            const Vec3d& w = s.head.angularVelocity;
            return s.head.pose.position.y == 0.0 && w.x * w.x + w.y * w.y + w.z * w.z > 0.01;
        },
        r));

    EXPECT_EQ(p.command("replay " + walk), "ok motion replay");
    EXPECT_TRUE(record.waitFor([](const SharedTrackingRecord& s) { return s.head.pose.position.x >= 5.0; }, r));
    EXPECT_NEAR(r.head.linearVelocity.x, r.head.pose.position.x < 6.0 ? 1.0 : -1.0, 1e-9);

    EXPECT_EQ(p.command("replay /nonexistent.csv").rfind("error: ", 0), 0u);
    EXPECT_EQ(p.command("still"), "ok motion still");
    const std::string status = p.command("status");
    EXPECT_EQ(status.rfind("ok status model=hx2 motion=still clients=1 hmds=1 rate=50 published=", 0), 0u) << status;
    for (const char* bad : {"fly", "pose 1 2", "pose a b c d e f", "still now", "", "replay"})
        EXPECT_EQ(p.command(bad).rfind("error: ", 0), 0u) << bad;
    EXPECT_EQ(p.command(std::string(5000, 'x')), "error: line too long");
    // The end of standard input ends only the control channel.
    p.closeInput();
    EXPECT_EQ(client.getInt(-1, "server:none", 3), 3);
}

TEST_F(ServiceProcessTest, RecordingWritesWhatIsPublished)
{
    TempFolder folder("lvr-record-");
    const std::string path = (folder.path() / "rec.csv").string();
    {
        ServiceProcess p({"--pose", "30,0,0,0,1.7,0", "--record", path, "--rate", "200"});
        ASSERT_TRUE(p.waitReady());
        ServiceClient client;
        ASSERT_TRUE(client.connect());
        ASSERT_GE(client.createHmd().serviceHmdId, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        p.signal(SIGTERM);
        ASSERT_EQ(p.waitExit(), 0);
    }
    Service::MotionTrack track;
    String error;
    ASSERT_TRUE(Service::readMotionCsv(path.c_str(), track, error)) << error.c_str();
    ASSERT_GE(track.size(), 2u);
    const double s = std::sin(M_PI / 12), c = std::cos(M_PI / 12);
    for (const auto& k : track) {
        EXPECT_LT(angleBetween(k.pose.orientation, {0, s, 0, c}), 1e-9);
        EXPECT_EQ(k.pose.position.y, 1.7);
    }
    EXPECT_GT(track.back().time, track.front().time);
}

// How a well-behaved client's calls fare: how many came back right, and the
// slowest one in seconds.
struct CallTimes {
    int answered = 0;
    double slowest = 0.0;
};

CallTimes timeCalls(ServiceClient& client, int32_t hmd, int count)
{
    CallTimes times;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        times.answered += client.getInt(hmd, "server:probe", i) == i;
        times.slowest = std::max(times.slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return times;
}

// The service's resident memory in KiB, from /proc.
long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    long kib = -1;
    while (status >> word) {
        if (word == "VmRSS:") {
            status >> kib;
            break;
        }
    }
    return kib;
}

// The service's count of connected clients, from its status line.
int clientCount(ServiceProcess& p)
{
    const std::string status = p.command("status");
    const size_t at = status.find("clients=");
    return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 8);
}

Bytes frameHeader(uint32_t length)
{
    return bytesOf({int(length & 0xFF), int((length >> 8) & 0xFF), int((length >> 16) & 0xFF), int(length >> 24)});
}

// Each call of a well-behaved client is answered within this, however the
// clients around it behave; a bound for a loaded machine, not a speed goal
// (bench/net/bench_crowded_service_calls measures the call time).
constexpr double SlowestCallSeconds = 1.0;

// The service running, with a well-behaved client connected that has an HMD.
class ServedClientTest : public ServiceProcessTest {
protected:
    void SetUp() override
    {
        ServiceProcessTest::SetUp();
        service = std::make_unique<ServiceProcess>(std::vector<std::string>{});
        ASSERT_TRUE(service->waitReady());
        good = std::make_unique<ServiceClient>();
        ASSERT_TRUE(good->connect());
        hmd = good->createHmd().serviceHmdId;
        ASSERT_GE(hmd, 0);
    }
    void TearDown() override
    {
        good.reset();
        service.reset();
        ServiceProcessTest::TearDown();
    }

    std::unique_ptr<ServiceProcess> service;
    std::unique_ptr<ServiceClient> good;
    int32_t hmd = -1;
};

// Clients that read their replies slowly, but keep reading, are served at
// their pace without holding up anyone else; one that reads next to nothing
// while replies wait for it is dropped.
TEST_F(ServedClientTest, SlowReadersDoNotHoldUpOtherClients)
{
    ServiceCrowd crowd(ServicePort, 0, 20);
    ASSERT_EQ(crowd.slowServed(), 20);
    // Once each has read some beats, their windows are full.
    ASSERT_TRUE(eventually([&] { return crowd.slowBytesRead() >= 20 * 2 * ServiceCrowd::ReadPerBeat; }, 20000));
    const CallTimes times = timeCalls(*good, hmd, 30);
    EXPECT_EQ(times.answered, 30);
    EXPECT_LT(times.slowest, SlowestCallSeconds);
    EXPECT_EQ(crowd.slowClosed(), 0) << "a reader that keeps reading is served at its pace";

    // A trickle: replies wait for it, and it takes a few bytes now and then.
    // Its receive buffer is small from the start, so that most replies wait
    // in the service.
    RawSocket trickle(socket(AF_INET6, SOCK_STREAM, 0));
    const int small = 4096;
    setsockopt(trickle.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const sockaddr_in6 address = RawSocket::loopback(ServicePort);
    ASSERT_EQ(connect(trickle.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    Net::BitStream hello;
    Net::writeHandshake(hello, Net::HelloName);
    ASSERT_TRUE(trickle.writeAll(frameOf(Bytes(hello.bytes(), hello.bytes() + hello.byteLength()))));
    trickle.readFrame(); // the authorisation
    trickle.readFrame(); // the server state
    const int clientsWithTrickle = clientCount(*service);
    Net::BitStream args;
    Service::encode(args, Service::IntValueMessage{-1, "server:trickle", 1});
    const Bytes one = callFrame(Calls::GetIntValue, Bytes(args.bytes(), args.bytes() + args.byteLength()));
    Bytes batch;
    for (int i = 0; i < 8000; ++i) // 80 KB of replies: more than the buffers on the way hold
        batch.insert(batch.end(), one.begin(), one.end());
    ASSERT_TRUE(trickle.writeAll(batch));
    // It reads on, 64 bytes at a time, until the service has let a client go.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (clientCount(*service) == clientsWithTrickle && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        uint8_t bytes[64];
        recv(trickle.fd, bytes, sizeof bytes, MSG_DONTWAIT);
    }
    EXPECT_TRUE(closedByPeer(trickle)) << "a reader far below the service's minimum rate";
    EXPECT_EQ(good->getInt(hmd, "server:probe", 31), 31);
    EXPECT_EQ(crowd.slowClosed(), 0);
}

// Connections that finish the hello and then sit idle hold no place another
// client needs: the service serves as many as it may hold descriptors.
TEST_F(ServiceProcessTest, IdleConnectionsDoNotKeepClientsOut)
{
    ServiceProcess p({});
    ASSERT_TRUE(p.waitReady());
    ServiceCrowd crowd(ServicePort, 100, 0);
    EXPECT_EQ(crowd.idleServed(), 100);

    ServiceClient late;
    ASSERT_TRUE(late.connect());
    const auto ticket = late.createHmd();
    ASSERT_GE(ticket.serviceHmdId, 0);
    const CallTimes times = timeCalls(late, ticket.serviceHmdId, 30);
    EXPECT_EQ(times.answered, 30);
    EXPECT_LT(times.slowest, SlowestCallSeconds);
    EXPECT_EQ(clientCount(p), 101);
}

// A frame longer than any call needs is refused at its header; frames of the
// longest size a call may have, left one byte short, cost the service little
// memory and are dropped after the frame wait, while others are served.
TEST_F(ServedClientTest, OversizedAndUnfinishedFramesAreDropped)
{
    const long before = residentKiB(service->pid);
    ASSERT_GT(before, 0);

    for (const uint32_t length : {uint32_t(1024 * 1024), uint32_t(Net::MaxFramePayload) + 1}) {
        RawSocket oversized = helloSocket();
        ASSERT_TRUE(oversized.writeAll(frameHeader(length)));
        EXPECT_TRUE(closedByPeer(oversized, 2000)) << length;
    }

    const uint32_t longest = uint32_t(Net::MaxFramePayload);
    const Bytes unfinished = frameHeader(longest) + Bytes(longest - 1, 0x11);
    std::vector<RawSocket> pending;
    for (int i = 0; i < 62; ++i) {
        pending.push_back(helloSocket());
        ASSERT_TRUE(pending.back().writeAll(unfinished)) << i;
    }
    const CallTimes times = timeCalls(*good, hmd, 10);
    EXPECT_EQ(times.answered, 10);
    EXPECT_LT(times.slowest, SlowestCallSeconds);
    EXPECT_LT(residentKiB(service->pid) - before, 32 * 1024) << "KiB held for the unfinished frames";
    for (size_t i = 0; i < pending.size(); ++i)
        EXPECT_TRUE(closedByPeer(pending[i], 15000)) << i;
    EXPECT_EQ(good->getInt(hmd, "server:probe", 12), 12);
}

// Hostile clients are dropped one by one while a well-behaved client, there
// all along, goes on being served.
TEST_F(ServiceProcessTest, HostileClientsAreDroppedAlone)
{
    ServiceProcess p({});
    ASSERT_TRUE(p.waitReady());
    ServiceClient good;
    ASSERT_TRUE(good.connect());
    const auto ticket = good.createHmd();
    ASSERT_GE(ticket.serviceHmdId, 0);

    Net::BitStream hello;
    Net::writeHandshake(hello, Net::HelloName);
    const Bytes helloFrame = frameOf(Bytes(hello.bytes(), hello.bytes() + hello.byteLength()));
    const uint32_t over = uint32_t(Net::MaxFramePayload) + 1;
    const Bytes overHeader = bytesOf({int(over & 0xFF), int((over >> 8) & 0xFF), int((over >> 16) & 0xFF), int(over >> 24)});

    const struct {
        const char* name;
        bool handshake;
        Bytes bytes;
    } cases[] = {
        {"frame over the size limit", false, overHeader + Bytes(100, 0)},
        {"frame over the size limit after the hello", true, overHeader},
        {"garbage hello", false, frameOf(textBytes("GET / HTTP/1.1\r\n\r\n"))},
        {"hello of another major version", false, frameOf(bytesOf({0, 14}) + textBytes("LentisVR_Hello") + bytesOf({0, 2, 0, 0, 0, 0}))},
        {"truncated call", true, callFrame(Calls::GetIntValue, bytesOf({0, 0}))},
        {"call with a cut name", true, frameOf(bytesOf({0, 1, 0, 40}) + textBytes("Hmd_"))},
        {"reply sent to the service", true, frameOf(bytesOf({0, 3, 1, 2}))},
        {"not an RPC payload", true, frameOf(bytesOf({7, 7, 7}))},
        {"one byte payload", true, frameOf(bytesOf({0}))},
    };
    for (const auto& c : cases) {
        RawSocket hostile = c.handshake ? helloSocket() : RawSocket::connectTo(ServicePort);
        ASSERT_GE(hostile.fd, 0) << c.name;
        hostile.writeAll(c.bytes);
        EXPECT_TRUE(closedByPeer(hostile)) << c.name;
        EXPECT_EQ(good.getInt(ticket.serviceHmdId, "server:probe", 11), 11) << c.name;
    }

    // Half a hello, then silence: dropped once the hello wait is over, so
    // such clients cannot hold the service's places for ever.
    RawSocket silent = RawSocket::connectTo(ServicePort);
    ASSERT_GE(silent.fd, 0);
    silent.writeAll(Bytes(helloFrame.begin(), helloFrame.begin() + 6));
    EXPECT_TRUE(closedByPeer(silent, 15000)) << "half a hello";
    EXPECT_EQ(good.getInt(ticket.serviceHmdId, "server:probe", 12), 12) << "the client that said hello stays";

    // A flood of calls from a client that never reads its replies: the good
    // client is answered throughout, and the flooder is dropped once its
    // replies back up.
    // Its small window keeps the replies from hiding in the system's buffers,
    // so they back up in the service after a few thousand calls.
    RawSocket flooder = helloSocket(4096);
    // A send the service never takes ends the flood; generous, since an
    // instrumented service on a busy machine may fall seconds behind.
    const timeval stall{10, 0};
    setsockopt(flooder.fd, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
    std::atomic<bool> sendStalled{false};
    std::thread flood([&] {
        Net::BitStream args;
        Service::encode(args, Service::IntValueMessage{-1, "server:flood", 1});
        const Bytes one = callFrame(Calls::GetIntValue, Bytes(args.bytes(), args.bytes() + args.byteLength()));
        Bytes batch;
        for (int i = 0; i < 1000; ++i)
            batch = batch + one;
        // Until the service gives up on it (or, bounded, 30 s pass).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until && flooder.writeAll(batch)) {
        }
        sendStalled = errno == EAGAIN || errno == EWOULDBLOCK;
    });
    int answered = 0;
    for (int i = 0; i < 200; ++i)
        answered += good.getInt(ticket.serviceHmdId, "server:probe", i) == i;
    EXPECT_EQ(answered, 200);
    flood.join();
    EXPECT_FALSE(sendStalled.load()) << "the service stopped reading the flooder without closing it";
    EXPECT_TRUE(closedByPeer(flooder, 20000));
    EXPECT_TRUE(good.connected());
    EXPECT_TRUE(shmExists(ticket.stateMemoryName.c_str()));
}

// A raw client's view of the service: the payload of the answer to one
// call (empty when none comes).
template <class Message>
Bytes rawCall(const RawSocket& client, std::string_view name, const Message& arguments, uint8_t kind = 1)
{
    BitStream in;
    Service::encode(in, arguments);
    client.writeAll(callFrame(name, Bytes(in.bytes(), in.bytes() + in.byteLength()), kind));
    return client.readFrame();
}

// Names the service does not serve are answered as the RPC layer answers
// them, and the client stays: newer runtimes may try calls this service does
// not know. Only a frame that is not a call at all still drops the client.
TEST_F(ServiceProcessTest, UnknownCallsAreAnsweredAndTheClientStays)
{
    ServiceProcess p({});
    ASSERT_TRUE(p.waitReady());
    RawSocket client = helloSocket();
    ASSERT_GE(client.fd, 0);
    Bytes created = rawCall(client, Calls::HmdCreate, Service::HmdCreateRequest{0, int32_t(getpid())});
    ASSERT_GE(created.size(), 2u);
    BitStream ticketStream(created.data() + 2, uint32_t(created.size() - 2));
    Service::ServiceHmdTicket ticket;
    ASSERT_TRUE(Service::decode(ticketStream, ticket));
    ASSERT_GE(ticket.serviceHmdId, 0);
    const Service::HmdIdMessage hmd{ticket.serviceHmdId};
    const Bytes noHandler = bytesOf({0, 2});

    const struct {
        const char* what;
        std::string name;
        uint8_t kind;
        Bytes answer; // empty: a signal, nothing comes back
    } cases[] = {
        {"unknown blocking call", "Hmd_Explode_1", 1, noHandler},
        {"blocking call of a newer version", "Hmd_Create_2", 1, noHandler},
        {"one-way call sent as blocking", std::string(Calls::SetIntValue), 1, noHandler},
        {"unknown signal", "Hmd_Whisper_1", 0, {}},
        {"blocking call sent as a signal", std::string(Calls::HmdRelease), 0, {}},
    };
    for (const auto& c : cases) {
        if (!c.answer.empty()) {
            EXPECT_EQ(rawCall(client, c.name, hmd, c.kind), c.answer) << c.what;
        } else {
            BitStream in;
            Service::encode(in, hmd);
            ASSERT_TRUE(client.writeAll(callFrame(c.name, Bytes(in.bytes(), in.bytes() + in.byteLength()), 0)));
        }
        // Still connected, still owning its HMD: the next call is answered
        // with the hardware description, and the record is there.
        const Bytes info = rawCall(client, Calls::HmdGetHmdInfo, hmd);
        ASSERT_GT(info.size(), 2u) << c.what;
        EXPECT_EQ(info[1], 3) << c.what;
        EXPECT_TRUE(shmExists(ticket.stateMemoryName.c_str())) << c.what;
    }
    EXPECT_NE(p.command("status").find("clients=1 hmds=1 "), std::string::npos);

    // A call whose name is cut short is no call: the client goes, and its
    // HMD with it.
    client.writeAll(frameOf(bytesOf({0, 1, 0, 40}) + textBytes("Hmd_")));
    EXPECT_TRUE(closedByPeer(client));
    EXPECT_TRUE(eventually([&] { return !shmExists(ticket.stateMemoryName.c_str()); }));
}

} // namespace
} // namespace LVR::Test
