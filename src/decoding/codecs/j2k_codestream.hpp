// A JPEG 2000 codestream's headers read straight from the bytes, before the library sees
// them: its marker segments as the library finds them (one walk, which every reader here
// filters), where the codestream begins (raw, or wrapped in JP2 boxes), the image and size
// segment, whether HT code-blocks may be met, and what the main and tile-part headers set
// for the code-blocks (COD, COC) and their bit-planes (QCD, QCC, RGN).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace codecs {

//-----------------------------------------------------------------------------------------
// Marker segments
//-----------------------------------------------------------------------------------------

// The markers of a codestream, by their second byte (the first is 0xFF).
enum class J2kMarker : uint8_t {
    Soc = 0x4F,  // start of codestream
    Cap = 0x50,  // extended capabilities (HT)
    Siz = 0x51,  // image and tile size
    Cod = 0x52,  // coding style default
    Coc = 0x53,  // coding style of a component
    Tlm = 0x55,  // tile-part lengths
    Plm = 0x57,  // packet lengths, main header
    Plt = 0x58,  // packet lengths, tile-part header
    Cpf = 0x59,  // corresponding profile
    Qcd = 0x5C,  // quantisation default
    Qcc = 0x5D,  // quantisation of a component
    Rgn = 0x5E,  // region of interest
    Poc = 0x5F,  // progression order change
    Ppm = 0x60,  // packed packet headers, main header
    Ppt = 0x61,  // packed packet headers, tile-part header
    Crg = 0x63,  // component registration
    Com = 0x64,  // comment
    Mct = 0x74,  // multiple component transformation
    Mcc = 0x75,  // multiple component collection
    Mco = 0x77,  // multiple component transformation ordering
    Cbd = 0x78,  // component bit depth
    Sot = 0x90,  // start of tile-part
    Sop = 0x91,  // start of packet
    Eph = 0x92,  // end of packet header
    Sod = 0x93,  // start of data
    Eoc = 0xD9,  // end of codestream
};

// Whether the marker stands at `at`.
inline bool marker_at(std::span<const uint8_t> s, size_t at, J2kMarker m) {
    return s.size() >= 2 && at <= s.size() - 2 && s[at] == 0xFF && s[at + 1] == static_cast<uint8_t>(m);
}

// Big-endian fields of the headers.
inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Which header a segment belongs to.
enum class J2kPart : uint8_t { MainHeader, TilePart };

// One marker segment, as J2kSegments finds it.
struct J2kSegment {
    J2kMarker marker{};
    // After the length field. SOT: Isot, Psot, TPsot, TNsot. SOD (when the walk follows the
    // tile-parts): the tile-part's packet data, up to where its Psot ends it.
    std::span<const uint8_t> payload;
    J2kPart part = J2kPart::MainHeader;
    uint16_t tile = 0;     // Isot of the tile-part the segment belongs to
    bool followed = true;  // read as the library reads it; false: found by searching the bytes
};

// How the walk of a codestream ended.
enum class J2kWalkEnd : uint8_t {
    Clean,     // every header and tile-part followed, up to EOC or the end of the bytes
    Trailing,  // bytes after the last tile-part that begin no marker (padding, a wrapper's)
    Broken,    // something the library does not read by its length: a marker it does not
               // know in a header, a length past the end, a tile-part whose Psot is wrong
};

// The marker segments of a codestream (from SOC), in order, the way libopenjp2 finds them:
// SIZ and the main header's segments by their lengths, then each tile-part from its SOT,
// its header's segments, and its data (SOD) up to where Psot ends it, the next tile-part
// beginning there. Where the library would not read on by lengths, it searches the bytes
// for a marker it knows: from there every SOT is a tile-part whose header is read by
// lengths, and past a header that cannot be read so, every segment the library knows in
// that header is given (not followed), until the next tile-part. Marker codes from FF90 up
// never occur in coded data, so no tile-part the library may read is missed.
class J2kSegments {
public:
    explicit J2kSegments(std::span<const uint8_t> codestream);
    // The next segment; nothing once the bytes are walked.
    std::optional<J2kSegment> next();
    // How the walk has ended (when next() has given nothing), or how it goes so far.
    J2kWalkEnd end() const { return end_; }

    // The segments the library reads by their lengths in the main header (after SIZ) and
    // in a tile-part header.
    static bool read_in_main_header(J2kMarker marker);
    static bool read_in_tile_part_header(J2kMarker marker);

private:
    enum class State : uint8_t { MainHeader, TilePartHeader, AfterTilePart, Searching, SearchedHeader, Done };
    std::optional<J2kSegment> tile_part_start(bool followed);
    std::optional<J2kSegment> header_segment(bool followed);
    std::optional<J2kSegment> search();
    void stop_following(J2kWalkEnd why, bool search_segments);

    std::span<const uint8_t> s_;
    size_t at_ = 0;
    State state_ = State::MainHeader;
    J2kWalkEnd end_ = J2kWalkEnd::Clean;
    size_t part_start_ = 0;        // the current tile-part's SOT
    uint32_t psot_ = 0;
    uint16_t tile_ = 0;
    bool in_tile_part_ = false;    // searched segments belong to tile `tile_`
    bool search_segments_ = false; // searching for segments, not only for tile-parts
};

//-----------------------------------------------------------------------------------------
// Image and size, coding styles, bit-planes
//-----------------------------------------------------------------------------------------

// What the codestream's SIZ segment says, read before OpenJPEG sees the stream so that a
// size other than the object's is refused before anything is allocated for it.
struct J2kHeader {
    size_t codestream_offset = 0;  // where SOC begins (after any JP2 boxes)
    uint32_t width = 0;            // Xsiz − XOsiz
    uint32_t height = 0;           // Ysiz − YOsiz
    uint16_t components = 0;       // Csiz
    uint8_t precision = 0;         // the largest component precision, 1 … 38
    std::vector<uint8_t> component_precision;  // each component's
    bool is_signed = false;        // of the first component
    bool subsampled = false;       // some component has XRsiz or YRsiz other than 1
    // HT code-blocks may be decoded: a CAP segment, HT code-blocks in the main or a tile-part
    // header, or headers that cannot be followed the way libopenjp2 follows them
    bool high_throughput = false;
    // The image and tile grid, in reference-grid coordinates.
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;        // XOsiz, YOsiz, Xsiz, Ysiz
    uint32_t tile_x0 = 0, tile_y0 = 0;               // XTOsiz, YTOsiz
    uint32_t tile_width = 0, tile_height = 0;        // XTsiz, YTsiz
    size_t codestream_bytes = 0;                     // from SOC to the end of the frame
};

std::variant<J2kHeader, std::string> read_j2k_header(std::span<const uint8_t> frame);

// How the code-blocks of one component are laid out (COD, COC).
struct J2kCodingStyle {
    uint8_t levels = 5;                               // decomposition levels, 0 … 32
    uint8_t block_width = 6, block_height = 6;        // code-block size exponents, 2 … 10
    std::array<uint8_t, 33> precinct_width{}, precinct_height{};  // exponents by resolution
    bool high_throughput = false;                     // HT code-blocks (code-block style bit 6)
    J2kCodingStyle() {
        precinct_width.fill(15);
        precinct_height.fill(15);
    }
    bool operator==(const J2kCodingStyle&) const = default;
};

// The style with its values held to what the library accepts: at most 32 levels, code-block
// exponents of 2 … 10, precinct exponents of at most 15.
J2kCodingStyle held_to_library(J2kCodingStyle style);

// What the main header sets: the largest layer count of its COD segments and, for each
// component, the coding styles it may be given (the COD's and its COC's). More than one
// where the header holds several, or where it cannot be followed the way the library
// follows it: then every COD and COC up to the first tile-part counts.
struct J2kCoding {
    uint16_t layers = 1;
    std::vector<std::vector<J2kCodingStyle>> components;
};
J2kCoding read_main_coding(std::span<const uint8_t> codestream, uint16_t components);

// What tile-part headers may set for their tile: the largest layer count of its COD
// segments and every coding style of its COD and COC segments.
struct J2kTileCoding {
    uint16_t layers = 0;
    std::vector<J2kCodingStyle> styles;
};

// Every tile-part header's coding segments, by tile index: of every tile-part J2kSegments
// finds, so that none the library may read is missed.
std::map<uint32_t, J2kTileCoding> read_tile_codings(std::span<const uint8_t> codestream, uint16_t components);

// The bands of a tile-component: LL, then HL, LH and HH of each resolution from the lowest,
// for up to 32 decomposition levels.
inline constexpr size_t kJ2kBands = 97;
inline constexpr int8_t kJ2kUnknownBitPlanes = -128;  // no quantisation segment names the band

// What the quantisation segments (QCD, QCC) of the main and every tile-part header may give
// each component: by band, the largest number of magnitude bit-planes (guard bits +
// exponent − 1); and the largest region-of-interest shift (RGN), which adds to them.
struct J2kBitPlanes {
    std::vector<std::array<int8_t, kJ2kBands>> bands;  // by component
    std::vector<uint8_t> roi_shift;                    // by component
};
J2kBitPlanes read_bit_planes(std::span<const uint8_t> codestream, uint16_t components);

}  // namespace codecs
