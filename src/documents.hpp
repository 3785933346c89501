// The document folder, the document files and the HTML pages of reports, dose reports
// and waveforms (waveform.hpp draws the traces).
//
// Index
//   [SECTION] Results and the folder
//   [SECTION] Document files
//   [SECTION] HTML building blocks
//   [SECTION] Structured-report pages
//   [SECTION] Dose summary
//
// Documents (reports, PDF, video) are written as files into a folder of our own and
// handed to the program the computer uses for them. The folder is private to the user:
// "brevalt_orvisca" under $XDG_RUNTIME_DIR, else "brevalt_orvisca-<uid>" under the system's
// temporary directory, created 0700 and used only while it is a real directory owned by
// the user (a shared temporary directory would let another user plant the folder, or
// links in it, and would leave patient documents readable by others).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "dicom/dataset.hpp"
#include "model.hpp"

//-----------------------------------------------------------------------------
// [SECTION] Results and the folder
//-----------------------------------------------------------------------------

// The one message a document thread sends back: its label (kind and file name) and
// either the path written and opened or an error text.
struct DocumentResult {
    std::string label;
    std::optional<std::filesystem::path> path;  // success
    std::string error;                          // failure (when path is absent)
    bool ok() const { return path.has_value(); }
};

namespace documents {

// A value or the plain-English text of why there is none.
template <class T>
using Expected = std::variant<T, std::string>;

// A finished HTML page (a type of its own so that Expected can tell it from an error).
struct HtmlPage {
    std::string html;
};

// Where the document folder is (it may not exist yet).
std::filesystem::path document_folder();

// The document folder, created 0700 when missing (its parent must exist); nothing when
// it is not a real directory owned by the user, with the reason in `error`.
std::optional<std::filesystem::path> ensure_document_folder(std::string* error = nullptr);

// Deletes every entry of the document folder last written more than 86,400 seconds
// before now, as a file (read-only ones included; sub-folders stay; links are removed
// themselves, never followed). Every failure is passed over silently; a folder that is
// not a real directory owned by the user is not touched.
void remove_old_documents();
// The same for a given folder and time (for tests).
void remove_old_documents_in(const std::filesystem::path& folder, std::chrono::system_clock::time_point now);

// Starts the default application on a file path or web address and returns at once.
// Nothing on success; "cannot start the default application: {}" with the system's
// error text when it cannot be started.
std::optional<std::string> open_in_default_application(const std::string& target);

//-----------------------------------------------------------------------------
// [SECTION] Document files
//-----------------------------------------------------------------------------

// "IMG", "PDF", "MPEG", "SR", "ECG", "OBJ".
std::string_view kind_label(ObjectKind kind);

// The SOP Instance UID reduced to a file-name part: dots become "_", everything but ASCII
// letters and digits is dropped, the last 28 characters are kept. It can never name
// another folder.
std::string uid_tail(std::string_view sop_instance_uid);
// "sr-1_2_3": the kind label in lower case, "-" and the UID tail.
std::string document_stem(ObjectKind kind, std::string_view sop_instance_uid);

// What a document file holds, and its extension.
struct Payload {
    std::string bytes;
    std::string ext;  // "pdf", "mpg", "mp4" or "html"
};

// The file content of an opened object of the given kind: the PDF without its trailing
// zero bytes, the video stream, or the page of a report or waveform. transfer_syntax is
// the one the scan recorded (it chooses "mpg" or "mp4").
Expected<Payload> document_payload(ObjectKind kind, const dicom::DataSet& ds, std::string_view transfer_syntax);

// Writes bytes as "{stem}.{ext}" into the folder, else as "{stem}-{ns}.{ext}": each through
// a temporary file created exclusively and renamed into place, so nothing in the folder
// is ever followed or written through. The path written, or "cannot write {}: {}".
Expected<std::filesystem::path> write_into_folder(const std::filesystem::path& folder, const std::string& stem,
                                                  const Payload& payload);

// The whole road of one instance: open the file, build the payload, write it into the
// document folder. The path written or the error text. Runs on an "open-document" thread.
Expected<std::filesystem::path> write_temp_document(const InstanceRecord& instance);

//-----------------------------------------------------------------------------
// [SECTION] HTML building blocks
//-----------------------------------------------------------------------------

// Escapes " & ' < > and drops control characters other than TAB and LF (CR, DEL and the
// C1 controls included).
std::string html_escape(std::string_view text);
// The page head up to the <h1> with the (escaped) title; the extra style sheet unchanged.
void html_page_head(std::string& out, std::string_view title, std::string_view extra_css);
// The table of patient and study facts; the report flag adds date, completion, verification.
void html_header_table(std::string& out, const dicom::DataSet& ds, bool report);
// One header row, only when the value is present and not empty.
void html_table_row(std::string& out, std::string_view label, const std::optional<std::string>& value);
// The meaning of the first item of a code sequence (0040,element), else its code value
// (two well-known codes get their names); nothing without either.
std::optional<std::string> concept_name_text(const dicom::DataSet& ds, uint16_t element);
// "202401311230" → "2024-01-31 12:30:00"; fewer than 8 leading digits: unchanged.
std::string datetime_text(std::string_view dt);

//-----------------------------------------------------------------------------
// [SECTION] Structured-report pages
//-----------------------------------------------------------------------------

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

// The footer and the end of the page: "Generated by Brevalt Orvisca from the DICOM {what}."
void html_page_end(std::string& out, std::string_view what);

//-----------------------------------------------------------------------------
// [SECTION] Dose summary
//-----------------------------------------------------------------------------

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
