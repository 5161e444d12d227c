#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "render_fixture.h"

// Counts the allocations of the calling thread, to show that pushFrame allocates nothing once the
// queue has held as many frames as it holds now.
namespace {

thread_local int64_t t_allocations = 0;

void* allocate(std::size_t size) {
    ++t_allocations;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++t_allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    ++t_allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}

namespace quarn::test {
namespace {

using AllocationTest = RenderTest;

TEST_F(AllocationTest, PushFrameAllocatesNothingOnceTheQueueHasGrown) {
    // A full device: the task sleeps and takes nothing off the queue until the test plays.
    script().setPadding(4410);
    startPlaying();
    std::vector<CTestFrame*> frames;
    for (int i = 0; i < 6; ++i) {
        frames.push_back(&makeFrame(1000));
    }

    const int64_t beforeFirst = t_allocations;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(render->pushFrame(frames[i]), 0);
    }
    const int64_t firstPushes = t_allocations - beforeFirst;

    // The device plays out; the task writes the three frames and pops them.
    script().setPadding(0);
    ASSERT_TRUE(script().waitUntil([&](const std::vector<EngineCall>& calls) {
        int writes = 0;
        for (const EngineCall& call : calls) {
            writes += call.op == EngineOp::Write ? 1 : 0;
        }
        return writes >= 3;
    }));
    ASSERT_TRUE(listener->waitForDataNeeded(listener->dataNeeded() + 1));  // all consumed

    const int64_t beforeSecond = t_allocations;
    for (int i = 3; i < 6; ++i) {
        ASSERT_EQ(render->pushFrame(frames[i]), 0);
    }
    const int64_t secondPushes = t_allocations - beforeSecond;

    EXPECT_EQ(firstPushes, 3);  // one node each: the counter sees the queue's allocations
    EXPECT_EQ(secondPushes, 0);
    render->setPlaying(false);
    EXPECT_EQ(render->close(), 0);
}

}  // namespace
}  // namespace quarn::test
