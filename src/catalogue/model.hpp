// The study catalogue's records: instances as the scan reads them, and the model of
// patients, studies and series that the GUI thread builds from them.
//
// Pure data and free functions: no GUI, no DICOM parser. The model lives on the GUI
// thread; only the file path inside an InstanceRecord is shared with other threads.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/paths.hpp"
#include "dicom/pixel_spacing.hpp"

// ---------------------------------------------------------------------------------------
// Presentation-state graphics
// ---------------------------------------------------------------------------------------

enum class GspsShapeKind : uint8_t { Point, Polyline, Circle, Ellipse, Text };

// What to draw; a Text shape carries its text.
struct GspsShape {
    GspsShapeKind kind = GspsShapeKind::Point;
    std::string text;
    bool operator==(const GspsShape&) const = default;
};

struct GspsPoint {
    float x = 0;  // along the columns
    float y = 0;  // along the rows
    bool operator==(const GspsPoint&) const = default;
};

// One graphic or text object of a presentation state, in image pixels or, with
// display_units, in fractions of the image's width and height.
struct GspsGraphic {
    std::vector<GspsPoint> points;
    GspsShape shape;
    bool display_units = false;
    bool operator==(const GspsGraphic&) const = default;
};

// The graphics of one annotation item, shared by every image that the item references
// (one copy per item rather than one per reference).
using GspsGraphicList = std::shared_ptr<const std::vector<GspsGraphic>>;

// ---------------------------------------------------------------------------------------
// Instances as the scan reads them
// ---------------------------------------------------------------------------------------

struct InstanceRecord {
    std::optional<int64_t> instance_number;
    std::optional<std::array<double, 3>> position;     // Image Position (Patient), first frame, mm
    std::optional<std::array<double, 6>> orientation;  // row cosines, then column cosines
    std::optional<PixelSpacing> pixel_spacing;         // of the first frame, both > 0
    std::optional<double> slice_location;
    std::optional<int64_t> acquisition_number;
    std::optional<int64_t> echo_number;  // the first of Echo Numbers
    std::optional<double> echo_time;
    std::optional<double> repetition_time;
    std::optional<double> inversion_time;
    std::optional<double> b_value;
    std::optional<std::array<double, 3>> diffusion_direction;  // Diffusion Gradient Orientation
    std::optional<double> trigger_time;                        // Trigger Time, ms
    std::optional<double> slice_thickness;
    std::optional<double> frame_time_ms;
    std::optional<int64_t> temporal_position;  // Temporal Position Identifier
    std::string sop_instance_uid;
    std::string sop_class_uid;
    std::string transfer_syntax;
    std::string image_type;           // upper-cased, backslashes kept
    std::string laterality;           // upper-cased
    std::string view_position;        // upper-cased
    std::string presentation_intent;  // Presentation Intent Type, upper-cased
    std::string patient_orientation;  // upper-cased, backslash kept
    std::string body_part;
    std::string protocol_name;
    std::string sequence_name;
    std::string scanning_sequence;  // upper-cased
    std::string content_date;       // as stored
    std::string content_time;       // as stored
    SharedPath file;
    uint32_t frames = 1;   // at least 1
    uint16_t rows = 0;     // 0 when missing or out of range
    uint16_t columns = 0;  // 0 when missing or out of range
    bool has_dose_report = false;
    // The file holds no Pixel Data, Float or Double Float Pixel Data: whatever its rows,
    // columns and frames say, there is no picture to show.
    bool no_pixel_data = false;
    // Lossy Image Compression (0028,2110) is "01": the pixels went through a lossy coding
    // at some time, whatever the file's transfer syntax is now.
    bool lossy_compression = false;
};

// What a file says of its image: the attributes that tell two images apart, whatever the
// file's transfer syntax, character set, planar configuration or size. Each is absent
// when the file does not hold it.
struct ImageDescription {
    std::optional<int64_t> rows;
    std::optional<int64_t> columns;
    std::optional<int64_t> frames;  // Number of Frames as stored
    std::optional<int64_t> samples_per_pixel;
    std::optional<int64_t> bits_allocated;
    std::optional<int64_t> bits_stored;
    std::optional<int64_t> pixel_representation;
    bool operator==(const ImageDescription&) const = default;
};

// One parsed file as the scan sends it.
struct ScanItem {
    std::optional<int64_t> series_number;
    InstanceRecord instance;
    std::string patient_id;
    std::string patient_name;  // display form
    std::string birth_date;
    std::string sex;
    std::string study_key;  // Study Instance UID or "(no study uid) {folder}"
    std::string study_date;
    std::string study_time;
    std::string study_description;
    std::string accession_number;
    std::string series_key;  // Series Instance UID or "(no series uid) {folder}"
    std::string series_description;
    std::string modality;
    std::vector<std::string> key_image_refs;
    std::vector<std::pair<std::string, GspsGraphicList>> gsps_graphics;
    ImageDescription image;
};

// ---------------------------------------------------------------------------------------
// Object kinds
// ---------------------------------------------------------------------------------------

enum class ObjectKind : uint8_t { Image = 0, Pdf = 1, Video = 2, StructuredReport = 3, Waveform = 4, Other = 5 };

// ---------------------------------------------------------------------------------------
// The study model
// ---------------------------------------------------------------------------------------

// One entry of a series' frame list: an index into its instances and a frame number.
struct FrameRef {
    size_t instance = 0;
    uint32_t frame = 0;
    bool operator==(const FrameRef&) const = default;
};

struct SeriesRecord {
    std::optional<int64_t> series_number;
    std::string series_key;
    std::string series_description;
    std::string modality;
    std::vector<InstanceRecord> instances;  // display order once ordered
    std::vector<FrameRef> frames;           // the images a viewport steps through
    bool needs_ordering = true;
    // Volumes over the same positions, listed one volume after the other; 1 for a series
    // read slice by slice.
    uint32_t volumes = 1;
    // Files left out as copies of images already listed here, and the one of them whose
    // path comes first.
    uint64_t repeated_files = 0;
    SharedPath repeated_example;
    // Images listed here whose SOP Instance UID an image listed before them carries too
    // (in any series), and one of them.
    uint64_t shared_uid_images = 0;
    SharedPath shared_uid_example;
};

// The first value that a patient's files give for an attribute and, once a later file
// gives another, that one: files of one person that disagree are reported, not reconciled.
struct FileValues {
    std::string first;
    std::string other;  // empty while every file agrees
    void add(const std::string& value);
    bool operator==(const FileValues&) const = default;
};

struct StudyRecord {
    std::string study_key;
    std::string study_date;
    std::string study_time;
    std::string study_description;
    std::string accession_number;
    std::vector<SeriesRecord> series;
    // What the study's files say of the patient's birth date and sex, empty values left
    // out: two studies under one patient record may be of two people.
    FileValues birth_dates{};
    FileValues sexes{};
};

struct PatientRecord {
    std::string patient_id;
    std::string patient_name;
    std::string birth_date;  // the first file's, as the list shows it
    std::string sex;
    std::vector<StudyRecord> studies;
    // What the patient's files say of the birth date and the sex, empty values left out.
    FileValues birth_dates;
    FileValues sexes;
    // The key-image references and presentation-state graphics of this patient's files, by
    // the SOP Instance UID they name. A reference names only a UID, and one UID can come
    // under two patients: it is followed within the patient whose file holds it, never
    // onto another patient's image.
    std::unordered_set<std::string> key_images;
    // Graphics to draw over the instance with that SOP Instance UID, one shared list per
    // annotation item, in merge order.
    std::unordered_map<std::string, std::vector<GspsGraphicList>> gsps_graphics;
};

// An object listed under a SOP Instance UID: what tells a later file with that UID
// apart from it (the file names the instance within its series).
struct ListedObject {
    SharedPath file;
    std::optional<int64_t> series_number;
    ImageDescription image;
};

struct StudyModel {
    std::vector<PatientRecord> patients;
    // The duplicate filter: the objects listed under each non-empty SOP Instance UID.
    std::unordered_map<std::string, std::vector<ListedObject>> seen_sop_uids;
    uint64_t instance_count = 0;  // merged items; copies left out are not counted
};

// Keys that name a patient, a study and a series wherever one is selected, assigned,
// dragged, loaded, compared, hung or exported. A study or series key is only unique
// within its patient (one Study Instance UID can come under two patients, and files
// without UIDs of one folder share their substitute keys), so each key names its
// patient too: a look-up never settles for another patient's record.

// A patient as the model tells patients apart: ID and display name, byte for byte.
struct PatientKey {
    std::string patient_id;
    std::string patient_name;
    bool operator==(const PatientKey&) const = default;
};

struct StudyKey {
    PatientKey patient;
    std::string study_key;  // the study's study_key
    StudyKey() = default;
    StudyKey(PatientKey p, std::string study) : patient(std::move(p)), study_key(std::move(study)) {}
    bool operator==(const StudyKey&) const = default;
};

struct SeriesKey {
    StudyKey study;
    std::string series;  // the series' series_key
    SeriesKey() = default;
    SeriesKey(StudyKey s, std::string series_key) : study(std::move(s)), series(std::move(series_key)) {}
    bool operator==(const SeriesKey&) const = default;
};

// The start of the study key that the scan gives a file without Study Instance UID.
inline constexpr std::string_view kNoStudyUid = "(no study uid)";

namespace model {

// --- Object kinds -------------------------------------------------------------------
ObjectKind object_kind(const InstanceRecord& instance);
bool is_document_kind(ObjectKind kind);
// A file of an image storage class that holds no pixel data: meant to be shown, and
// listed as no image, so its series may show nothing of it.
bool is_image_without_pixels(const InstanceRecord& instance);
std::vector<size_t> document_instance_indices(const std::vector<InstanceRecord>& instances);
InstanceRecord clone_instance_record(const InstanceRecord& instance);

// --- Building and ordering ----------------------------------------------------------
StudyModel new_study_model();
void merge_scan_batch(StudyModel& model, std::vector<ScanItem>&& items);
void order_series(SeriesRecord& series);
// The ordering pass of one update: orders every series whose needs_ordering is set.
void order_changed_series(StudyModel& model);
void sort_tree(StudyModel& model);

// --- Keys ---------------------------------------------------------------------------
PatientKey patient_key(const PatientRecord& patient);
StudyKey study_key(const PatientRecord& patient, const StudyRecord& study);
SeriesKey series_key(const PatientRecord& patient, const StudyRecord& study, const SeriesRecord& series);

// --- Queries ------------------------------------------------------------------------
// The records a key names: its own patient's, never a namesake under another patient.
const PatientRecord* find_patient(const std::vector<PatientRecord>& patients, const PatientKey& key);
const StudyRecord* find_study(const std::vector<PatientRecord>& patients, const StudyKey& key);
const SeriesRecord* find_series(const std::vector<PatientRecord>& patients, const SeriesKey& key);
inline const PatientRecord* find_patient(const StudyModel& model, const PatientKey& key) {
    return find_patient(model.patients, key);
}
inline const StudyRecord* find_study(const StudyModel& model, const StudyKey& key) {
    return find_study(model.patients, key);
}
inline const SeriesRecord* find_series(const StudyModel& model, const SeriesKey& key) {
    return find_series(model.patients, key);
}
SeriesRecord* find_series(StudyModel& model, const SeriesKey& key);
// The key images that the patient's own key-image documents name (empty for an unknown
// patient), and whether any patient has one.
const std::unordered_set<std::string>& key_images_of(const StudyModel& model, const PatientKey& patient);
bool has_key_images(const StudyModel& model);
// The graphics that the patient's own presentation states draw over the instance with
// that SOP Instance UID, or none.
const std::vector<GspsGraphicList>* gsps_graphics_of(const StudyModel& model, const PatientKey& patient,
                                                     const std::string& sop_instance_uid);
std::optional<size_t> frame_position(const SeriesRecord& series, const std::filesystem::path& file, uint32_t frame);
// The Image instances (indices, in series order) of the volume that holds the image at
// `position` of the frame list: in a series of several volumes over the same positions,
// that volume's (the first one's when the position lies beyond the list), with the
// number of the series' positions it lacks; otherwise every Image instance.
struct VolumeImages {
    std::vector<size_t> instances;
    uint64_t missing_positions = 0;
    uint64_t positions = 0;  // of the series
};
VolumeImages volume_image_instances(const SeriesRecord& series, size_t position);
// A volume's title, followed by "(3 of 80 positions missing)" when the volume lacks some.
std::string volume_title(std::string title, const VolumeImages& volume);

// The series of one study as keys: with images, those whose frame list is not empty;
// without, those with no frames that hold at least one document instance.
std::vector<SeriesKey> study_series_keys(const std::vector<PatientRecord>& patients, const StudyKey& study,
                                         bool images);

struct SeriesKeyCursor {
    const PatientRecord* patient = nullptr;
    const StudyRecord* study = nullptr;
    size_t position = 0;
    bool images = true;
};
std::optional<SeriesKey> next_series_key(SeriesKeyCursor& cursor);

struct OtherStudy {
    StudyKey key;
    std::string study_date;
    std::string study_description;
};
// The studies of the patient other than `left_out` (the reference study) that are of the
// same person as far as the files tell: none when the patient record names nobody (no
// name and no ID: anonymised studies of many people), and none whose birth date or sex
// differs from the reference study's where both state one.
struct OtherStudyCursor {
    const PatientRecord* patient = nullptr;
    size_t position = 0;
    std::string left_out;
};
std::optional<OtherStudy> next_other_study(OtherStudyCursor& cursor);

// One Study Instance UID that more than one patient carries: a data error, or an
// anonymisation that merged two people. Substitute keys of files without UID are not
// UIDs and never count.
struct SharedStudy {
    std::string study_key;
    std::vector<PatientKey> patients;  // in catalogue order
    SharedPath file;                   // a file of the study under the second of them
};
std::vector<SharedStudy> shared_studies(const StudyModel& model);

}  // namespace model
