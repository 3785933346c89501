// The study model: merging scan batches, the display order of instances, the order of
// patients, studies and series, and the read-only queries on them.
#include "catalogue/model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "catalogue/scan_texts.hpp"
#include "catalogue/slice_order.hpp"
#include "dicom/transfer_syntax.hpp"
#include "dicom/uid.hpp"

// Keeps at most two distinct non-empty values: the first one seen and the first one that differs
// from it. Later values are dropped, so add("M"), add("M"), add("F"), add("O") leaves first "M"
// and other "F".
void FileValues::add(const std::string& value) {
    if (value.empty()) return;
    if (first.empty())
        first = value;
    else if (other.empty() && value != first)
        other = value;
}

namespace model {

namespace {

// Used as the sort key of a series without a number, so those series sort after every numbered
// one.
constexpr int64_t kMissingNumber = std::numeric_limits<int64_t>::max();

using slices::along;
using slices::common_normal;
using slices::kSameSliceDistance;
using slices::number_before;
using slices::stable_merge_sort;

// Linear search over a member chosen by member pointer. The returned pointer points into the
// container, so a later push_back on that container can leave it dangling.
template <typename Records, typename Record = typename Records::value_type>
auto* find_by_key(Records& records, std::string Record::*key, const std::string& value) {
    auto found = std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.*key == value; });
    return found == records.end() ? nullptr : &*found;
}

// Two studies' files say the same of an attribute, or one of them says nothing of it.
bool agree(const FileValues& a, const FileValues& b) {
    if (a.first.empty() || b.first.empty()) return true;
    // Compares the two pairs in either order. For example, {M, F} agrees with {F, M}, but {M,
    // none} does not agree with {M, F}.
    return (a.first == b.first && a.other == b.other) || (a.first == b.other && a.other == b.first);
}

// A file repeats an object already listed in its series, and is left out, when the files
// say the same of it: the same SOP Instance UID, Series Number and Instance Number, and
// the same image (whatever the encoding, character set or size of either file). A file
// of another patient, study or series, or one that differs in any of these, is an
// instance of its own. Returns the listed object and the index of its instance.
std::optional<std::pair<ListedObject*, size_t>> listed_copy(const SeriesRecord& series,
                                                            std::vector<ListedObject>& listed, const ScanItem& item) {
    // Only listed objects with this UID, the same series number and the same image are candidates.
    // A candidate must also be the file of an instance in this series with the same instance
    // number, and that instance's index is returned.
    for (ListedObject& object : listed) {
        if (object.series_number != item.series_number || object.image != item.image) continue;
        for (size_t i = 0; i < series.instances.size(); ++i) {
            const InstanceRecord& instance = series.instances[i];
            if (instance.file == object.file && instance.instance_number == item.instance.instance_number)
                return std::pair{&object, i};
        }
    }
    return std::nullopt;
}

bool lossy(const InstanceRecord& instance) {
    return instance.lossy_compression || dicom::is_lossy_syntax(dicom::normalise_uid(instance.transfer_syntax));
}

bool path_before(const SharedPath& a, const SharedPath& b) {
    // Two missing paths give false both ways, so they count as equal.
    if (!a || !b) return a && !b;  // a file before none
    return paths::compare(*a, *b) < 0;
}

// Of two copies of one image, the one to list: the lossless one where the other went
// through a lossy coding, else the one whose path comes first. Whichever copy the scan
// meets first, the same one is listed.
bool better_copy(const InstanceRecord& candidate, const InstanceRecord& listed) {
    // Lossiness decides first; the path order settles only copies that are alike in it. That makes
    // the choice independent of scan order.
    if (lossy(candidate) != lossy(listed)) return !lossy(candidate);
    return path_before(candidate.file, listed.file);
}

// A copy of a listed image: the better of the two stays listed, in the listed one's place,
// and the other is counted as left out (the series names the left-out copy whose path
// comes first). The copy's key-image references and graphics are those of the listed one.
void take_copy(SeriesRecord& series, ListedObject& object, size_t listed, InstanceRecord&& copy) {
    // When the copy wins, it takes the listed instance's slot, so indices held by the listed
    // object stay valid. The series is then re-ordered because the new instance may carry other
    // ordering data.
    InstanceRecord& kept = series.instances[listed];
    SharedPath left_out = copy.file;
    if (better_copy(copy, kept)) {
        left_out = kept.file;
        // The shared-UID example must not name a file that is no longer listed, so it moves to the
        // copy that replaced it.
        if (series.shared_uid_example == left_out) series.shared_uid_example = copy.file;
        object.file = copy.file;
        kept = std::move(copy);
        series.needs_ordering = true;
    }
    ++series.repeated_files;
    // Keeps the left-out path that sorts first across every copy met so far.
    if (!series.repeated_example || path_before(left_out, series.repeated_example)) series.repeated_example = left_out;
}

int64_t series_number_key(const SeriesRecord& s) { return s.series_number.value_or(kMissingNumber); }

// Frames are filled by order_series, so this test only means something after the series has been
// ordered.
bool series_qualifies(const SeriesRecord& series, bool images) {
    if (images) return !series.frames.empty();
    return series.frames.empty() && !document_instance_indices(series.instances).empty();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Building and ordering
// ---------------------------------------------------------------------------------------

StudyModel new_study_model() { return StudyModel{}; }

// Patients are matched on ID and name together, studies on study_key within the patient, and
// series on series_key within the study. Copies are looked for only when the series already
// exists, because a copy must share it.
void merge_scan_batch(StudyModel& model, std::vector<ScanItem>&& items) {
    for (ScanItem& item : items) {
        auto& patients = model.patients;
        auto patient = std::find_if(patients.begin(), patients.end(), [&](const PatientRecord& p) {
            return p.patient_id == item.patient_id && p.patient_name == item.patient_name;
        });
        StudyRecord* study = nullptr;
        SeriesRecord* series = nullptr;
        if (patient != patients.end()) study = find_by_key(patient->studies, &StudyRecord::study_key, item.study_key);
        if (study) series = find_by_key(study->series, &SeriesRecord::series_key, item.series_key);

        bool shares_uid = false;
        if (const std::string& uid = item.instance.sop_instance_uid; !uid.empty()) {
            // The list for a UID spans the whole model, so one UID seen in another series or study
            // is recorded here too.
            auto& listed = model.seen_sop_uids[uid];
            if (const auto copy = series ? listed_copy(*series, listed, item) : std::nullopt) {
                take_copy(*series, *copy->first, copy->second, std::move(item.instance));
                continue;
            }
            // A non-empty list here means the UID already belongs to a different object, because a
            // true copy was handled above.
            shares_uid = !listed.empty();
            listed.push_back(ListedObject{item.instance.file, item.series_number, item.image});
        }
        ++model.instance_count;
        if (patient == patients.end()) {
            PatientRecord created;
            created.patient_id = item.patient_id;
            created.patient_name = item.patient_name;
            created.birth_date = item.birth_date;
            created.sex = item.sex;
            patients.push_back(std::move(created));
            // The push_back may have moved every patient, so the iterator is taken again from the
            // end.
            patient = std::prev(patients.end());
        }
        // The patient keeps the first file's birth date and sex as its fields. The FileValues also
        // record whether a later file disagrees.
        patient->birth_dates.add(item.birth_date);
        patient->sexes.add(item.sex);
        for (std::string& ref : item.key_image_refs) patient->key_images.insert(std::move(ref));
        for (auto& [referenced, graphics] : item.gsps_graphics) {
            // Indexing creates an entry for every referenced UID, even when that item carries no
            // graphics.
            auto& list = patient->gsps_graphics[referenced];
            if (graphics) list.push_back(std::move(graphics));
        }
        if (!study) {
            patient->studies.push_back(StudyRecord{item.study_key, item.study_date, item.study_time,
                                                   item.study_description, item.accession_number, {}});
            study = &patient->studies.back();
        }
        study->birth_dates.add(item.birth_date);
        study->sexes.add(item.sex);
        if (!series) {
            SeriesRecord created;
            created.series_number = item.series_number;
            created.series_key = item.series_key;
            created.series_description = item.series_description;
            created.modality = item.modality;
            study->series.push_back(std::move(created));
            series = &study->series.back();
        }
        // The post-increment makes only the first image that shares a UID become the example.
        if (shares_uid && series->shared_uid_images++ == 0) series->shared_uid_example = item.instance.file;
        series->instances.push_back(std::move(item.instance));
        series->needs_ordering = true;
    }
    // The items' contents were moved out above, so the batch is emptied rather than left holding
    // moved-from values.
    items.clear();
}

void order_series(SeriesRecord& series) {
    auto& instances = series.instances;
    std::vector<size_t> order(instances.size());
    // Sorting is done on indices so that the volume numbers found below, which are indexed by the
    // original positions, stay valid until the final rebuild.
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;

    series.volumes = 1;
    if (const auto normal = common_normal(instances)) {
        const auto& u = *normal;
        auto normal_before = [&](size_t ia, size_t ib) {
            const InstanceRecord& a = instances[ia];
            const InstanceRecord& b = instances[ib];
            if (a.position && b.position) {
                const double da = along(*a.position, u);
                const double db = along(*b.position, u);
                // Positions closer than kSameSliceDistance along the normal count as one place and
                // fall back to number order. This tolerance makes equality non-transitive.
                if (std::abs(da - db) > kSameSliceDistance) return da < db;
            }
            return number_before(a, b);
        };
        // Several volumes over the same positions are read one volume at a time: along
        // the normal with ties broken by number, their images would alternate.
        const slices::Volumes volumes = slices::find_volumes(instances, u);
        const std::vector<uint32_t>& volume = volumes.of;
        series.volumes = volumes.count;
        stable_merge_sort(order, [&](size_t ia, size_t ib) {
            if (volume[ia] != volume[ib]) return volume[ia] < volume[ib];
            return normal_before(ia, ib);
        });
        // Run the way the instance numbers mostly rise, every volume the same way.
        size_t increasing = 0, decreasing = 0;
        // Only neighbours inside one volume with both numbers present are counted. For example,
        // numbers 3, 2, 1 give two decreases and no increase.
        for (size_t k = 1; k < order.size(); ++k) {
            if (volume[order[k - 1]] != volume[order[k]]) continue;
            const auto& first = instances[order[k - 1]].instance_number;
            const auto& second = instances[order[k]].instance_number;
            if (!first || !second) continue;
            if (*second > *first) ++increasing;
            else if (*second < *first) ++decreasing;
        }
        if (decreasing > increasing) {
            // Each volume's run is reversed in place, so the volumes keep their order while the
            // slices inside each one are flipped.
            for (auto run = order.begin(); run != order.end();) {
                const auto end = std::find_if(run, order.end(), [&](size_t i) { return volume[i] != volume[*run]; });
                std::reverse(run, end);
                run = end;
            }
        }
    } else {
        stable_merge_sort(order, [&](size_t ia, size_t ib) { return number_before(instances[ia], instances[ib]); });
    }

    std::vector<InstanceRecord> sorted;
    sorted.reserve(instances.size());
    // Instances are moved into the new order, which invalidates any index taken before ordering.
    for (size_t i : order) sorted.push_back(std::move(instances[i]));
    instances.swap(sorted);

    series.frames.clear();
    // Frames are rebuilt against the new order, with one entry per frame of each image instance.
    // Non-image objects get no frames.
    for (size_t i = 0; i < instances.size(); ++i) {
        if (object_kind(instances[i]) != ObjectKind::Image) continue;
        for (uint32_t f = 0; f < instances[i].frames; ++f) series.frames.push_back(FrameRef{i, f});
    }
}

void order_changed_series(StudyModel& model) {
    for (auto& patient : model.patients) {
        for (auto& study : patient.studies) {
            for (auto& series : study.series) {
                if (!series.needs_ordering) continue;
                // The flag is cleared before ordering, so each changed series is ordered once per
                // call.
                series.needs_ordering = false;
                order_series(series);
            }
        }
    }
}

void sort_tree(StudyModel& model) {
    // Proper strict weak orders: the standard stable sort serves here.
    std::stable_sort(model.patients.begin(), model.patients.end(), [](const PatientRecord& a, const PatientRecord& b) {
        // Patients sort by name, then by ID, both ascending by byte comparison.
        if (int c = a.patient_name.compare(b.patient_name); c != 0) return c < 0;
        return a.patient_id < b.patient_id;
    });
    for (auto& patient : model.patients) {
        std::stable_sort(patient.studies.begin(), patient.studies.end(),
                         [](const StudyRecord& a, const StudyRecord& b) {
                             // Dates and times are compared as strings in descending order, which
                             // puts the newest study first when the strings share one format.
                             if (int c = a.study_date.compare(b.study_date); c != 0) return c > 0;
                             return a.study_time > b.study_time;
                         });
        for (auto& study : patient.studies) {
            std::stable_sort(study.series.begin(), study.series.end(), [](const SeriesRecord& a, const SeriesRecord& b) {
                // Series without a number sort last through kMissingNumber; ties fall back to
                // series_key.
                if (series_number_key(a) != series_number_key(b)) return series_number_key(a) < series_number_key(b);
                return a.series_key < b.series_key;
            });
        }
    }
}

// ---------------------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------------------

PatientKey patient_key(const PatientRecord& patient) { return PatientKey{patient.patient_id, patient.patient_name}; }

StudyKey study_key(const PatientRecord& patient, const StudyRecord& study) {
    return StudyKey{patient_key(patient), study.study_key};
}

SeriesKey series_key(const PatientRecord& patient, const StudyRecord& study, const SeriesRecord& series) {
    return SeriesKey{study_key(patient, study), series.series_key};
}

const PatientRecord* find_patient(const std::vector<PatientRecord>& patients, const PatientKey& key) {
    for (const auto& patient : patients)
        if (patient.patient_id == key.patient_id && patient.patient_name == key.patient_name) return &patient;
    return nullptr;
}

const std::unordered_set<std::string>& key_images_of(const StudyModel& model, const PatientKey& patient) {
    // An unknown patient gets a static empty set, so the returned reference always refers to a
    // live object.
    static const std::unordered_set<std::string> none;
    const PatientRecord* record = find_patient(model, patient);
    return record ? record->key_images : none;
}

bool has_key_images(const StudyModel& model) {
    return std::ranges::any_of(model.patients, [](const PatientRecord& p) { return !p.key_images.empty(); });
}

const std::vector<GspsGraphicList>* gsps_graphics_of(const StudyModel& model, const PatientKey& patient,
                                                     const std::string& sop_instance_uid) {
    const PatientRecord* record = find_patient(model, patient);
    if (!record) return nullptr;
    // Null both for an unknown patient and for a UID without graphics.
    const auto found = record->gsps_graphics.find(sop_instance_uid);
    return found == record->gsps_graphics.end() ? nullptr : &found->second;
}

const StudyRecord* find_study(const std::vector<PatientRecord>& patients, const StudyKey& key) {
    const PatientRecord* patient = find_patient(patients, key.patient);
    if (!patient) return nullptr;
    for (const auto& study : patient->studies)
        if (study.study_key == key.study_key) return &study;
    return nullptr;
}

const SeriesRecord* find_series(const std::vector<PatientRecord>& patients, const SeriesKey& key) {
    const StudyRecord* study = find_study(patients, key.study);
    if (!study) return nullptr;
    for (const auto& series : study->series)
        if (series.series_key == key.series) return &series;
    return nullptr;
}

SeriesRecord* find_series(StudyModel& model, const SeriesKey& key) {
    // The const search is reused. Removing const is sound here because the model itself was passed
    // as non-const.
    return const_cast<SeriesRecord*>(find_series(std::as_const(model.patients), key));
}

std::optional<size_t> frame_position(const SeriesRecord& series, const std::filesystem::path& file, uint32_t frame) {
    for (size_t p = 0; p < series.frames.size(); ++p) {
        const FrameRef& ref = series.frames[p];
        // Indices past the end of the instances are skipped rather than read.
        if (ref.frame != frame || ref.instance >= series.instances.size()) continue;
        const SharedPath& path = series.instances[ref.instance].file;
        if (path && paths::equal(*path, file)) return p;
    }
    return std::nullopt;
}

// Lists every image instance of the series. When the series holds two or more volumes, it keeps
// only the volume of the frame at the given position, or volume 0 if that position is out of
// range.
VolumeImages volume_image_instances(const SeriesRecord& series, size_t position) {
    VolumeImages out;
    const auto& instances = series.instances;
    for (size_t i = 0; i < instances.size(); ++i)
        if (object_kind(instances[i]) == ObjectKind::Image) out.instances.push_back(i);
    if (series.volumes < 2) return out;
    // Volumes are found again from the current positions because only their count is stored on the
    // series.
    const auto normal = common_normal(instances);
    if (!normal) return out;
    const slices::Volumes volumes = slices::find_volumes(instances, *normal);
    if (volumes.count < 2) return out;
    uint32_t volume = 0;
    if (position < series.frames.size() && series.frames[position].instance < instances.size())
        volume = volumes.of[series.frames[position].instance];
    std::erase_if(out.instances, [&](size_t i) { return volumes.of[i] != volume; });
    // Each image of a volume stands at a position of its own.
    out.positions = volumes.positions;
    // For example, a volume spanning 20 positions with 18 images is missing 2. Extra images never
    // give a negative count.
    out.missing_positions = volumes.positions > out.instances.size() ? volumes.positions - out.instances.size() : 0;
    return out;
}

std::string volume_title(std::string title, const VolumeImages& volume) {
    // The title changes only when positions are missing; the format then receives the title, the
    // missing count and the position count.
    if (volume.missing_positions == 0) return title;
    return fmt::format(scan::text_of(scan::Text::MissingPositions), title, volume.missing_positions, volume.positions);
}

std::vector<SeriesKey> study_series_keys(const std::vector<PatientRecord>& patients, const StudyKey& study,
                                         bool images) {
    std::vector<SeriesKey> keys;
    const StudyRecord* record = find_study(patients, study);
    if (!record) return keys;
    SeriesKeyCursor cursor{find_patient(patients, study.patient), record, 0, images};
    while (auto key = next_series_key(cursor)) keys.push_back(std::move(*key));
    return keys;
}

std::optional<SeriesKey> next_series_key(SeriesKeyCursor& cursor) {
    if (!cursor.patient || !cursor.study) return std::nullopt;
    const auto& list = cursor.study->series;
    while (cursor.position < list.size()) {
        // The position advances past each series examined, so the next call resumes after the one
        // returned.
        const SeriesRecord& series = list[cursor.position++];
        if (series_qualifies(series, cursor.images)) return series_key(*cursor.patient, *cursor.study, series);
    }
    return std::nullopt;
}

std::optional<OtherStudy> next_other_study(OtherStudyCursor& cursor) {
    const PatientRecord* patient = cursor.patient;
    // A patient with both ID and name empty has no other studies offered.
    if (!patient || (patient->patient_id.empty() && patient->patient_name.empty())) return std::nullopt;
    const auto& list = patient->studies;
    // When the left-out study exists, only studies whose files agree with it on birth dates and
    // sexes are offered. Without it, every other study passes.
    const StudyRecord* reference = find_by_key(list, &StudyRecord::study_key, cursor.left_out);
    while (cursor.position < list.size()) {
        const StudyRecord& study = list[cursor.position++];
        if (study.study_key == cursor.left_out) continue;
        if (reference && !(agree(reference->birth_dates, study.birth_dates) && agree(reference->sexes, study.sexes)))
            continue;
        return OtherStudy{study_key(*patient, study), study.study_date, study.study_description};
    }
    return std::nullopt;
}

std::vector<SharedStudy> shared_studies(const StudyModel& model) {
    std::vector<SharedStudy> shared;
    // The string_view keys point into the model's own study_key strings, which stay put because
    // the model is const for the whole call.
    std::unordered_map<std::string_view, size_t> first_patient;  // study key → patient index
    std::unordered_map<std::string_view, size_t> entry;          // study key → index in `shared`
    for (size_t p = 0; p < model.patients.size(); ++p) {
        const PatientRecord& patient = model.patients[p];
        for (const StudyRecord& study : patient.studies) {
            const std::string_view key = study.study_key;
            // Study keys beginning with kNoStudyUid are skipped, so studies without a UID are
            // never reported as shared.
            if (key.starts_with(kNoStudyUid)) continue;
            const auto [first, added] = first_patient.emplace(key, p);
            // The first patient with a key is only remembered. An entry is made when the key turns
            // up under a second patient, starting with the first patient and then adding each
            // later one.
            if (added) continue;
            auto [at, created] = entry.emplace(key, shared.size());
            if (created) {
                SharedStudy s{study.study_key, {patient_key(model.patients[first->second])}, nullptr};
                // The example file comes from the study under the second patient: the front
                // instance of its first series that has a file.
                for (const SeriesRecord& series : study.series) {
                    if (series.instances.empty() || !series.instances.front().file) continue;
                    s.file = series.instances.front().file;
                    break;
                }
                shared.push_back(std::move(s));
            }
            shared[at->second].patients.push_back(patient_key(patient));
        }
    }
    return shared;
}

}  // namespace model
