#include "core/heaptuning.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

using namespace core;

namespace {

// Touched all through, as a message buffer is, so that its pages are really there.
char* filledBlock(size_t size) {
    char* block = static_cast<char*>(std::malloc(size));
    if (block)
        std::memset(block, 'x', size);
    return block;
}

}  // namespace

// A buffer the size of a large text part comes from the heap and, freed, stays there for the
// next message; one over the bound is mapped on its own and handed back, so a huge attachment
// does not hold the heap.
TEST(HeapTuning, LargeMessageBuffersStayInTheHeapUpToTheBound) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator stands in for the C heap";
#endif
    ASSERT_TRUE(keepHeapForLargeMessages());
    const size_t large = 4u << 20;
    const struct mallinfo2 before = mallinfo2();
    for (int round = 0; round < 3; ++round) {
        char* block = filledBlock(large);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(mallinfo2().hblks, before.hblks) << "round " << round << ": mapped on its own";
        std::free(block);
        EXPECT_GE(mallinfo2().arena, before.arena + large) << "round " << round << ": handed back";
    }

    char* huge = filledBlock(kLargeMessageBlock + (1u << 20));
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(mallinfo2().hblks, before.hblks + 1);
    std::free(huge);
    EXPECT_EQ(mallinfo2().hblks, before.hblks);
}
