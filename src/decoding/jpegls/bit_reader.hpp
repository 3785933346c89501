// Bit reading over one restart segment of a JPEG-LS scan.
//
// The reader keeps up to 63 bits in a left-aligned cache and loads whole bytes ahead of
// need: seven at a time with one big-endian load while no 0xFF byte is near, byte by byte
// around a 0xFF (whose following byte carries only 7 data bits). Loading ahead never
// fails: a segment that ends, or a byte after 0xFF with its top bit set, stops the
// loading, and the failure is raised only when a read needs those bits. That keeps the
// failures exactly where a reader taking one bit at a time would meet them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "decoding/jpegls/error.hpp"

namespace jpegls {

class BitReader {
public:
    BitReader() = default;
    explicit BitReader(std::span<const uint8_t> segment) { reset(segment); }

    // Starts reading a new segment: position, current byte, bits left and 0xFF flag all 0.
    void reset(std::span<const uint8_t> segment) {
        begin_ = segment.data();
        pos_ = begin_;
        end_ = begin_ + segment.size();
        cache_ = 0;
        valid_ = 0;
        prev_ff_ = false;
        find_next_ff(pos_);
    }

    // n bits (1 … 32), most significant first; other widths fail with "invalid bit width".
    uint32_t read_bits(int n) {
        if (n < 1 || n > 32) fail(Errc::InvalidBitWidth);
        return take(n);
    }

    bool read_bit() {
        if (valid_ == 0) {
            fill();
            if (valid_ == 0) fail_exhausted();
        }
        const bool bit = (cache_ >> 63) != 0;
        cache_ <<= 1;
        --valid_;
        return bit;
    }

    // Limited-length Golomb code with parameter k (0 … 16), the code's LIMIT and qbpp.
    uint32_t read_golomb(int k, int limit, int qbpp) {
        return read_golomb_prefixed(k, max_unary_zeros(limit, qbpp), qbpp);
    }

    // The longest unary prefix before the escape: LIMIT − qbpp − 1, at least 0.
    static constexpr int max_unary_zeros(int limit, int qbpp) {
        return limit - qbpp - 1 > 0 ? limit - qbpp - 1 : 0;
    }

    // read_golomb with the prefix bound computed by the caller (once per scan).
    [[gnu::always_inline]] uint32_t read_golomb_prefixed(int k, int max_zeros, int qbpp) {
        if (valid_ < 56) fill();
        if (cache_ != 0) {
            // Every bit below the valid ones is 0, so the first 1 lies among the valid bits.
            const int zeros = std::countl_zero(cache_);
            const int length = zeros + 1 + k;
            if (zeros < max_zeros && length <= valid_) {
                const uint64_t rest = cache_ << (zeros + 1);
                const uint32_t value = (static_cast<uint32_t>(zeros) << k) | static_cast<uint32_t>((rest >> (63 - k)) >> 1);
                cache_ <<= length;
                valid_ -= length;
                return value;
            }
        }
        return read_golomb_slow(k, max_zeros, qbpp);
    }

    // n bits (1 … 32) without the width check.
    [[gnu::always_inline]] uint32_t take(int n) {
        if (valid_ < n) {
            fill();
            if (valid_ < n) fail_exhausted();
        }
        const auto value = static_cast<uint32_t>(cache_ >> (64 - n));
        cache_ <<= n;
        valid_ -= n;
        return value;
    }

    // The checks at the end of a segment: a stuffed byte after a fully read 0xFF, zero
    // padding bits, and at most one 0x00 byte left over, not counting the segment's last
    // unread_tail bytes when none of them was read.
    void check_segment_end(size_t unread_tail = 0) const {
        // Give back the bytes that were loaded ahead but not read at all.
        const uint8_t* p = pos_;
        int unread = valid_;
        while (unread > 0) {
            const int bits = (p - 1 > begin_ && p[-2] == 0xFF) ? 7 : 8;
            if (unread < bits) break;
            unread -= bits;
            --p;
        }
        if (unread > 0) {
            // The current byte is partly read; its remaining bits lead the cache.
            if ((cache_ >> (64 - unread)) != 0) fail(Errc::NonZeroPadding);
        } else if (p > begin_ && p[-1] == 0xFF) {
            if (p == end_) fail(Errc::TruncatedScan);
            if (*p & 0x80) fail(Errc::InvalidStuffedBit);
            if (*p & 0x7F) fail(Errc::NonZeroPadding);
            ++p;
        }
        auto left = static_cast<size_t>(end_ - p);
        if (unread_tail > 0 && left >= unread_tail) left -= unread_tail;
        if (left > 1 || (left == 1 && *p != 0)) fail(Errc::TrailingEntropyData);
    }

private:
    void find_next_ff(const uint8_t* from) {
        const void* hit = from < end_ ? std::memchr(from, 0xFF, static_cast<size_t>(end_ - from)) : nullptr;
        next_ff_ = hit ? static_cast<const uint8_t*>(hit) : end_;
    }

    // Brings the cache to at least 56 bits where the segment allows, at most 63.
    [[gnu::always_inline]] void fill() {
        if (!prev_ff_ && end_ - pos_ >= 8) {
            const auto room = static_cast<ptrdiff_t>((63 - valid_) >> 3);
            const ptrdiff_t n = room < next_ff_ - pos_ ? room : next_ff_ - pos_;
            if (n > 0) {
                uint64_t word;
                std::memcpy(&word, pos_, 8);
                if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
                word &= ~uint64_t{0} << (64 - 8 * n);
                cache_ |= word >> valid_;
                valid_ += static_cast<int>(8 * n);
                pos_ += n;
            }
        }
        if (valid_ < 56) fill_bytes();
    }

    void fill_bytes() {
        while (valid_ < 56 && pos_ < end_) {
            const uint8_t byte = *pos_;
            if (prev_ff_) {
                if (byte & 0x80) return;  // reported when these bits are needed
                cache_ |= uint64_t{byte} << (57 - valid_);
                valid_ += 7;
                prev_ff_ = false;
            } else {
                cache_ |= uint64_t{byte} << (56 - valid_);
                valid_ += 8;
                if (byte == 0xFF) {
                    prev_ff_ = true;
                    find_next_ff(pos_ + 1);
                }
            }
            ++pos_;
        }
    }

    // Loading stopped: at the segment's end, or at a byte after 0xFF with its top bit set.
    [[noreturn]] void fail_exhausted() const {
        fail(pos_ < end_ ? Errc::InvalidStuffedBit : Errc::TruncatedScan);
    }

    uint32_t read_golomb_slow(int k, int max_zeros, int qbpp) {
        int zeros = 0;
        for (;;) {
            if (valid_ == 0) {
                fill();
                if (valid_ == 0) fail_exhausted();
            }
            if (cache_ == 0) {
                zeros += valid_;
                if (zeros > max_zeros) fail(Errc::GolombUnaryLimit);
                valid_ = 0;
                continue;
            }
            const int z = std::countl_zero(cache_);
            zeros += z;
            if (zeros > max_zeros) fail(Errc::GolombUnaryLimit);
            cache_ <<= z + 1;
            valid_ -= z + 1;
            break;
        }
        if (zeros < max_zeros) return (static_cast<uint32_t>(zeros) << k) | (k > 0 ? take(k) : 0);
        return take(qbpp) + 1;  // escape: the value follows in qbpp bits
    }

    const uint8_t* begin_ = nullptr;
    const uint8_t* pos_ = nullptr;      // next byte to load
    const uint8_t* end_ = nullptr;
    const uint8_t* next_ff_ = nullptr;  // first 0xFF at or after pos_, else end_
    uint64_t cache_ = 0;                // valid_ bits, left-aligned; the rest are 0
    int valid_ = 0;
    bool prev_ff_ = false;              // the last loaded byte was 0xFF
};

}  // namespace jpegls
