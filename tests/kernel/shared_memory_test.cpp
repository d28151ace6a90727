/*
 * Opens named shared memory through SharedMemoryFactory and checks the outcome from outside, by
 * looking up the same name with shm_open and fstat. Names from uniqueName contain the process id
 * and are remembered, so TearDown can unlink whatever a test leaves. The block that creates an
 * object also removes its name when it goes, which is why tests keep the creator's Ptr in scope
 * while they open further views. The allocation test relies on the counting allocator that the
 * runtime fixture provides.
 */
#include "kernel/shared_memory.h"

#include "support/runtime_fixture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace LVR {
namespace {

class SharedMemoryTest : public LVR::Test::RuntimeTest {
protected:
    // The test's own Ptr variables are gone by now, so a name may no longer exist; shm_unlink then
    // just fails and its result is ignored.
    void TearDown() override
    {
        for (const std::string& name : created)
            shm_unlink(("/" + name).c_str());
        LVR::Test::RuntimeTest::TearDown();
    }

    // A name no other test process uses; removed again at the end.
    std::string uniqueName(const char* tag)
    {
        // With process id 1234 and tag "small" this gives lvr_test_1234_small. The leading slash
        // is added only for the system calls; the factory gets the name without it. An object left
        // under the same id by an earlier process is unlinked first.
        std::string name = "lvr_test_" + std::to_string(getpid()) + "_" + tag;
        shm_unlink(("/" + name).c_str());
        created.push_back(name);
        return name;
    }

    // The settings hold a pointer into name, which stays valid for the call. Access 1 asks for a
    // writable view, 0 for a read-only one.
    static Ptr<SharedMemory> open(const std::string& name, int32_t size, int32_t mode, int32_t sharing = 1,
                                  int32_t access = 1)
    {
        SharedMemorySettings s;
        s.name = name.c_str();
        s.size = size;
        s.openMode = mode;
        s.sharing = sharing;
        s.access = access;
        return SharedMemoryFactory::instance()->open(s);
    }

    // Mode bits and size of the object behind a name; false if there is none.
    static bool objectStatus(const std::string& name, struct stat& status)
    {
        // Without O_CREAT the lookup cannot create the object it is asked about.
        const int fd = shm_open(("/" + name).c_str(), O_RDONLY, 0);
        if (fd < 0)
            return false;
        const bool ok = fstat(fd, &status) == 0;
        close(fd);
        return ok;
    }

    static bool exists(const std::string& name)
    {
        struct stat status;
        return objectStatus(name, status);
    }

    std::vector<std::string> created;
};

TEST_F(SharedMemoryTest, RefusesBadNamesAndSizesWithoutCreatingAnything)
{
    const std::string good = uniqueName("bad_input");
    const std::string tooLong = std::string(SharedMemoryFactory::MaxNameLength + 1, 'n');
    const std::string withSlash = good + "/x";
    // Each case has one fault: the bad sizes come with a good name and the bad names with size 64.
    struct Case {
        const char* what;
        const char* name;
        int32_t size;
    } cases[] = {
        {"missing name", nullptr, 64},
        {"empty name", "", 64},
        {"name with a slash", withSlash.c_str(), 64},
        {"name over 200 bytes", tooLong.c_str(), 64},
        {"size 0", good.c_str(), 0},
        {"negative size", good.c_str(), -4096},
    };
    for (const Case& c : cases) {
        for (int32_t mode : {SharedMemory_CreateOnly, SharedMemory_OpenOnly, SharedMemory_OpenOrCreate}) {
            SharedMemorySettings s;
            s.name = c.name;
            s.size = c.size;
            s.openMode = mode;
            EXPECT_FALSE(SharedMemoryFactory::instance()->open(s)) << c.what << ", mode " << mode;
        }
    }
    EXPECT_FALSE(exists(good));
    // At 201 bytes the name is within the usual Linux limit of 255, so the refusal comes from the
    // factory's own limit.
    EXPECT_FALSE(exists(tooLong));
}

TEST_F(SharedMemoryTest, NameOfExactly200BytesIsAccepted)
{
    std::string name = uniqueName("x");
    // Padding changes the name that uniqueName recorded, so the final 200 byte name is added for
    // removal as well.
    name.resize(SharedMemoryFactory::MaxNameLength, 'l');
    created.push_back(name);
    Ptr<SharedMemory> block = open(name, 16, SharedMemory_CreateOnly);
    ASSERT_TRUE(block);
    EXPECT_TRUE(exists(name));
}

TEST_F(SharedMemoryTest, OpenOnlyOfAnUnknownNameReturnsNone)
{
    const std::string name = uniqueName("absent");
    EXPECT_FALSE(open(name, 1184, SharedMemory_OpenOnly));
    EXPECT_FALSE(exists(name));
}

TEST_F(SharedMemoryTest, CreateOnlyNeverAttachesToAnExistingName)
{
    const std::string name = uniqueName("create_twice");
    Ptr<SharedMemory> first = open(name, 1184, SharedMemory_CreateOnly);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getSize(), 1184);
    ASSERT_NE(first->getData(), nullptr);
    static_cast<char*>(first->getData())[0] = 42;

    EXPECT_FALSE(open(name, 1184, SharedMemory_CreateOnly));
    // The failed create left the first block alone.
    EXPECT_EQ(static_cast<char*>(first->getData())[0], 42);
    struct stat status;
    ASSERT_TRUE(objectStatus(name, status));
    EXPECT_EQ(status.st_size, 1184);
}

TEST_F(SharedMemoryTest, OpenOrCreateCreatesThenOpensTheSameMemory)
{
    const std::string name = uniqueName("open_or_create");
    Ptr<SharedMemory> creator = open(name, 4096, SharedMemory_OpenOrCreate);
    ASSERT_TRUE(creator);
    Ptr<SharedMemory> opener = open(name, 4096, SharedMemory_OpenOrCreate);
    ASSERT_TRUE(opener);
    EXPECT_NE(creator->getData(), opener->getData()) << "two views of one object";

    std::memcpy(static_cast<char*>(creator->getData()) + 4000, "tracking", 9);
    EXPECT_STREQ(static_cast<const char*>(opener->getData()) + 4000, "tracking");

    // The creator removes the name when its block goes; the opener's view
    // stays valid and shared with nobody new.
    creator = Ptr<SharedMemory>();
    EXPECT_FALSE(exists(name));
    EXPECT_STREQ(static_cast<const char*>(opener->getData()) + 4000, "tracking");
    EXPECT_FALSE(open(name, 4096, SharedMemory_OpenOnly));
}

TEST_F(SharedMemoryTest, OpenerDoesNotRemoveTheName)
{
    const std::string name = uniqueName("opener_keeps");
    Ptr<SharedMemory> creator = open(name, 64, SharedMemory_CreateOnly);
    ASSERT_TRUE(creator);
    {
        Ptr<SharedMemory> opener = open(name, 64, SharedMemory_OpenOnly);
        ASSERT_TRUE(opener);
    }
    EXPECT_TRUE(exists(name));
    EXPECT_TRUE(open(name, 64, SharedMemory_OpenOnly));
}

TEST_F(SharedMemoryTest, ObjectSmallerThanAskedIsNotMappedAndNothingIsCreated)
{
    const std::string name = uniqueName("small");
    Ptr<SharedMemory> small = open(name, 64, SharedMemory_CreateOnly);
    ASSERT_TRUE(small);

    EXPECT_FALSE(open(name, 1184, SharedMemory_OpenOnly));
    // The name exists, so this mode tries to open it and must fail on the size instead of creating
    // a larger object.
    EXPECT_FALSE(open(name, 1184, SharedMemory_OpenOrCreate));
    struct stat status;
    ASSERT_TRUE(objectStatus(name, status));
    EXPECT_EQ(status.st_size, 64) << "the existing object was not resized";
    // A view that fits is fine.
    EXPECT_TRUE(open(name, 32, SharedMemory_OpenOnly));
}

TEST_F(SharedMemoryTest, PermissionBitsFollowSharingWhateverTheUmask)
{
    // This umask would turn 0660 into 0600 at creation, so the expected bits show that it does not
    // decide them. It applies to the whole process and is put back before an ASSERT can leave the
    // test.
    const mode_t oldMask = umask(0077);
    const std::string shared = uniqueName("sharing1");
    const std::string readOnly = uniqueName("sharing0");
    Ptr<SharedMemory> a = open(shared, 64, SharedMemory_CreateOnly, 1);
    Ptr<SharedMemory> b = open(readOnly, 64, SharedMemory_CreateOnly, 7);
    umask(oldMask);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    struct stat status;
    ASSERT_TRUE(objectStatus(shared, status));
    EXPECT_EQ(status.st_mode & 0777, 0660u);
    ASSERT_TRUE(objectStatus(readOnly, status));
    EXPECT_EQ(status.st_mode & 0777, 0640u);
}

TEST_F(SharedMemoryTest, FailedAllocationUndoesTheMappingAndTheName)
{
    const std::string name = uniqueName("no_memory");
    // Getting the factory first keeps its own set-up out of the allocations counted below.
    ASSERT_NE(SharedMemoryFactory::instance(), nullptr);
    // The mapping record, the creator's copy of the name, the block object.
    for (long failing = 0; failing < 3; ++failing) {
        // The limit is compared with a running total, so it starts from the count so far: with 40
        // allocations made and failing at 1, it is 41, and the second new one fails.
        allocator.failAfter = allocator.allocations.load() + failing;
        const long live = allocator.live.load();
        EXPECT_FALSE(open(name, 64, SharedMemory_OpenOrCreate)) << "allocation " << failing;
        allocator.failAfter = -1;
        EXPECT_FALSE(exists(name)) << "allocation " << failing;
        EXPECT_EQ(allocator.live.load(), live) << "allocation " << failing;
    }
    EXPECT_TRUE(open(name, 64, SharedMemory_OpenOrCreate));
}

TEST_F(SharedMemoryTest, ReadOnlyAccessSeesTheWritersData)
{
    const std::string name = uniqueName("read_only");
    Ptr<SharedMemory> writer = open(name, 128, SharedMemory_CreateOnly);
    ASSERT_TRUE(writer);
    Ptr<SharedMemory> reader = open(name, 128, SharedMemory_OpenOnly, 1, 0);
    ASSERT_TRUE(reader);
    // Written after the reader was opened, so a copy taken at opening would not pass.
    static_cast<int32_t*>(writer->getData())[5] = 0x5eed;
    EXPECT_EQ(static_cast<const int32_t*>(reader->getData())[5], 0x5eed);
}

// Another user who shares the owner's group may write a block created with
// sharing 1 and only read one created with any other sharing value.
TEST_F(SharedMemoryTest, AnotherUserOfTheGroupWritesOnlyWithSharingOne)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const std::string writable = uniqueName("other_rw");
    const std::string readable = uniqueName("other_ro");
    Ptr<SharedMemory> a = open(writable, 64, SharedMemory_CreateOnly, 1);
    Ptr<SharedMemory> b = open(readable, 64, SharedMemory_CreateOnly, 0);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child reports by exit status, since a gtest failure recorded in it would not reach the
    // parent. The group is set before the user because a process that has given up root may no
    // longer change it.
    if (child == 0) {
        // Same group, different user, not the owner.
        if (setgid(getegid()) != 0 || setuid(65534) != 0)
            _exit(100);
        // Each open that succeeds sets its own bit; the expected 1 | 4 is 5. The values stay below
        // 8, so 100 can mark a failed change of user.
        int result = 0;
        if (open(writable, 64, SharedMemory_OpenOnly, 1, 1))
            result |= 1;
        if (open(readable, 64, SharedMemory_OpenOnly, 1, 1))
            result |= 2;
        if (open(readable, 64, SharedMemory_OpenOnly, 1, 0))
            result |= 4;
        // _exit skips destructors, so the child does not tear down its copies of the blocks and
        // the fixture.
        _exit(result);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 100) << "could not change user";
    EXPECT_EQ(WEXITSTATUS(status), 1 | 4) << "bit 1: read-write with sharing 1; bit 2: read-write with "
                                             "other sharing (must fail); bit 4: read-only with other sharing";
}

} // namespace
} // namespace LVR
