// The memory of decoded frames and volumes: blocks handed back are reused, the idle
// memory stays bounded, and the pixel buffers behave as the plain vectors they replace.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/big_buffer.hpp"
#include "common/worker.hpp"
#include "decoding/frame.hpp"

extern char** environ;

namespace {

TEST(frame_memory, a_released_block_serves_the_next_request_of_its_size) {
    big_buffer::trim();
    const size_t frame = size_t{512} * 512 * sizeof(float);
    void* first = big_buffer::allocate(frame);
    static_cast<char*>(first)[frame - 1] = 1;  // the whole block is there
    big_buffer::release(first, frame);
    EXPECT_GE(big_buffer::idle_bytes(), frame);
    void* second = big_buffer::allocate(frame - 100);  // nearly the same size: same class
    EXPECT_EQ(second, first) << "warm pages, not fresh ones";
    void* other = big_buffer::allocate(4 * frame);
    EXPECT_NE(other, first);
    big_buffer::release(second, frame - 100);
    big_buffer::release(other, 4 * frame);
    big_buffer::trim();
    EXPECT_EQ(big_buffer::idle_bytes(), 0u);

    // Small blocks come from the ordinary heap and are never kept.
    void* small = big_buffer::allocate(1000);
    big_buffer::release(small, 1000);
    EXPECT_EQ(big_buffer::idle_bytes(), 0u);
}

// Frames below 4 MiB share chunks on 2 MiB pages: each block whole and apart from the
// others, and the chunk's spare blocks dropped at once where the bound has no room.
TEST(frame_memory, smaller_blocks_are_cut_from_shared_chunks) {
    big_buffer::trim();
    const size_t frame = size_t{512} * 512 * sizeof(float);
    std::vector<char*> blocks;
    for (int i = 0; i < 10; ++i) blocks.push_back(static_cast<char*>(big_buffer::allocate(frame)));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[0]) % (size_t{2} << 20), 0u) << "a chunk starts on a huge page";
    for (size_t i = 0; i < blocks.size(); ++i) std::memset(blocks[i], int(i), frame);
    std::sort(blocks.begin(), blocks.end());
    for (size_t i = 1; i < blocks.size(); ++i) EXPECT_GE(blocks[i] - blocks[i - 1], ptrdiff_t(frame));
    for (char* b : blocks) big_buffer::release(b, frame);
    EXPECT_GE(big_buffer::idle_bytes(), blocks.size() * frame);
    big_buffer::trim();

    big_buffer::set_idle_limit(frame / 2);
    char* alone = static_cast<char*>(big_buffer::allocate(frame));
    EXPECT_EQ(big_buffer::idle_bytes(), 0u) << "no room for the spare blocks";
    std::memset(alone, 7, frame);
    big_buffer::release(alone, frame);
    EXPECT_EQ(big_buffer::idle_bytes(), 0u);
    big_buffer::set_idle_limit(SIZE_MAX);
}

TEST(frame_memory, idle_blocks_never_exceed_their_bound) {
    big_buffer::trim();
    const size_t block = size_t{24} << 20;  // a mammogram-sized frame
    std::vector<void*> held;
    for (size_t i = 0; i < big_buffer::kIdleLimit / block + 4; ++i) held.push_back(big_buffer::allocate(block));
    for (void* p : held) big_buffer::release(p, block);
    EXPECT_LE(big_buffer::idle_bytes(), big_buffer::kIdleLimit);
    EXPECT_GT(big_buffer::idle_bytes(), big_buffer::kIdleLimit - 2 * block);
    big_buffer::trim();
}

// A small frame cache budget lowers the bound: what is idle beyond it goes at once, and a
// block larger than the bound is never kept.
TEST(frame_memory, a_lowered_bound_unmaps_what_lies_beyond_it) {
    big_buffer::trim();
    const size_t block = size_t{16} << 20;  // a 2048² frame of floats
    std::vector<void*> held;
    for (int i = 0; i < 8; ++i) held.push_back(big_buffer::allocate(block));
    for (void* p : held) big_buffer::release(p, block);
    ASSERT_EQ(big_buffer::idle_bytes(), 8 * block);

    big_buffer::set_idle_limit(size_t{40} << 20);
    EXPECT_EQ(big_buffer::idle_limit(), size_t{40} << 20);
    EXPECT_EQ(big_buffer::idle_bytes(), 2 * block);
    void* large = big_buffer::allocate(size_t{48} << 20);
    big_buffer::release(large, size_t{48} << 20);
    EXPECT_EQ(big_buffer::idle_bytes(), 2 * block) << "a block beyond the bound is unmapped";
    void* more = big_buffer::allocate(4 * block);
    void* reused = big_buffer::allocate(block);
    big_buffer::release(more, 4 * block);
    big_buffer::release(reused, block);
    EXPECT_LE(big_buffer::idle_bytes(), size_t{40} << 20);

    big_buffer::set_idle_limit(SIZE_MAX);
    EXPECT_EQ(big_buffer::idle_limit(), big_buffer::kIdleLimit) << "never above the default";
    big_buffer::trim();
}

TEST(frame_memory, blocks_made_with_pooling_off_go_back_to_the_heap) {
    big_buffer::trim();
    big_buffer::set_pooling(false);
    void* plain = big_buffer::allocate(size_t{2} << 20);
    big_buffer::set_pooling(true);
    big_buffer::release(plain, size_t{2} << 20);  // freed, not kept
    EXPECT_EQ(big_buffer::idle_bytes(), 0u);
}

TEST(frame_memory, pixel_vectors_convert_and_compare_like_plain_vectors) {
    const std::vector<float> plain{1.5f, -2, 3};
    const decode::GreyPixels grey{plain};
    EXPECT_EQ(grey.samples, plain);
    const std::vector<float> back = grey.samples;
    EXPECT_EQ(back, plain);
    decode::PixelVector<float> filled(5, 7.0f);
    EXPECT_EQ(filled, std::vector<float>(5, 7.0f));
    filled.assign(300000, 2.0f);  // a pooled block
    EXPECT_EQ(filled.back(), 2.0f);
}

TEST(frame_memory, pool_is_safe_for_concurrent_use) {
    worker::side_by_side("pool", 4, [](size_t t) {
        for (size_t i = 0; i < 200; ++i) {
            const size_t bytes = (size_t{256} << 10) * (1 + (i + t) % 5);
            auto* p = static_cast<unsigned char*>(big_buffer::allocate(bytes));
            p[0] = p[bytes - 1] = static_cast<unsigned char>(i);
            big_buffer::release(p, bytes);
        }
    });
    EXPECT_LE(big_buffer::idle_bytes(), big_buffer::kIdleLimit);
}

// In a fresh process (this test run again), as it changes how the whole process allocates
// and needs a heap that nothing has grown yet: afterwards the heap has a region of the
// reserve's size advised to use huge pages.
TEST(frame_memory, main_heap_reserve_is_advised_to_use_huge_pages) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator has no heap of its own to advise";
#endif
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled"))
        GTEST_SKIP() << "this kernel has no transparent huge pages";
    if (std::getenv("BREVALT_ADVISE_HEAP_CHILD")) {
        constexpr size_t kReserve = size_t{16} << 20;
        big_buffer::advise_main_heap(kReserve);
        std::ifstream maps("/proc/self/smaps");
        std::string line;
        unsigned long begin = 0, end = 0;
        bool found = false;
        while (std::getline(maps, line)) {
            // Only a mapping's first line holds its range (the keys of the others can read
            // as hexadecimal digits too).
            unsigned long from = 0, to = 0;
            if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2) {
                begin = from, end = to;
                continue;
            }
            if (line.starts_with("VmFlags:") && line.find(" hg") != std::string::npos && end - begin >= kReserve - 4096)
                found = true;
        }
        _exit(found ? 0 : 1);
    }
    const std::string filter = "--gtest_filter=frame_memory.main_heap_reserve_is_advised_to_use_huge_pages";
    char* const argv[] = {const_cast<char*>("brevalt_tests"), const_cast<char*>(filter.c_str()), nullptr};
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    std::string marker = "BREVALT_ADVISE_HEAP_CHILD=1";
    env.push_back(marker.data());
    env.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, env.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "no advised region of the reserve's size";
}

}  // namespace
