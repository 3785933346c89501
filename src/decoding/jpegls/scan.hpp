// JPEG-LS scan decoding: the entropy-coded data of one scan into 16-bit samples.
//
// The codestream decoder (jpegls/frame.hpp) parses the markers and calls one of the two
// scan decoders per scan. Both are pure: each call builds its contexts, lines and bit
// reader, decodes, checks the end of the data and returns the samples. Failures throw
// jpegls::Error (jpegls/error.hpp) with their text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace jpegls {

// The preset coding parameters of a scan (LSE id 1). In the marker walk's state 0 means
// "not given, use the default"; a scan's preset is complete and checked.
struct JpegLsPreset {
    uint16_t maxval = 0;
    uint16_t t1 = 0;
    uint16_t t2 = 0;
    uint16_t t3 = 0;
    uint16_t reset = 0;
    bool operator==(const JpegLsPreset&) const = default;
};

// What the codestream decoder hands to a scan decoder.
struct JpegLsScanParams {
    uint64_t width = 0;            // samples per line
    uint64_t height = 0;           // lines
    uint64_t component_count = 1;  // components in the scan (1 … 3)
    uint16_t maxval = 0;           // always the preset's MAXVAL
    uint16_t near = 0;             // 0: lossless
    JpegLsPreset preset;
    uint8_t interleave_mode = 0;   // 0 none, 1 line, 2 sample
};

// One component of a line-interleaved scan.
struct JpegLsLinePlane {
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t lines_per_row = 1;  // the vertical sampling factor V
};

// The size of one frame component: ⌈X·H/Hmax⌉ × ⌈Y·V/Vmax⌉, with its sampling factors.
struct JpegLsComponentPlan {
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t h = 1;
    uint64_t v = 1;
    bool operator==(const JpegLsComponentPlan&) const = default;
};

// --- Scan decoders ---------------------------------------------------------------------

// A scan of one component (mode 0) or of one to three sample-interleaved components
// (mode 2); mode 1 is decoded as line-interleaved planes of (width, height, 1) and
// interleaved. Returns width × height × component count samples, the components of one
// position adjacent. restart_interval 0: no restart markers. The last unread_tail bytes
// of the scan may stay unread when its last bit comes before them (the codestream ends
// there without EOI, in what may be a cut marker and an item's padding).
std::vector<uint16_t> decode_scan(const JpegLsScanParams& params, std::span<const uint8_t> scan,
                                  uint32_t restart_interval, size_t unread_tail = 0);

// A line-interleaved scan: one plane per line plane, width × height samples each.
// The restart interval counts interleaving rows.
std::vector<std::vector<uint16_t>> decode_line_interleaved_scan(const JpegLsScanParams& params,
                                                                std::span<const JpegLsLinePlane> planes,
                                                                std::span<const uint8_t> scan,
                                                                uint32_t restart_interval, size_t unread_tail = 0);

// The scans whose entropy decoding began on the calling thread, so that a test can see a
// frame decoded once whatever its verdict.
uint64_t scans_begun_on_this_thread();

// The line planes of a component plan: width, height and V of each component, in order.
std::vector<JpegLsLinePlane> allocate_line_planes(std::span<const JpegLsComponentPlan> plans);

// Splits interleaved samples into count planes: plane c takes samples c, c + n, c + 2n …
std::vector<std::vector<uint16_t>> scatter_interleaved(std::span<const uint16_t> samples, size_t count);

// --- SOS component list (the Ns two-byte entries of an SOS segment) -------------------

std::vector<uint8_t> sos_component_ids(std::span<const uint8_t> entries);
bool has_duplicate_component_id(std::span<const uint8_t> entries);
bool uses_mapping_table(std::span<const uint8_t> entries);

// --- Building blocks ---------------------------------------------------------------------

// The scan's bytes cut at its restart markers (marker and fill bytes excluded), checked
// against the restart interval and the number of lines (or interleaving rows) it covers.
std::vector<std::span<const uint8_t>> split_restart_segments(std::span<const uint8_t> scan,
                                                             uint32_t restart_interval, uint64_t line_count);

// The context statistics of the regular mode (A, B, C, N).
struct JpegLsContext {
    int32_t a = 0;
    int32_t b = 0;
    int32_t c = 0;
    int32_t n = 1;
};

// Updates a context with a regular-mode error (before its sign is applied): error
// statistics, halving at RESET and bias correction. A and B saturate at the 32-bit bounds.
void update_context(JpegLsContext& context, int32_t error, int32_t near, int32_t reset);

// Smallest k with N·2^k ≥ A, at most 16.
int golomb_parameter(int32_t n, int64_t a);

}  // namespace jpegls
