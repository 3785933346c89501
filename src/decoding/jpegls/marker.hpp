// JPEG-LS codestream markers: the marker walk, its segments and the preset parameters.
//
// Every function throws jpegls::Error (jpegls/error.hpp) with the failure's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "decoding/jpegls/scan.hpp"

namespace jpegls {

enum class Marker : uint8_t {
    Rst0 = 0xD0,   // restart marker 0; RST1 … RST7 follow in order
    Rst7 = 0xD7,   // restart marker 7, the last of the cycle
    Soi = 0xD8,    // start of image, the codestream's first two bytes
    Eoi = 0xD9,    // end of image; bytes after it are ignored
    Sos = 0xDA,    // start of scan, followed by the entropy-coded data
    Dri = 0xDD,    // define restart interval (2, 3 or 4 bytes)
    App0 = 0xE0,   // first application segment (skipped)
    App8 = 0xE8,   // application segment 8: the "mrfx" colour transform
    App15 = 0xEF,  // last application segment (skipped)
    Sof55 = 0xF7,  // start of frame, JPEG-LS
    Lse = 0xF8,    // JPEG-LS preset parameters
    Com = 0xFE,    // comment (skipped)
};

constexpr uint8_t code(Marker m) { return static_cast<uint8_t>(m); }

// The inverse colour transform an APP8 "mrfx" segment selects.
enum class ColourTransform : uint8_t { None = 0, Hp1 = 1, Hp2 = 2, Hp3 = 3 };

// The state of the marker walk, filled by the marker segments and read at each SOS.
struct JpegLsHeader {
    std::vector<uint8_t> component_ids;                    // Ci of SOF55, in order
    std::vector<std::pair<uint8_t, uint8_t>> sampling;     // (H, V) of each component
    bool frame_seen = false;
    uint16_t lines = 0;          // Y
    uint16_t columns = 0;        // X
    uint8_t precision = 0;       // P
    uint8_t component_count = 0; // Nf
    bool preset_given = false;
    JpegLsPreset preset;         // last LSE values, 0 = default
    uint32_t restart_interval = 0;
    bool transform_given = false;
    ColourTransform transform = ColourTransform::None;
};

// One SOS segment and the scan data after it.
struct JpegLsScanRecord {
    std::vector<uint8_t> component_ids;  // Cs, in order
    uint64_t data_start = 0;             // after the SOS segment
    uint64_t data_end = 0;               // first 0xFF of the marker that ends the scan
    uint64_t component_index = 0;        // plane-interleaved: index of its SOF55 component
    uint32_t restart_interval = 0;
    uint16_t near = 0;
    uint8_t component_count = 0;         // Ns
    uint8_t interleave_mode = 0;         // ILV
    uint8_t point_transform = 0;
    JpegLsPreset preset;                 // complete and checked
};

// The whole codestream as the marker walk leaves it.
struct JpegLsCodestream {
    JpegLsHeader header;
    ColourTransform transform = ColourTransform::None;  // in effect at the first SOS
    std::vector<JpegLsScanRecord> scans;
    // The bytes end inside the last scan, without EOI (lost, or cut to its 0xFF).
    bool eoi_missing = false;
    // The last bytes of the last scan that it may leave unread (ScanEnd::unread_tail).
    size_t unread_tail = 0;
};

struct MarkerPosition {
    uint8_t code = 0;
    size_t next = 0;  // position after the code
};

struct SegmentPosition {
    std::span<const uint8_t> payload;
    size_t next = 0;  // position after the segment
};

// The marker at pos, after any 0xFF fill bytes.
MarkerPosition next_marker(std::span<const uint8_t> bytes, size_t pos);
// The segment whose length field starts at pos.
SegmentPosition read_segment(std::span<const uint8_t> bytes, size_t pos);
// Applies a marker segment (anything but SOI, EOI and SOS) to the walk's state.
void parse_marker_segment(JpegLsHeader& header, uint8_t code, std::span<const uint8_t> payload);
// The SOS segment whose length field starts at pos; data_start is set, nothing else of
// the header is used.
JpegLsScanRecord parse_sos(std::span<const uint8_t> bytes, size_t pos);
// Default thresholds and RESET for MAXVAL and NEAR.
JpegLsPreset default_presets(uint16_t maxval, uint16_t near);
// An LSE's values (0 = default) completed with the defaults, and checked.
JpegLsPreset merge_presets(const JpegLsPreset& lse, uint16_t default_maxval, uint16_t near);
// Where the scan data starting at pos ends: at the marker that ends it, or, when the bytes
// end inside the scan, at their end, less a cut marker's 0xFF (and fill) at the very end.
// Bytes that end in 0xFF 0x00 are read one way, whatever the scan turns out to need: the
// pair is a stuffed data byte, as a JPEG decoder takes it, and stays in the scan; a scan
// complete before it leaves it unread, as the 0xFF of a cut marker and an item's padding
// zero.
struct ScanEnd {
    size_t end = 0;
    bool at_marker = true;   // a marker follows
    size_t unread_tail = 0;  // the last bytes before `end` that the scan may leave unread
};
ScanEnd find_scan_end(std::span<const uint8_t> bytes, size_t pos);

// Walks the codestream from SOI to EOI: frame header, scan records and their presets.
JpegLsCodestream read_codestream(std::span<const uint8_t> bytes);

}  // namespace jpegls
