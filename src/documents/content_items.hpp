// Reading the content items of a structured report: their sequences, value types and
// concept codes. Shared by the report page and the dose summary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dicom/dataset.hpp"

namespace documents {

// The items of a sequence element, or none when it is absent or not a sequence.
const std::vector<dicom::DataSetPtr>* sequence_items(const dicom::DataSet& ds, uint16_t group, uint16_t element);
// The first item of a sequence element; none when it has no item.
const dicom::DataSet* first_item(const dicom::DataSet& ds, uint16_t group, uint16_t element);
// Value Type (0040,A040); empty when absent.
std::string value_type_of(const dicom::DataSet& item);
// The code value of the item's Concept Name Code Sequence.
std::optional<std::string> concept_code_of(const dicom::DataSet& item);

}  // namespace documents
