// Test support: a counting allocator and a fixture that runs each test inside
// an initialised runtime and checks that nothing allocated outlives it.
#pragma once

#include "kernel/allocator.h"
#include "kernel/log.h"
#include "kernel/system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace LVR::Test {

class CountingAllocator : public Allocator {
public:
    void* allocate(size_t size) override
    {
        if (failAfter >= 0 && allocations.load() >= failAfter)
            return nullptr;
        void* p = std::malloc(size ? size : 1);
        if (p) {
            ++live;
            ++allocations;
        }
        return p;
    }
    void* reallocate(void* block, size_t newSize) override
    {
        if (!block)
            return allocate(newSize);
        return std::realloc(block, newSize);
    }
    void deallocate(void* block) override
    {
        if (!block)
            return;
        --live;
        std::free(block);
    }

    std::atomic<long> live{0};
    std::atomic<long> allocations{0};
    long failAfter = -1; // fail every allocation after this many; -1 never
};

// Each test runs with the runtime initialised over a counting allocator; at
// the end the runtime is destroyed and no block may remain.
class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override { RuntimeSystem::init(Log::defaultLog(), &allocator); }
    void TearDown() override
    {
        RuntimeSystem::destroy();
        EXPECT_EQ(allocator.live.load(), 0) << "blocks still allocated after RuntimeSystem::destroy";
    }

    CountingAllocator allocator;
};

} // namespace LVR::Test
