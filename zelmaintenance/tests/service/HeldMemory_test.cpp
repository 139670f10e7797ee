#include "zelmaintenance/service/HeldMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace zelmaintenance {
namespace {

// Blocks below and above the size the C library maps on its own.
class HeldMemoryTest : public ::testing::TestWithParam<size_t> {};

TEST_P(HeldMemoryTest, CountsWhatIsAllocatedUntilItIsFreed) {
    const size_t block = GetParam();
    const size_t total = 32u << 20;
    const unsigned long long before = AllocatedBytes();
    std::vector<std::unique_ptr<char[]>> blocks;
    for (size_t n = 0; n < total / block; ++n) {
        blocks.emplace_back(new char[block]);
        std::memset(blocks.back().get(), 1, block);
    }
    EXPECT_GE(AllocatedBytes(), before + total);
    blocks.clear();
    // Freed is freed, whatever the allocator keeps for later.
    EXPECT_LT(AllocatedBytes(), before + (1u << 20));
}

INSTANTIATE_TEST_SUITE_P(Blocks, HeldMemoryTest, ::testing::Values(size_t{12} << 10, size_t{1} << 20));

}  // namespace
}  // namespace zelmaintenance
