// Data sets built in memory, element by element, without writing a file: quick fixtures
// for the decoding steps and the benchmarks. Values are given in the form the reader
// produces (little-endian words for OW and US, text bytes for text VRs).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dicom/dataset.hpp"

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

}  // namespace fixture
