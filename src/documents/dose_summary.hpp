// The dose summary of a radiation-dose report: its key figures and irradiation events,
// gathered from the content tree and laid out as a section of the report page.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dicom/dataset.hpp"

namespace documents {

using NameValue = std::pair<std::string, std::string>;

struct IrradiationEvent {
    std::vector<NameValue> event_rows;  // descriptors and non-numeric items
    std::vector<NameValue> value_rows;  // numeric items
};

struct DoseSummary {
    std::vector<NameValue> key_figures;  // at most kMaxKeyFigures
    std::vector<IrradiationEvent> events;
};

inline constexpr size_t kMaxKeyFigures = 24;

// Gathers key figures and irradiation events from content items at a depth (0 for the
// top level); event containers are not entered a second time.
void collect_dose_summary(std::span<const dicom::DataSetPtr> items, unsigned depth, DoseSummary& summary);
void collect_irradiation_event(std::span<const dicom::DataSetPtr> items, unsigned depth, IrradiationEvent& event);
// "12.4 mGy.cm": the numeric value and its units of a NUM item; nothing without a value.
std::optional<std::string> measured_value_text(const dicom::DataSet& item);
std::string join_with_line_breaks(std::span<const std::string> parts);
// The summary section: heading, key figures, events table (or the sentence that there are none).
void dose_section_html(std::string& out, const DoseSummary& summary);

}  // namespace documents
