// Part 10 files written byte by byte, for shapes no toolkit writes: sequences nested
// thousands deep, lengths that lie, values cut short, data sets deflated by hand.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace fixture {

struct Encoding {
    bool explicit_vr = true;
    bool big_endian = false;
};
constexpr Encoding kExplicitLittle{true, false};
constexpr Encoding kImplicitLittle{false, false};
constexpr Encoding kExplicitBig{true, true};

constexpr uint32_t kUndefined = 0xFFFFFFFF;

// A data set in one encoding. Values are written as given (pad them to even length).
class DataSetBytes {
public:
    explicit DataSetBytes(Encoding encoding = kExplicitLittle) : enc_(encoding) {}

    // An element header with any length (the value, if any, follows with raw()).
    DataSetBytes& header(uint16_t group, uint16_t element, std::string_view vr, uint32_t length);
    // A whole element: header and value (text, or bytes for OB/UN).
    DataSetBytes& element(uint16_t group, uint16_t element, std::string_view vr, std::string_view value);
    DataSetBytes& us(uint16_t group, uint16_t element, uint16_t value);
    // 16-bit words in the encoding's byte order (OW).
    DataSetBytes& words(uint16_t group, uint16_t element, const std::vector<uint16_t>& values);
    DataSetBytes& item(uint32_t length = kUndefined);
    DataSetBytes& item_end();
    DataSetBytes& sequence_end();
    DataSetBytes& raw(const std::vector<uint8_t>& bytes);
    // The attributes of a small grey image without Pixel Data (16-bit unsigned).
    DataSetBytes& grey_image(uint16_t rows, uint16_t columns, uint32_t frames = 1);

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    Encoding encoding() const { return enc_; }

private:
    void u16(uint16_t v);
    void u32(uint32_t v);
    void tag(uint16_t group, uint16_t element);
    Encoding enc_;
    std::vector<uint8_t> bytes_;
};

// Sequences (0040,A730) nested `depth` levels, each holding one item, around an empty
// innermost item; with or without lengths. vr is the sequences' VR in explicit syntaxes
// (SQ, or UN for a sequence stored as unknown).
DataSetBytes nested_sequences(Encoding encoding, uint32_t depth, bool defined_lengths, std::string_view vr = "SQ");

// The preamble, "DICM", a meta group naming the transfer syntax, and the data set;
// deflated (raw deflate) when the syntax is Deflated Explicit VR Little Endian.
std::vector<uint8_t> part10(std::string_view transfer_syntax, const std::vector<uint8_t>& data_set);

// A Part 10 file of one side × side frame of samples of `bits` (8 or 16) in fragments under
// the syntax: the pixel module (with the planar configuration of a colour frame), then
// Pixel Data with an empty offset table and the frame (padded to even length).
std::vector<uint8_t> one_frame_file(std::string_view transfer_syntax, uint16_t side, uint16_t samples,
                                    std::string_view photometric, std::vector<uint8_t> frame, uint16_t bits = 8,
                                    uint16_t planar_configuration = 0);
// The same frame stored as a plain value (OB, or OW above 8 bits) under a native syntax;
// deflated with the data set under Deflated Explicit VR Little Endian.
std::vector<uint8_t> one_native_frame_file(std::string_view transfer_syntax, uint16_t side, uint16_t samples,
                                           std::string_view photometric, std::vector<uint8_t> frame,
                                           uint16_t bits = 8, uint16_t planar_configuration = 0);

// Several frames of the same shape: one fragment each, and Number of Frames when more
// than one; or one after the other in a plain value.
std::vector<uint8_t> frames_file(std::string_view transfer_syntax, uint16_t side, uint16_t samples,
                                 std::string_view photometric, std::vector<std::vector<uint8_t>> frames,
                                 uint16_t bits = 8, uint16_t planar_configuration = 0);
std::vector<uint8_t> native_frames_file(std::string_view transfer_syntax, uint16_t side, uint16_t samples,
                                        std::string_view photometric, const std::vector<std::vector<uint8_t>>& frames,
                                        uint16_t bits = 8, uint16_t planar_configuration = 0);

// Two files whose meta group names an empty transfer syntax, ahead of a data set in
// Implicit VR Little Endian whose first element reads as a harmless private value in
// Implicit VR Big Endian. A reader that takes the empty UID for Big Endian walks one file
// while DCMTK, guessing Little Endian, parses another:
// - a sequence whose length (0x00020200) reads the same in both byte orders, around
//   sequences nested `depth` levels deep (131,815 bytes for 8,200 levels);
// - a value of 240 bytes in Big Endian that claims 0xF0000000 bytes (4 GB) in Little
//   Endian (471 bytes in all).
std::vector<uint8_t> empty_syntax_nesting(uint32_t depth = 8200);
std::vector<uint8_t> empty_syntax_long_value();

constexpr std::string_view kExplicitLittleUid = "1.2.840.10008.1.2.1";
constexpr std::string_view kImplicitLittleUid = "1.2.840.10008.1.2";
constexpr std::string_view kExplicitBigUid = "1.2.840.10008.1.2.2";
constexpr std::string_view kDeflatedUid = "1.2.840.10008.1.2.1.99";

}  // namespace fixture
