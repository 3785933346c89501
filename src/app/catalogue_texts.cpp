// The labels that patients, studies and series read by in the patient list, the dragged
// row and the volume views' titles.
#include "app/catalogue_texts.hpp"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/app_texts.hpp"
#include "app/ui_text.hpp"
#include "catalogue/reception.hpp"
#include "dicom/attrs.hpp"
#include "dicom/sop_class.hpp"

namespace app {

//-----------------------------------------------------------------------------
// [SECTION] Texts
//-----------------------------------------------------------------------------

namespace {

// Gives "#3" followed by the gap when the series has a number, else an empty string, so an
// unnumbered series starts straight with its modality or description; series_label passes one
// space and series_row_label two.
std::string number_prefix(const SeriesRecord& series, std::string_view gap) {
    return series.series_number ? fmt::format(text_of(Text::SeriesNumber), *series.series_number) + std::string(gap)
                                : std::string();
}

// The dash is a function-local static, so the returned reference stays valid; otherwise the
// reference is to the caller's description and must not outlive the record.
const std::string& or_dash(const std::string& description) {
    static const std::string dash = text_of(Text::NoDescription);
    return description.empty() ? dash : description;
}

// The ECG classes form a branch of the registry: the class is asked as read, since
// trailing NULs do not change which branch a UID begins with.
bool ecg_class(std::string_view sop_class_uid) {
    // A class the registry does not know (no row) counts as not ECG, so its waveform reads "WAVE".
    const auto row = dicom::find_sop_class(sop_class_uid);
    return row && row->ecg;
}

// Counts every instance whose kind is not Image; series_count_text shows this number for a series
// without frames.
size_t non_image_count(const SeriesRecord& series) {
    return size_t(std::count_if(series.instances.begin(), series.instances.end(),
                                [](const InstanceRecord& i) { return model::object_kind(i) != ObjectKind::Image; }));
}

}  // namespace

// Number 3, modality CT and description "Thorax" give "#3 CT Thorax"; with no number and no
// description the same series gives "CT —".
std::string series_label(const SeriesRecord& series) {
    return fmt::format("{}{} {}", number_prefix(series, " "), series.modality, or_dash(series.series_description));
}

// The record overload goes through the patient's key, so both overloads always produce the same
// header.
std::string patient_header_text(const PatientRecord& patient) { return patient_header_text(model::patient_key(patient)); }

std::string patient_header_text(const PatientKey& patient) { return scan::patient_text(patient); }

std::string patient_detail_text(const PatientRecord& patient) {
    // Only when both fields are empty is the result empty, which callers take as no detail line.
    if (patient.birth_date.empty() && patient.sex.empty()) return {};
    return fmt::format("{} {}", attrs::format_date(patient.birth_date), patient.sex);
}

std::string study_header_text(const StudyRecord& study) {
    const std::string date = study.study_date.empty() ? text_of(Text::NoDate) : attrs::format_date(study.study_date);
    // A description wins outright; the modalities and series count stand in only when it is
    // missing.
    if (!study.study_description.empty()) return fmt::format("{}  {}", date, study.study_description);
    // Distinct non-empty modalities in first-seen order, for example CT, CT, SR gives "CT/SR"; the
    // views point into the study's series and are used only within this call.
    std::vector<std::string_view> modalities;
    for (const SeriesRecord& series : study.series)
        if (!series.modality.empty() &&
            std::find(modalities.begin(), modalities.end(), series.modality) == modalities.end())
            modalities.push_back(series.modality);
    // The count covers all series, including those with an empty modality.
    const std::string count = fmt::format(text_of(Text::SeriesCount), study.series.size());
    // With no modality at all only the date and count remain, for example "(no date)  3 series".
    if (modalities.empty()) return fmt::format("{}  {}", date, count);
    return fmt::format(text_of(Text::ModalitiesAndCount), date, fmt::join(modalities, "/"), count);
}

std::string series_row_label(const SeriesRecord& series) {
    return fmt::format("{}{}", number_prefix(series, "  "), or_dash(series.series_description));
}

std::string series_badge_text(const SeriesRecord& series) {
    std::string badge = series.modality;
    // Only a series without frames looks at its instances; one with frames keeps its modality.
    if (series.frames.empty()) {
        for (const InstanceRecord& instance : series.instances) {
            const ObjectKind kind = model::object_kind(instance);
            // Image instances are skipped, so the first non-image instance decides the badge and
            // the loop stops after it.
            if (kind == ObjectKind::Image) continue;
            switch (kind) {
                case ObjectKind::Pdf: badge = text_of(Text::BadgePdf); break;
                case ObjectKind::Video: badge = text_of(Text::BadgeVideo); break;
                case ObjectKind::StructuredReport: badge = text_of(Text::BadgeReport); break;
                case ObjectKind::Waveform:
                    // The ECG waveform classes; other waveforms (hemodynamic, audio ...) are "WAVE".
                    badge = text_of(ecg_class(instance.sop_class_uid) ? Text::BadgeEcg : Text::BadgeWaveform);
                    break;
                // Any other non-image kind reads "OBJ".
                default: badge = text_of(Text::BadgeObject); break;
            }
            break;
        }
    }
    // An empty modality with no non-image instance falls back to "?".
    return badge.empty() ? text_of(Text::Unknown) : badge;
}

std::string series_count_text(const SeriesRecord& series) {
    // Counts frames rather than instances, so a multi-frame instance adds each of its frames.
    if (!series.frames.empty()) return fmt::format("{}", series.frames.size());
    return fmt::format(text_of(Text::ObjectCount), non_image_count(series));
}

std::string series_hover_text(const SeriesRecord& series) {
    // The image count is the frame count even for a series without images, which then reads 0.
    return fmt::format(text_of(Text::SeriesHover), series_label(series), series.frames.size(), tr("images"),
                       tr("drag_hint"));
}

SeriesDragPayload series_drag_payload(const PatientRecord& patient, const StudyRecord& study,
                                      const SeriesRecord& series) {
    // The dragged text uses the raw patient name, not patient_header_text, so no ID brackets
    // appear.
    return SeriesDragPayload{model::series_key(patient, study, series),
                             fmt::format(text_of(Text::DashJoined), patient.patient_name, series_label(series))};
}

}  // namespace app
