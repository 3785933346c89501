// Raw deflate streams inflated through zlib.
#include "decoding/codecs/deflate.hpp"

#include <algorithm>
#include <array>
#include <climits>

#include <zlib.h>

#include "decoding/codecs/codec_texts.hpp"

namespace codecs {

namespace {

// Deflate expands up to about a thousand times, so the limit says little about what the
// data holds: the output is asked for a piece at a time.
constexpr size_t kPiece = size_t{1} << 20;

// How feeding input to the inflater ended.
enum class Poured { Ended, BeyondLimit, InputUsed, Corrupt };

struct Run {
    std::string error;  // zlib's text for corrupt data
    size_t produced = 0;
    bool ended = false;
};

// zlib over raw deflate data: room(produced) is where the next output goes, given the bytes
// produced so far (empty once no more is wanted), and landed(n) says how much of it was
// filled. The input running out ends it, with what it gave.
//
// Whether the stream ends is part of the answer: output past the limit is only looked at,
// to see whether the stream ends there or holds more. An item of odd length ends in a zero
// byte of padding, which is no part of the stream: such a last byte is held back and
// counted as the stream's only when the stream ends with it, so that its zero bits never
// complete a cut stream's last code.
template <typename Room, typename Landed>
Run run_inflate(std::span<const uint8_t> data, Room&& room, Landed&& landed) {
    Run run;
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        run.error = text_of(Text::InflaterNotCreated);
        return run;
    }
    // A single byte's codes reach a few matches of at most 258 bytes: this takes them in a
    // few calls, each of which uses input or fills it.
    std::array<uint8_t, 1024> beyond;
    size_t produced = 0;
    const auto pour = [&](std::span<const uint8_t> in, bool stop_beyond) {
        z.next_in = const_cast<Bytef*>(in.data());  // zlib only reads its input
        size_t in_left = in.size();
        while (true) {
            std::span<uint8_t> out = room(produced);
            const bool past_limit = out.empty();
            if (past_limit) out = beyond;
            const auto in_chunk = static_cast<uInt>(std::min<size_t>(in_left, UINT_MAX));
            const auto out_chunk = static_cast<uInt>(std::min<size_t>(out.size(), UINT_MAX));
            z.next_out = out.data();
            z.avail_in = in_chunk;
            z.avail_out = out_chunk;
            const int status = inflate(&z, Z_NO_FLUSH);
            in_left -= in_chunk - z.avail_in;
            const size_t n = out_chunk - z.avail_out;
            if (!past_limit) {
                landed(n);
                produced += n;
            } else if (n != 0 && stop_beyond) {
                return Poured::BeyondLimit;
            }
            if (status == Z_STREAM_END) return Poured::Ended;
            if (status == Z_BUF_ERROR) return Poured::InputUsed;  // nothing more without input
            if (status != Z_OK) return Poured::Corrupt;
            if (in_left == 0 && z.avail_out != 0) return Poured::InputUsed;  // all it holds is out
        }
    };
    const bool padded = data.size() % 2 == 0 && !data.empty() && data.back() == 0;
    Poured poured = pour(padded ? data.first(data.size() - 1) : data, true);
    if (poured == Poured::InputUsed && padded) {
        const size_t before = produced;
        if (pour(data.last(1), false) == Poured::Ended) poured = Poured::Ended;
        else produced = before;
    }
    if (poured == Poured::Corrupt) run.error = z.msg != nullptr ? z.msg : text_of(Text::CorruptDeflateData);
    run.produced = produced;
    run.ended = poured == Poured::Ended || poured == Poured::BeyondLimit;
    inflateEnd(&z);
    return run;
}

}  // namespace

std::variant<Inflated, std::string> inflate_raw(std::span<const uint8_t> data, size_t limit) {
    // The output grows by pieces in memory reserved once (untouched until written).
    Inflated out;
    out.bytes.reserve(std::min(limit, inflated_bound(data.size())));
    size_t start = 0;
    Run run = run_inflate(
        data,
        [&](size_t produced) {
            start = produced;
            if (produced >= limit) return std::span<uint8_t>{};
            out.bytes.resize(std::min(limit, produced + kPiece));
            return std::span<uint8_t>(out.bytes).subspan(produced);
        },
        [&](size_t n) { out.bytes.resize(start + n); });
    if (!run.error.empty()) return std::move(run.error);
    out.bytes.resize(run.produced);
    out.ended = run.ended;
    return out;
}

std::variant<InflatedCount, std::string> inflate_raw_pieces(std::span<const uint8_t> data, size_t limit,
                                                            const InflatedPiece& sink) {
    std::vector<uint8_t> buffer(std::min(limit, kPiece));
    size_t start = 0;
    Run run = run_inflate(
        data,
        [&](size_t produced) {
            start = produced;
            return std::span<uint8_t>(buffer).first(std::min(buffer.size(), limit - std::min(limit, produced)));
        },
        [&](size_t n) {
            if (n != 0) sink(start, std::span<const uint8_t>(buffer).first(n));
        });
    if (!run.error.empty()) return std::move(run.error);
    return InflatedCount{run.produced, run.ended};
}

}  // namespace codecs
