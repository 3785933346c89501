// Reading a structured report's content items: their sequences, value types and codes.
#include "documents/content_items.hpp"

#include "dicom/attrs.hpp"

namespace documents {

using dicom::DataSet;

// A null result means there is no such sequence element, so callers must test it before use.
const std::vector<dicom::DataSetPtr>* sequence_items(const DataSet& ds, uint16_t group, uint16_t element) {
    const dicom::Element* e = attrs::find_sequence(&ds, group, element);
    return e ? &e->items : nullptr;
}

const DataSet* first_item(const DataSet& ds, uint16_t group, uint16_t element) {
    const auto* items = sequence_items(ds, group, element);
    // A null first pointer also gives null, so that sequence reads as having no item.
    return items && !items->empty() && (*items)[0] ? (*items)[0].get() : nullptr;
}

std::string value_type_of(const DataSet& item) { return attrs::get_string(&item, 0x0040, 0xA040).value_or(""); }

// Nothing when the Concept Name Code Sequence (0040,A043) has no first item, or that item lacks
// Code Value (0008,0100).
std::optional<std::string> concept_code_of(const DataSet& item) {
    const DataSet* code = first_item(item, 0x0040, 0xA043);
    return code ? attrs::get_string(code, 0x0008, 0x0100) : std::nullopt;
}

}  // namespace documents
