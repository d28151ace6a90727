// Tracking records left behind by a service that did not shut down: which
// names count as stale, and how a starting service clears them, on real
// shared memory objects and real processes.
#include "service/tracking_records.h"

#include "hmd/tracking_record.h"
#include "support/runtime_fixture.h"
#include "support/temp_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace LVR::Service {
namespace {

class TrackingRecordsTest : public LVR::Test::RuntimeTest {
protected:
    void TearDown() override
    {
        for (const std::string& name : planted) {
            shm_unlink(("/" + name).c_str());
            rmdir(pathOf(name).c_str());
        }
        for (const pid_t child : children) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        LVR::Test::RuntimeTest::TearDown();
    }

    static std::string pathOf(const std::string& name) { return std::string(SharedMemoryFolder) + "/" + name; }
    static bool exists(const std::string& name) { return access(pathOf(name).c_str(), F_OK) == 0; }

    // A plain object of this user holding junk, as a killed service leaves it.
    std::string plant(const std::string& name, size_t size = 16)
    {
        planted.push_back(name);
        const int fd = shm_open(("/" + name).c_str(), O_CREAT | O_RDWR, 0600);
        EXPECT_GE(fd, 0) << name;
        const std::vector<uint8_t> junk(size, 0xAB);
        EXPECT_EQ(write(fd, junk.data(), junk.size()), ssize_t(junk.size()));
        close(fd);
        return name;
    }
    // Something under the name that is not a shared memory object.
    std::string plantFolder(const std::string& name)
    {
        planted.push_back(name);
        EXPECT_EQ(mkdir(pathOf(name).c_str(), 0700), 0) << name;
        return name;
    }

    // A process id that no process has any more.
    pid_t endedProcess()
    {
        const pid_t child = fork();
        if (child == 0)
            _exit(0);
        waitpid(child, nullptr, 0);
        return child;
    }
    // A live process that is not a tracking service.
    pid_t otherProcess()
    {
        const pid_t child = fork();
        if (child == 0) {
            pause();
            _exit(0);
        }
        children.push_back(child);
        return child;
    }

    static std::string nameFor(pid_t pid, const char* tag)
    {
        return "LentisVR_Tracking_" + std::to_string(pid) + "_" + tag;
    }

    std::vector<std::string> planted;
    std::vector<pid_t> children;
};

TEST_F(TrackingRecordsTest, OnlyTrackingRecordNamesHaveAnOwner)
{
    const struct {
        const char* name;
        pid_t owner;
    } cases[] = {
        {"LentisVR_Tracking_4100_0", 4100},
        {"LentisVR_Tracking_4100_probe", 4100},
        {"LentisVR_Tracking_4100_", 0},
        {"LentisVR_Tracking_4100", 0},
        {"LentisVR_Tracking__0", 0},
        {"LentisVR_Tracking_0_0", 0},
        {"LentisVR_Tracking_41a0_0", 0},
        {"LentisVR_Tracking_99999999999_0", 0},
        {"LentisVR_TrackingX_4100_0", 0},
        {"lentisvr_tracking_4100_0", 0},
        {"LVRAppFocus", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(recordOwner(c.name), c.owner) << c.name;
    EXPECT_EQ(recordOwner(recordName("7").view()), getpid());
}

TEST_F(TrackingRecordsTest, TheStartRemovesOnlyOwnRecordsOfServicesThatAreGone)
{
    const pid_t ended = endedProcess();
    const std::string gone[] = {
        plant(nameFor(ended, "0")),
        plant(nameFor(ended, "probe")),
        plant(nameFor(otherProcess(), "3")), // the id went to another program
        plant(nameFor(getpid(), "5")),       // the id came back to this very process
    };
    std::vector<std::string> kept = {
        plantFolder(nameFor(ended, "1")),                      // not a shared memory object
        plant("LentisVR_TrackingX_" + std::to_string(ended) + "_0"), // not a record name
    };
    // Another user's record is not ours to remove (only root can plant one).
    const std::string foreign = plant(nameFor(ended, "2"));
    if (chown(pathOf(foreign).c_str(), 65534, 65534) == 0)
        kept.push_back(foreign);

    EXPECT_GE(removeStaleRecords(), std::size(gone));
    for (const std::string& name : gone)
        EXPECT_FALSE(exists(name)) << name;
    for (const std::string& name : kept)
        EXPECT_TRUE(exists(name)) << name;
}

// A service that runs, in whatever network namespace, keeps its records;
// even once its program file was replaced (a rebuild while it runs).
TEST_F(TrackingRecordsTest, ALiveServiceKeepsItsRecords)
{
    // A live process whose program is called tracking-service.
    LVR::Test::TempFolder folder("lvr-records-");
    const std::filesystem::path program = folder.path() / "tracking-service";
    std::filesystem::copy_file("/bin/sleep", program);
    const pid_t service = fork();
    if (service == 0) {
        execl(program.c_str(), "tracking-service", "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    children.push_back(service);
    const std::string record = plant(nameFor(service, "0"));
    std::string running;
    for (int i = 0; i < 500 && running.find("tracking-service") == std::string::npos; ++i) {
        usleep(2000);
        running = std::filesystem::read_symlink("/proc/" + std::to_string(service) + "/exe").string();
    }
    ASSERT_NE(running.find("tracking-service"), std::string::npos) << running;

    removeStaleRecords();
    EXPECT_TRUE(exists(record));
    std::filesystem::remove(program);
    removeStaleRecords();
    EXPECT_TRUE(exists(record)) << "after its program file went";

    kill(service, SIGKILL);
    waitpid(service, nullptr, 0);
    children.clear();
    removeStaleRecords();
    EXPECT_FALSE(exists(record)) << "once it ended";
}

TEST_F(TrackingRecordsTest, CreatingOverAStaleRecordReplacesIt)
{
    const String stale = recordName("7");
    plant(stale.c_str(), 40);
    const Ptr<SharedMemory> block = createRecord(stale);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->getSize(), int32_t(TrackingMappingWithHistorySize));
    const std::vector<uint8_t> zeros(TrackingMappingWithHistorySize, 0);
    EXPECT_EQ(std::memcmp(block->getData(), zeros.data(), zeros.size()), 0);
    struct stat status;
    ASSERT_EQ(stat(pathOf(stale.c_str()).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0660u);

    // A name held by something that is not a record of ours stays refused.
    const String blocked = recordName("8");
    plantFolder(blocked.c_str());
    EXPECT_FALSE(createRecord(blocked));
    EXPECT_TRUE(exists(blocked.c_str()));
}

} // namespace
} // namespace LVR::Service
