// The tracking record between two real processes: a forked writer publishes
// through named shared memory while this process reads.
#include "hmd/sensor_state_reader.h"
#include "hmd/tracking_history.h"
#include "hmd/tracking_writer.h"
#include "kernel/shared_memory.h"

#include "support/runtime_fixture.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sched.h>
#include <string>

namespace LVR {
namespace {

// Every field derived from one counter n, so that a copy mixing two states is
// recognised: no two nearby counters share any field's value.
SharedTrackingRecord recordFor(uint32_t n)
{
    SharedTrackingRecord r;
    double* doubles[] = {&r.head.pose.orientation.x, &r.head.pose.orientation.y, &r.head.pose.orientation.z,
                         &r.head.pose.orientation.w, &r.head.pose.position.x, &r.head.pose.position.y,
                         &r.head.pose.position.z, &r.head.angularVelocity.x, &r.head.angularVelocity.y,
                         &r.head.angularVelocity.z, &r.head.linearVelocity.x, &r.head.linearVelocity.y,
                         &r.head.linearVelocity.z, &r.head.angularAcceleration.x, &r.head.angularAcceleration.y,
                         &r.head.angularAcceleration.z, &r.head.linearAcceleration.x,
                         &r.head.linearAcceleration.y, &r.head.linearAcceleration.z, &r.rawSampleTime,
                         &r.cameraPose.orientation.x, &r.cameraPose.orientation.y, &r.cameraPose.orientation.z,
                         &r.cameraPose.orientation.w, &r.cameraPose.position.x, &r.cameraPose.position.y,
                         &r.cameraPose.position.z, &r.headOffset.orientation.x, &r.headOffset.orientation.y,
                         &r.headOffset.orientation.z, &r.headOffset.orientation.w, &r.headOffset.position.x,
                         &r.headOffset.position.y, &r.headOffset.position.z};
    int i = 1;
    for (double* d : doubles)
        *d = double(n) * 64.0 + i++;
    r.head.sampleTime = double(n);
    float* raws[] = {r.rawSensors.accelerometer, r.rawSensors.gyroscope, r.rawSensors.magnetometer};
    for (float* f : raws)
        for (int k = 0; k < 3; ++k)
            f[k] = float(n % 65536u) * 16.0f + float(i++ % 16);
    r.rawSensors.temperature = float(n % 1048576u);
    r.statusFlags = (n << 8) | 0xA7; // tracked and connected
    r.padding = ~n;
    return r;
}

// The counter of a self-consistent copy, or -1 for a torn one.
int64_t counterOf(const SharedTrackingRecord& r)
{
    const double t = r.head.sampleTime;
    if (!(t >= 0.0 && t < 4294967296.0) || t != double(uint32_t(t)))
        return -1;
    const SharedTrackingRecord expected = recordFor(uint32_t(t));
    return std::memcmp(&expected, &r, sizeof r) == 0 ? int64_t(t) : -1;
}

// The forked writer: killed and reaped when the test ends, whatever happens.
class ChildProcess {
public:
    template <class Body>
    explicit ChildProcess(Body body)
    {
        const pid_t parent = getpid();
        pid = fork();
        if (pid == 0) {
            // Never outlive the test process.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(3);
            body();
            _exit(0);
        }
    }
    ~ChildProcess() { stop(); }

    bool started() const { return pid > 0; }
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    // Waits for the child to end by itself; its exit status, or -1.
    int join()
    {
        int status = 0;
        if (pid <= 0 || waitpid(pid, &status, 0) != pid)
            return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid = -1;
};

class TrackingProcessesTest : public LVR::Test::RuntimeTest {
protected:
    void SetUp() override
    {
        LVR::Test::RuntimeTest::SetUp();
        name = "lvr_test_tracking_" + std::to_string(getpid());
        SharedMemorySettings s;
        s.name = name.c_str();
        s.size = int32_t(TrackingMappingWithHistorySize);
        s.openMode = SharedMemory_CreateOnly;
        block = SharedMemoryFactory::instance()->open(s);
        ASSERT_TRUE(block);
    }
    void TearDown() override
    {
        block = Ptr<SharedMemory>();
        LVR::Test::RuntimeTest::TearDown();
    }

    // What the writer process does first: open the block by name, as the
    // reader side of a real service would find it.
    Ptr<SharedMemory> openByName() const
    {
        SharedMemorySettings s;
        s.name = name.c_str();
        s.size = int32_t(TrackingMappingWithHistorySize);
        s.openMode = SharedMemory_OpenOnly;
        return SharedMemoryFactory::instance()->open(s);
    }

    int32_t updateEnd() const
    {
        return __atomic_load_n(static_cast<const int32_t*>(block->getData()) + 1, __ATOMIC_ACQUIRE);
    }

    // Spins until the writer has published at least `count` states; false if
    // it never does within a generous number of polls.
    bool waitForUpdates(int32_t count) const
    {
        for (long polls = 0; polls < 100000000L; ++polls) {
            if (updateEnd() >= count)
                return true;
            if ((polls & 1023) == 0)
                sched_yield();
        }
        return false;
    }

    std::string name;
    Ptr<SharedMemory> block;
};

TEST_F(TrackingProcessesTest, ReaderNeverSeesATornStateWhileNaiveCopiesDo)
{
    ChildProcess writer([this] {
        Ptr<SharedMemory> memory = openByName();
        if (!memory)
            _exit(2);
        TrackingWriter w(memory->getData());
        for (uint32_t n = 1;; ++n)
            w.publish(recordFor(n));
    });
    ASSERT_TRUE(writer.started());
    ASSERT_TRUE(waitForUpdates(1)) << "the writer never published";

    // The protocol: at least a million reads, and more until the writer has
    // been seen to move on many times while we read.
    const long minReads = 1000000, maxReads = 200000000, minChanges = 200;
    long reads = 0, torn = 0, backwards = 0, changes = 0;
    int64_t last = 0;
    while (reads < maxReads && (reads < minReads || changes < minChanges)) {
        const int64_t n = counterOf(readTrackingRecord(block->getData()));
        ++reads;
        if (n < 0) {
            ++torn;
        } else {
            if (n < last)
                ++backwards;
            else if (n > last)
                ++changes;
            last = n;
        }
    }
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_EQ(backwards, 0) << "a read returned an older state than the one before";
    EXPECT_GE(reads, minReads);
    EXPECT_GE(changes, minChanges) << "the writer hardly ran during " << reads << " reads";

    // The same slot copied without the protocol: must tear sooner or later,
    // which shows that the check above can fail.
    const unsigned char* slot0 = static_cast<const unsigned char*>(block->getData()) + TrackingSlotOffset;
    const long maxNaiveCopies = 500000000;
    long naiveCopies = 0;
    bool tornSeen = false;
    while (!tornSeen && naiveCopies < maxNaiveCopies) {
        SharedTrackingRecord copy;
        std::memcpy(static_cast<void*>(&copy), slot0, sizeof copy);
        __atomic_signal_fence(__ATOMIC_SEQ_CST);
        ++naiveCopies;
        tornSeen = counterOf(copy) < 0;
    }
    EXPECT_TRUE(tornSeen) << "no torn copy in " << naiveCopies << " unprotected copies";
}

// The history between two processes: a writer publishing as fast as it can
// laps the whole history many times while this process looks up past
// states. Every answer is one state as it was written (asked at a state's
// own time: that state; asked for a time no longer kept: the oldest state
// kept), never a mix of two; plain copies of the entry being written do mix.
TEST_F(TrackingProcessesTest, HistoryLookUpsNeverMixTwoStatesWhileNaiveCopiesDo)
{
    ChildProcess writer([this] {
        Ptr<SharedMemory> memory = openByName();
        if (!memory)
            _exit(2);
        TrackingWriter w(memory->getData(), TrackingMappingWithHistorySize);
        for (uint32_t n = 1;; ++n)
            w.publish(recordFor(n));
    });
    ASSERT_TRUE(writer.started());
    ASSERT_TRUE(waitForUpdates(int32_t(TrackingHistoryCapacity) * 2)) << "the writer never lapped the history";

    const long lookUps = 300000;
    long mixed = 0, atTheirTime = 0, oldest = 0, misflagged = 0;
    for (long i = 0; i < lookUps; ++i) {
        // From the latest state back to somewhat beyond what is kept.
        const double latest = readTrackingRecord(block->getData()).head.sampleTime;
        const double time = latest - double(i % (TrackingHistoryCapacity + 256));
        HeadState h;
        const HistoryRead read = readTrackingHistory(block->getData(), time, h);
        ASSERT_NE(read, HistoryRead::None);
        const double n = h.sampleTime;
        const HeadState written = recordFor(uint32_t(n)).head;
        if (n != double(uint32_t(n)) || std::memcmp(&h, &written, sizeof h) != 0 || n < time) {
            ++mixed;
        } else if (n == time) {
            ++atTheirTime;
            misflagged += read != HistoryRead::Kept;
        } else {
            ++oldest;
            misflagged += read != HistoryRead::OlderThanKept;
        }
    }
    EXPECT_EQ(mixed, 0) << "of " << lookUps;
    EXPECT_EQ(misflagged, 0) << "of " << lookUps;
    EXPECT_GT(atTheirTime, lookUps / 2);
    EXPECT_GT(oldest, 0) << "no look-up was for a state the writer had overwritten";

    // The entry the writer takes next, copied without its stamps.
    const auto* base = static_cast<const unsigned char*>(block->getData());
    const auto* header = reinterpret_cast<const TrackingHistoryHeader*>(base + TrackingHistoryHeaderOffset);
    const long maxNaiveCopies = 500000000;
    long naiveCopies = 0;
    bool mixSeen = false;
    while (!mixSeen && naiveCopies < maxNaiveCopies) {
        const uint64_t next = __atomic_load_n(&header->written, __ATOMIC_ACQUIRE);
        TrackingHistoryEntry copy;
        std::memcpy(static_cast<void*>(&copy),
                    base + TrackingHistoryEntriesOffset + (next % TrackingHistoryCapacity) * TrackingHistoryEntrySize,
                    sizeof copy);
        __atomic_signal_fence(__ATOMIC_SEQ_CST);
        ++naiveCopies;
        const double n = copy.head.sampleTime;
        const HeadState written = recordFor(uint32_t(n)).head;
        mixSeen = n != double(uint32_t(n)) || std::memcmp(&copy.head, &written, sizeof written) != 0;
    }
    EXPECT_TRUE(mixSeen) << "no mixed copy in " << naiveCopies << " unprotected copies";
}

TEST_F(TrackingProcessesTest, WriterThatDiesMidUpdateNeverBlocksTheReader)
{
    const uint32_t published = 1000;
    ChildProcess writer([this, published] {
        Ptr<SharedMemory> memory = openByName();
        if (!memory)
            _exit(2);
        TrackingWriter w(memory->getData());
        for (uint32_t n = 1; n <= published; ++n)
            w.publish(recordFor(n));
        // Starts one more update, writes half of it and dies.
        SharedTrackingRecord* slot = w.beginUpdate();
        const SharedTrackingRecord next = recordFor(published + 1);
        std::memcpy(static_cast<void*>(slot), &next, sizeof next / 2);
        _exit(0);
    });
    ASSERT_TRUE(writer.started());
    ASSERT_EQ(writer.join(), 0);

    const int32_t* counters = static_cast<const int32_t*>(block->getData());
    EXPECT_EQ(counters[0], int32_t(published + 1));
    EXPECT_EQ(counters[1], int32_t(published));
    EXPECT_EQ(counterOf(readTrackingRecord(block->getData())), int64_t(published));

    SensorStateReader reader;
    reader.setRecord(block->getData());
    TrackingSnapshot s = {};
    s.head.pose.orientation.w = 1.0f;
    EXPECT_TRUE(reader.readAt(double(published), s));
    EXPECT_EQ(s.head.sampleTime, double(published));
}

} // namespace
} // namespace LVR
