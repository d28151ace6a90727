/*
 * Checks how aligned blocks are laid out, released and refused, and that containers, strings and
 * counted objects take their memory from the installed allocator. The layout test uses a fixed
 * block whose addresses are known, while the fixture tests compare the allocation counters of the
 * runtime's allocator before and after. The last test uses no fixture, because it needs a state
 * where no allocator is installed.
 */
#include "kernel/allocator.h"
#include "kernel/ref_count.h"
#include "kernel/string.h"
#include "support/runtime_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace LVR;

// Hands out one fixed, 64-byte-aligned block, so the aligned layout is known.
class FixedBlockAllocator : public Allocator {
public:
    void* allocate(size_t size) override
    {
        // Records the raw request, which includes the padding that allocateAligned adds.
        lastSize = size;
        return block;
    }
    void* reallocate(void*, size_t) override { return nullptr; }
    void deallocate(void* p) override { freed = p; }

    alignas(64) unsigned char block[512];
    size_t lastSize = 0;
    void* freed = nullptr;
};

TEST(Allocator, AlignedBlockOfAnAlreadyAlignedStartSkipsAWholeAlignment)
{
    FixedBlockAllocator a;
    void* p = a.allocateAligned(100, 16);
    EXPECT_EQ(p, a.block + 16);
    // 100 bytes plus the alignment of 16. The start is already aligned, yet the result moves on by
    // 16, leaving room in front from which the release finds the start again.
    EXPECT_EQ(a.lastSize, 116u);
    a.deallocateAligned(p);
    EXPECT_EQ(a.freed, a.block);

    void* small = a.allocateAligned(10, 4); // at least 8
    EXPECT_EQ(small, a.block + 8);
    a.deallocateAligned(small);
    EXPECT_EQ(a.freed, a.block);
}

class AlignedAllocation : public LVR::Test::RuntimeTest {};

TEST_F(AlignedAllocation, EveryAlignmentFitsAndReleases)
{
    std::vector<void*> blocks;
    for (size_t alignment : {1, 2, 4, 8, 16, 32, 64, 128, 4096}) {
        for (size_t size : {0, 1, 7, 100, 5000}) {
            void* p = allocator.allocateAligned(size, alignment);
            ASSERT_NE(p, nullptr);
            const size_t expected = alignment < 8 ? 8 : alignment;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % expected, 0u) << alignment;
            std::memset(p, 0xAB, size); // the whole size is usable
            blocks.push_back(p);
        }
    }
    // Nine alignments times five sizes give 45 live blocks; size 0 counts too.
    EXPECT_EQ(allocator.live.load(), long(blocks.size()));
    for (void* p : blocks)
        allocator.deallocateAligned(p);
    EXPECT_EQ(allocator.live.load(), 0);
}

TEST_F(AlignedAllocation, ExhaustedHeapGivesNull)
{
    allocator.failAfter = 0;
    EXPECT_EQ(allocator.allocateAligned(64, 16), nullptr);
    // SIZE_MAX - 4 plus the alignment of 16 would wrap round to 11.
    EXPECT_EQ(allocator.allocateAligned(SIZE_MAX - 4, 16), nullptr);
}

class RuntimeMemory : public LVR::Test::RuntimeTest {};

TEST_F(RuntimeMemory, StandardContainersUseTheInstalledAllocator)
{
    {
        std::vector<int, StdAllocator<int>> values;
        for (int i = 0; i < 1000; ++i)
            values.push_back(i);
        EXPECT_GT(allocator.live.load(), 0);
        EXPECT_EQ(values[999], 999);
    }
    EXPECT_EQ(allocator.live.load(), 0);
}

TEST_F(RuntimeMemory, StringsShareOneBody)
{
    String a("LentisVR_Hello");
    // Taken after the first string, so the copy, the empty string and the assignment below must
    // all add nothing.
    const long afterOne = allocator.allocations.load();
    String b = a;
    String c;
    c = b;
    EXPECT_EQ(allocator.allocations.load(), afterOne) << "copies share the body";
    EXPECT_EQ(c.c_str(), a.c_str());
    EXPECT_EQ(a.size(), 14u);

    String joined = a + "/x";
    EXPECT_STREQ(joined.c_str(), "LentisVR_Hello/x");
    EXPECT_TRUE(String("LENTISVR_authorized").equalsIgnoreCase("LentisVR_Authorized"));
    EXPECT_FALSE(String("LentisVR_Authorize").equalsIgnoreCase("LentisVR_Authorized"));

    String empty;
    EXPECT_STREQ(empty.c_str(), "");
    EXPECT_TRUE(String(nullptr).empty());
    EXPECT_TRUE(empty == "");
    // The explicit length keeps the zero byte in the middle; a plain C string would end after one
    // character.
    String withNul("a\0b", 3);
    EXPECT_EQ(withNul.size(), 3u);
}

TEST_F(RuntimeMemory, CountedObjectIsDeletedWithItsLastReference)
{
    // Static because a local struct cannot use an automatic variable of its function; it is reset
    // below since it keeps its value if the test is repeated.
    static int destroyed;
    destroyed = 0;
    struct Counted : RefCountBase<Counted> {
        ~Counted() override { ++destroyed; }
    };
    auto* object = new Counted;
    EXPECT_EQ(object->refCount(), 1);
    {
        Ptr<Counted> holder(object);
        // The creator holds one reference and holder adds another. The move hands that one over,
        // so leaving the scope drops the count back to 1 and the object survives until release.
        EXPECT_EQ(object->refCount(), 2);
        Ptr<Counted> moved = std::move(holder);
        EXPECT_FALSE(holder);
    }
    EXPECT_EQ(destroyed, 0);
    object->release();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(allocator.live.load(), 0);
}

TEST(RuntimeMemoryOutside, ObjectsCannotBeBuiltBeforeInit)
{
    struct Counted : RefCountBase<Counted> {};
    // A precondition: an allocator left installed by an earlier test would make the two throws
    // below impossible.
    ASSERT_EQ(Allocator::current(), nullptr);
    EXPECT_THROW(new Counted, std::bad_alloc);
    EXPECT_THROW(String("text"), std::bad_alloc);
}

} // namespace
