// The HTML page of a structured report: its content tree as nested lists, within a
// depth and an item budget, with the dose summary for dose reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dicom/dataset.hpp"
#include "documents/html.hpp"

namespace documents {

// Items rendered per page, and the deepest level shown (the top level is depth 1).
inline constexpr uint32_t kReportItemBudget = 20000;
inline constexpr unsigned kReportDepthLimit = 25;

// Appends one content item and its descendants while depth and budget allow.
void render_content_item(std::string& out, const dicom::DataSet& item, unsigned depth, uint32_t& budget);

// The value HTML of the value types (nothing when the value attribute is absent).
std::optional<std::string> text_item_html(const std::optional<std::string>& value);  // CODE, UIDREF
std::optional<std::string> person_name_html(const dicom::DataSet& item);               // PNAME
std::optional<std::string> datetime_html(const dicom::DataSet& item);                  // DATETIME
std::optional<std::string> time_html(const dicom::DataSet& item);                      // TIME
std::optional<std::string> date_html(const dicom::DataSet& item);                      // DATE
std::optional<std::string> numeric_item_html(const dicom::DataSet& item);              // NUM
std::optional<std::string> text_value_html(const dicom::DataSet& item);                // TEXT

// The whole page of a structured report, with the dose section for dose reports.
std::string structured_report_html(const dicom::DataSet& ds);

}  // namespace documents
