/*
 * Builds DICOM data sets in memory through chained setters, each of which goes through put, so a
 * tag is held once and a later setting replaces an earlier one. Numeric values become raw bytes by
 * copying their in-memory form, which is little-endian only because the host is. build turns the
 * element list into a shared DataSet, and file pairs that with a transfer syntax UID. MemoryValue
 * then serves one element's bytes in bounded pieces through the ValueReader interface.
 */
#include "support/memory_dicom.hpp"

#include <algorithm>
#include <cstring>

namespace fixture {

namespace {

template <typename T>
std::vector<uint8_t> le_bytes(const std::vector<T>& values) {
    std::vector<uint8_t> out(values.size() * sizeof(T));
    // The guard keeps memcpy away from an empty vector, whose data() may be null; an empty input
    // gives an empty result.
    if (!out.empty()) std::memcpy(out.data(), values.data(), out.size());  // little-endian host
    return out;
}

dicom::Element primitive(uint16_t group, uint16_t element, dicom::Vr vr, std::vector<uint8_t> bytes) {
    dicom::Element e;
    e.tag = {group, element};
    e.vr = vr;
    e.bytes = std::move(bytes);
    return e;
}

}  // namespace

MemoryDataSet& MemoryDataSet::put(dicom::Element element) {
    // Removing first keeps each tag unique. The replacing element goes to the end of the list, so
    // the list follows the order of last setting, not tag order.
    remove(element.tag.group, element.tag.element);
    elements_.push_back(std::move(element));
    return *this;
}

MemoryDataSet& MemoryDataSet::text(uint16_t group, uint16_t element, dicom::Vr vr, std::string_view value) {
    return put(primitive(group, element, vr, std::vector<uint8_t>(value.begin(), value.end())));
}

MemoryDataSet& MemoryDataSet::us(uint16_t group, uint16_t element, std::vector<uint16_t> values) {
    return put(primitive(group, element, dicom::Vr::US, le_bytes(values)));
}

MemoryDataSet& MemoryDataSet::ss(uint16_t group, uint16_t element, std::vector<int16_t> values) {
    return put(primitive(group, element, dicom::Vr::SS, le_bytes(values)));
}

MemoryDataSet& MemoryDataSet::bytes(uint16_t group, uint16_t element, dicom::Vr vr, std::vector<uint8_t> value) {
    return put(primitive(group, element, vr, std::move(value)));
}

MemoryDataSet& MemoryDataSet::words(uint16_t group, uint16_t element, std::vector<uint16_t> value) {
    return put(primitive(group, element, dicom::Vr::OW, le_bytes(value)));
}

MemoryDataSet& MemoryDataSet::sequence(uint16_t group, uint16_t element, const std::vector<MemoryDataSet>& items) {
    dicom::Element e;
    e.tag = {group, element};
    e.vr = dicom::Vr::SQ;
    e.kind = dicom::ValueKind::Sequence;
    // Each item is built at this call, into its own data set.
    for (const auto& item : items) e.items.push_back(item.build());
    return put(std::move(e));
}

MemoryDataSet& MemoryDataSet::fragments(uint16_t group, uint16_t element, std::vector<uint8_t> offset_table,
                                        std::vector<std::vector<uint8_t>> fragments) {
    dicom::Element e;
    e.tag = {group, element};
    e.vr = dicom::Vr::OB;
    e.kind = dicom::ValueKind::Encapsulated;
    e.offset_table = std::move(offset_table);
    e.fragments = std::move(fragments);
    return put(std::move(e));
}

MemoryDataSet& MemoryDataSet::remove(uint16_t group, uint16_t element) {
    const dicom::Tag tag{group, element};
    std::erase_if(elements_, [&](const dicom::Element& e) { return e.tag == tag; });
    return *this;
}

MemoryDataSet& MemoryDataSet::grey_image(uint16_t rows, uint16_t columns) {
    // These are the standard image attributes: photometric interpretation, samples per pixel,
    // rows, columns, bits allocated, bits stored, high bit and pixel representation. High bit 15
    // is bits stored 16 − 1, and pixel representation 0 means unsigned.
    text(0x0028, 0x0004, dicom::Vr::CS, "MONOCHROME2");
    us(0x0028, 0x0002, {1});
    us(0x0028, 0x0010, {rows});
    us(0x0028, 0x0011, {columns});
    us(0x0028, 0x0100, {16});
    us(0x0028, 0x0101, {16});
    us(0x0028, 0x0102, {15});
    us(0x0028, 0x0103, {0});
    return *this;
}

MemoryDataSet& MemoryDataSet::colour_image(uint16_t rows, uint16_t columns, std::string_view photometric) {
    // This starts from the grey attributes and overrides only what differs, which works because
    // put replaces. Rows, columns and the unsigned pixel representation are kept, and high bit 7
    // is 8 − 1.
    grey_image(rows, columns);
    us(0x0028, 0x0002, {3});
    text(0x0028, 0x0004, dicom::Vr::CS, photometric);
    us(0x0028, 0x0100, {8});
    us(0x0028, 0x0101, {8});
    us(0x0028, 0x0102, {7});
    return *this;
}

dicom::DataSetPtr MemoryDataSet::build() const { return std::make_shared<const dicom::DataSet>(elements_, nullptr); }

dicom::FilePtr MemoryDataSet::file(std::string_view transfer_syntax) const {
    auto f = std::make_shared<dicom::File>();
    f->dataset = build();
    f->transfer_syntax = std::string(transfer_syntax);
    return f;
}

MemoryValue::MemoryValue(std::vector<uint8_t> bytes, size_t piece, uint64_t readable)
    : bytes_(std::move(bytes)), piece_(std::max<size_t>(piece, 1)), readable_(readable) {}

MemoryValue MemoryValue::of(const dicom::DataSet& ds, dicom::Tag tag, size_t piece, uint64_t readable) {
    std::vector<uint8_t> bytes;
    // Encapsulated values are concatenated fragment by fragment. A sequence or an absent tag
    // leaves bytes empty.
    if (const dicom::Element* element = ds.find(tag); element && element->is_encapsulated()) {
        for (const auto& fragment : element->fragments) bytes.insert(bytes.end(), fragment.begin(), fragment.end());
    } else if (element && !element->is_sequence()) {
        bytes = element->bytes;
    }
    return MemoryValue(std::move(bytes), piece, readable);
}

std::optional<size_t> MemoryValue::read(std::span<uint8_t> into) {
    // n is the smallest of the span, the piece size and what remains. At the end of the value n is
    // 0, so the read returns 0 rather than failing.
    const size_t n = std::min({into.size(), piece_, bytes_.size() - at_});
    // A read that would cross readable fails without moving at_. For example, with 10 bytes, piece
    // 4 and readable 6, the first read returns 4. The second read asks for 4 + 4 > 6 and gives
    // nullopt every time until rewind.
    if (at_ + n > readable_) return std::nullopt;
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, into.begin());
    at_ += n;
    return n;
}

}  // namespace fixture
