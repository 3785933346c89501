// A light walk over a Part 10 file's tags and lengths that runs before DCMTK parses it.
//
// DCMTK's parser recurses once per nested sequence, trusts value lengths, and some of its
// list operations are linear per element, so a crafted file could exhaust the stack, the
// memory or the time of whoever opens it. The survey reads element headers only (values
// are skipped, not read), keeps its own stack, and follows the parser's choices of where
// a sequence or an item begins, so that every level the parser will enter has been seen
// and counted first. Deflated data sets are walked over their inflated bytes, inflated in
// pieces and never beyond a fixed ceiling.
//
// The survey also decides where the meta group and the data set lie and how each is
// encoded, and the reader hands exactly that to DCMTK: left to choose for itself, DCMTK
// may read a data set in another encoding than the one whose nesting and lengths the
// survey bounded.
//
// Internal to the reader (dicom/reader.cpp).
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace dicom::survey {

// Deepest sequence nesting accepted (a top-level sequence's items are at level 1). Real
// objects stay far below it; DCMTK's recursion and our own readers are safe well above it.
constexpr uint32_t kMaxNesting = 64;
// Elements, items and fragments in one file. Each costs the parser a few hundred bytes
// and a little time, so this bounds both whatever the file's size.
constexpr uint64_t kMaxNodes = 2'000'000;
// A deflated data set may describe at most this many nodes per byte of its compressed
// form, plus the allowance below: real data sets compress a few times, not a thousand.
constexpr uint64_t kMaxNodesPerDeflatedByte = 8;
constexpr uint64_t kDeflatedNodeAllowance = 65'536;
// Largest inflated data set. A deflate stream can grow a thousandfold, so the ceiling
// is fixed rather than relative to the file.
constexpr uint64_t kMaxInflatedBytes = uint64_t{256} << 20;
// Bound on the parser's linear list work: private-creator look-ups and out-of-order
// element insertions, counted in list steps.
constexpr uint64_t kMaxListSteps = 50'000'000;
// Largest meta group: it is handed to the parser from memory. Real ones take a few
// hundred bytes.
constexpr uint64_t kMaxMetaBytes = 1 << 20;

struct Result {
    // Set: the file must not reach the parser; the text says why.
    std::string error;

    // Where the parser reads, and in which encoding. The meta group's bytes (from
    // meta_start, after the preamble and "DICM" when the file has them) are held in
    // `meta`; the data set runs from data_set_start to the end of the file. No meta group:
    // `meta` is empty. No data set (the file ends with its meta group): data_set_syntax
    // is EXS_Unknown.
    uint64_t meta_start = 0;
    std::vector<uint8_t> meta;
    E_TransferSyntax meta_syntax = EXS_LittleEndianExplicit;
    uint64_t data_set_start = 0;
    E_TransferSyntax data_set_syntax = EXS_Unknown;

    // The data set is deflated; its bytes are counted in inflated bytes.
    bool deflated = false;
    // Bytes that values can fill: the file's size, or for a deflated data set the meta
    // group's bytes plus the inflated data set's (as far as the walk inflated it).
    uint64_t data_bytes = 0;

    // Top-level Pixel Data with a defined length that runs past the end of the data (a
    // read of the whole file only). The parser is then stopped before it.
    bool pixel_data_cut_short = false;
    bool pixel_data_words = false;       // stored as OW (16-bit words), else as bytes
    bool pixel_data_big_endian = false;  // its words are big-endian
    uint64_t pixel_data_offset = 0;      // its value's first byte: a file offset (plain data sets)
    uint64_t pixel_data_length = 0;      // its declared length
    uint64_t pixel_data_available = 0;   // the bytes that are there
    std::vector<uint8_t> pixel_data_inflated;  // a deflated data set's bytes of that value

    // Top-level Pixel Data fragments of a plain data set whose last item ends with the
    // file, the sequence delimiter missing (a read of the whole file only). The parser is
    // then stopped before Pixel Data; the items start at pixel_data_offset and use
    // pixel_data_big_endian's byte order.
    bool fragments_undelimited = false;

    // A header read stopped at top-level Pixel Data (7FE0,0010), not at a later tag or
    // at the end of the data set.
    bool stopped_at_pixel_data = false;

    // A header read of a plain data set: every byte the parse will read (up to and
    // including the header of the element it stops at), when they are few enough to hold.
    std::vector<uint8_t> header;
};

// Headers up to this size are held in memory for the parser; larger ones (big private
// values before Pixel Data) are parsed from the file, their values read on demand.
constexpr uint64_t kMaxHeldHeader = 1 << 20;

// Walks the file; up_to_pixel_data stops at the first top-level tag at or above
// (7FE0,0010), exactly where a header parse stops. Never throws.
// head: the file's first bytes when the caller has them (the file is opened only for
// what lies beyond).
Result run(const std::filesystem::path& path, uint64_t file_size, bool up_to_pixel_data,
           std::span<const uint8_t> head = {});

}  // namespace dicom::survey
