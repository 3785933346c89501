// How patients, studies and series read on screen: the labels of the patient list, the
// dragged row and the volume views' titles.
#pragma once

#include <string>
#include <vector>

#include "app/series_drag.hpp"
#include "catalogue/model.hpp"

namespace app {

// "#3 CT Thorax": number (when present), modality, description or "—".
std::string series_label(const SeriesRecord& series);
// "Doe Jane  [12345]", "(no name)" without a name, no brackets without an ID.
std::string patient_header_text(const PatientRecord& patient);
std::string patient_header_text(const PatientKey& patient);
// "1990-01-02 F"; empty when the patient has neither birth date nor sex (no line then).
std::string patient_detail_text(const PatientRecord& patient);
// "2024-03-05  Chest". What is missing is told by what there is: "(no date)" for the
// date, the series' modalities and their number for the description
// ("(no date)  CT/SR · 3 series"). The patient list and the Compare list show it.
std::string study_header_text(const StudyRecord& study);
// "#3  Thorax", "—" without a description.
std::string series_row_label(const SeriesRecord& series);
// The modality for a series with images, else the kind of its first non-image
// instance ("PDF", "MPEG", "SR", "ECG", "WAVE", "OBJ"), else the modality; "?" when empty.
std::string series_badge_text(const SeriesRecord& series);
// "120" images, or "2 obj" for a series without images.
std::string series_count_text(const SeriesRecord& series);
// The row's hover text: the label, then the image count and the drag hint.
std::string series_hover_text(const SeriesRecord& series);
// "{patient name} — {series label}", what a dragged row shows next to the pointer.
SeriesDragPayload series_drag_payload(const PatientRecord& patient, const StudyRecord& study,
                                      const SeriesRecord& series);

}  // namespace app
