// Data sets built in memory, element by element, without writing a file: quick fixtures
// for the decoding steps and the benchmarks. Values are given in the form the reader
// produces (little-endian words for OW and US, text bytes for text VRs).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dicom/dataset.hpp"
#include "dicom/reader.hpp"

namespace fixture {

class MemoryDataSet {
public:
    // Setting a tag again replaces its element.
    MemoryDataSet& text(uint16_t group, uint16_t element, dicom::Vr vr, std::string_view value);
    MemoryDataSet& us(uint16_t group, uint16_t element, std::vector<uint16_t> values);
    MemoryDataSet& ss(uint16_t group, uint16_t element, std::vector<int16_t> values);
    MemoryDataSet& bytes(uint16_t group, uint16_t element, dicom::Vr vr, std::vector<uint8_t> value);
    MemoryDataSet& words(uint16_t group, uint16_t element, std::vector<uint16_t> value);  // OW
    MemoryDataSet& sequence(uint16_t group, uint16_t element, const std::vector<MemoryDataSet>& items);
    MemoryDataSet& fragments(uint16_t group, uint16_t element, std::vector<uint8_t> offset_table,
                             std::vector<std::vector<uint8_t>> fragments);
    MemoryDataSet& remove(uint16_t group, uint16_t element);

    // The common attributes of a grey image: rows × columns, 16 bits unsigned, one frame,
    // no Pixel Data.
    MemoryDataSet& grey_image(uint16_t rows, uint16_t columns);
    // The same for an 8-bit colour image of three samples per pixel.
    MemoryDataSet& colour_image(uint16_t rows, uint16_t columns, std::string_view photometric);

    dicom::DataSetPtr build() const;
    // A parsed-file equivalent with this data set and a transfer syntax UID.
    dicom::FilePtr file(std::string_view transfer_syntax = "1.2.840.10008.1.2.1") const;

private:
    MemoryDataSet& put(dicom::Element element);
    std::vector<dicom::Element> elements_;
};

// A value in memory handed over as the streamed read hands over one it leaves in the file:
// at most `piece` bytes a read, and a read that would go past `readable` bytes fails, as
// on a file that cannot be read further.
class MemoryValue final : public dicom::ValueReader {
public:
    static constexpr size_t kWhole = std::numeric_limits<size_t>::max();

    explicit MemoryValue(std::vector<uint8_t> bytes, size_t piece = kWhole, uint64_t readable = kWhole);
    // The value of a data set's element: its bytes, or its fragments one after the other
    // (the offset table left out); empty when the element is absent or a sequence.
    static MemoryValue of(const dicom::DataSet& ds, dicom::Tag tag, size_t piece = kWhole, uint64_t readable = kWhole);

    uint64_t size() const override { return bytes_.size(); }
    std::optional<size_t> read(std::span<uint8_t> into) override;
    void rewind() override { at_ = 0; }

private:
    std::vector<uint8_t> bytes_;
    size_t piece_;
    uint64_t readable_;
    size_t at_ = 0;
};

}  // namespace fixture
