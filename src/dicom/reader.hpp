// The DICOM Part 10 reader: the only place that talks to DCMTK's parser.
//
// open_file parses a file with DCMTK and turns the result into an immutable dicom::File
// at once, so nothing of DCMTK survives the call and the result can be shared between
// threads. A survey of the file's tags runs first (dicom/survey.hpp): nesting, the number
// of elements and items and every value length are bounded by what the file holds before
// DCMTK parses anything, and DCMTK parses the meta group and the data set in the encodings
// the survey walked them in, never in ones it guesses itself. A whole read keeps of native Pixel Data only the bytes its frames
// use, and of Pixel Data cut short by the end of the file the bytes that are there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "dicom/dataset.hpp"

namespace dicom {

// Frames of more pixels than this are not decoded (decode::decode_frame refuses them), so a
// whole read keeps none of their native Pixel Data.
inline constexpr uint64_t kMaxFramePixels = 120'000'000;

enum class ReadMode {
    UpToPixelData,  // the meta group and the data set up to, not including, (7FE0,0010)
    Whole,          // everything, Pixel Data included
};

struct OpenResult {
    FilePtr file;           // set on success
    std::string error;      // the reader's error text otherwise
    bool parser_failure = false;  // the parser itself failed (caught), not a plain rejection
    bool out_of_memory = false;   // the read ran out of memory: no fault of the file
};

// What a caller has already read of a file: its size and its first bytes. A header that
// lies within them is parsed without opening the file again.
struct FileStart {
    uint64_t size = 0;
    std::span<const uint8_t> bytes;  // from offset 0
};

// Opens and parses a Part 10 file. Never throws.
OpenResult open_file(const std::filesystem::path& path, ReadMode mode, const FileStart* start = nullptr);

// The bytes of one value, pulled in pieces from the file: a plain value's bytes, or the
// fragments of encapsulated Pixel Data one after the other (the offset table left out).
class ValueReader {
public:
    virtual ~ValueReader() = default;
    // The bytes the reader delivers in all.
    virtual uint64_t size() const = 0;
    // Fills the front of `into` with the next bytes and says how many (0 only at the end),
    // or nothing when the file cannot be read.
    virtual std::optional<size_t> read(std::span<uint8_t> into) = 0;
    // Starts again from the first byte.
    virtual void rewind() = 0;
};

// A whole read (ReadMode::Whole) that leaves the value of one top-level element in the
// file, so that a value of gigabytes costs no more memory than one of kilobytes: the
// element keeps only its first kStreamedPrefix bytes (fragments: none), with `truncated`
// set. Once the file is read, `use` is called with it and a reader of that value (empty
// when the element is absent or a sequence); both are valid only during that call, on the
// calling thread. Never throws: what `use` throws ends the read like a failure of its own
// (std::bad_alloc as out of memory).
inline constexpr uint64_t kStreamedPrefix = 64 * 1024;
using StreamedValueUse = std::function<void(const FilePtr& file, ValueReader& value)>;
OpenResult open_file_streaming(const std::filesystem::path& path, Tag tag, const StreamedValueUse& use);

// The standard dictionary's keyword for a tag ("PatientName"); empty when unknown.
std::string tag_keyword(Tag tag);

// Makes sure the data dictionary is loaded and DCMTK's logging is silent. Called by
// open_file; cheap after the first call.
void initialise();

}  // namespace dicom
