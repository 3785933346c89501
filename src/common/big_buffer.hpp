// Large buffers that reuse memory: a block handed back is kept (up to a bound) for the
// next request of its size class, so that decoding and volume builds write to pages
// that are already there instead of touching fresh ones, each of which the kernel must
// fault in and zero. New blocks are asked for in 2 MiB pages: from 4 MiB on each has its
// own mapping, smaller ones are cut from shared chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace big_buffer {

// Blocks below this size come from the ordinary heap, which already reuses them.
inline constexpr size_t kPooledFrom = size_t{256} << 10;
// Blocks from this size on have a mapping of their own; smaller ones are cut from shared
// chunks. Both are advised to use huge pages.
inline constexpr size_t kHugeFrom = size_t{4} << 20;
// The most bytes kept in idle blocks unless set_idle_limit says less; blocks handed back
// beyond the bound are unmapped, the least recently kept first.
inline constexpr size_t kIdleLimit = size_t{256} << 20;

// A block of at least `bytes` whose contents are unspecified; throws std::bad_alloc.
void* allocate(size_t bytes);
// Hands back a block from allocate with the same byte count. Thread-safe, like allocate.
void release(void* block, size_t bytes) noexcept;

// For benchmarks that time the plain way beside this one: off, new blocks come from the
// ordinary heap and go back to it, as plain vectors did. Blocks keep the way they came
// whatever the switch says when they are handed back.
void set_pooling(bool on) noexcept;

// Puts the main thread's heap on huge pages, as far as the system allows: the heap is
// grown by `reserve` bytes at once (kept, never trimmed below) and that room is advised to
// use 2 MiB pages. The window's textures, the renderer's buffers and the toolkit's lists
// come from there; on these machines each fresh 4 KiB page costs tens of microseconds, a
// 2 MiB page about as much as a dozen of them. Call first thing in main, before any
// thread starts.
void advise_main_heap(size_t reserve) noexcept;

// The bound of the idle bytes, at most kIdleLimit; idle blocks beyond a lowered bound are
// unmapped at once. The program lowers it to a smaller frame cache budget: memory kept
// for reuse is frame memory too, and would otherwise stay beside a budget the user chose
// small.
void set_idle_limit(size_t bytes) noexcept;
size_t idle_limit() noexcept;

// Unmaps every idle block (tests and benchmarks that want the first-use cost).
void trim() noexcept;
// Bytes kept in idle blocks now.
size_t idle_bytes() noexcept;

// A std::allocator replacement for big arrays of plain values: blocks from allocate, and
// elements left default-initialised by resize(n), so that a buffer that is about to be
// overwritten is not filled with zeros first. resize(n, value) and assign fill as usual.
template <typename T>
struct Allocator {
    using value_type = T;
    Allocator() = default;
    template <typename U>
    Allocator(const Allocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(big_buffer::allocate(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { big_buffer::release(p, n * sizeof(T)); }

    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
    }

    template <typename U>
    bool operator==(const Allocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace big_buffer
