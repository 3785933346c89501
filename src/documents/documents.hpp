// The document folder and the document files: PDF, video, and the HTML pages of
// reports (report.hpp) and waveforms (waveform.hpp).
//
// Index
//   [SECTION] Results and the folder
//   [SECTION] Document files
//
// Documents (reports, PDF, video) are written as files into a folder of our own; the
// application hands them to the program the computer uses for them. The folder is private to the user:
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

#include "catalogue/model.hpp"
#include "dicom/dataset.hpp"
#include "dicom/reader.hpp"
#include "documents/html.hpp"

//-----------------------------------------------------------------------------
// [SECTION] Results and the folder
//-----------------------------------------------------------------------------

// The one message a document thread sends back: its label (kind and file name) and
// either the path written and opened or an error text.
struct DocumentResult {
    std::string label;
    std::optional<std::filesystem::path> path;  // success
    std::string error;                          // failure (when path is absent)
    // The file was written and handed to the launcher, but no program showed it: the
    // status reads "Cannot open {label}: {error}" rather than "{label}: {error}".
    bool not_shown = false;
    bool ok() const { return path.has_value(); }
};

namespace documents {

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
    std::string ext;  // "html", or what a caller of write_into_folder names
};

// The page of a report or a waveform, from its opened object. Any other kind is refused
// ("this object cannot be opened externally"): a PDF or a video is never read into memory,
// write_streamed_document copies it.
Expected<Payload> document_payload(ObjectKind kind, const dicom::DataSet& ds);

// Writes bytes as "{stem}.{ext}" into the folder, else as "{stem}-{ns}.{ext}": each through
// a temporary file created exclusively and renamed into place, so nothing in the folder
// is ever followed or written through. The path written, or "cannot write {}: {}".
Expected<std::filesystem::path> write_into_folder(const std::filesystem::path& folder, const std::string& stem,
                                                  const Payload& payload);

// A PDF (kind Pdf) or a video (kind Video) of an instance, from its object read with the
// document's value left in the file (loader::open_dicom_file_streaming) and a reader of
// that value: the value is checked from its first bytes and copied in pieces, a PDF
// without its trailing zero bytes, into `folder` (when none is given, the document folder,
// created when missing). The file is named by the instance's SOP Instance UID, a video's
// extension ("mpg" or "mp4") by the transfer syntax the scan recorded. A program that
// closes while the file is written names it `shown_as`, or by the file's own name when
// that is empty. The path written, or the error text.
Expected<std::filesystem::path> write_streamed_document(ObjectKind kind, const InstanceRecord& instance,
                                                        const dicom::DataSet& ds, dicom::ValueReader& value,
                                                        const std::optional<std::filesystem::path>& folder = {},
                                                        std::string_view shown_as = {});

// The whole road of one instance: open the file, build the page or copy the PDF or video,
// write it into the document folder. The path written or the error text. Runs on an
// "open-document" thread. A PDF or a video stays in the DICOM file while it is read, so
// that its size costs no memory. A program that closes while the file is written names it
// `shown_as` (the name the user knows the document by, "PDF report.dcm"), or by the file's
// own name when that is empty.
Expected<std::filesystem::path> write_temp_document(const InstanceRecord& instance, std::string_view shown_as = {});

}  // namespace documents
