// Two patients' images in one folder, as two people's exports meet on one disc: the
// fixture of the tests that each patient's images stay under that patient.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace fixture {

// Which UIDs the two files share; each always has its own SOP Instance UID.
enum class SharedUids : uint8_t {
    None,            // neither file has a Study or a Series Instance UID
    StudyAndSeries,  // the same Study and Series Instance UIDs
    StudyOnly,       // the same Study Instance UID, a Series Instance UID each
};

// The pictures are 64 × 16: wider than a cell, so that they leave its corners free.
inline constexpr uint16_t kFixtureColumns = 64, kFixtureRows = 16;

// One patient of the fixture: names as stored and as the catalogue shows them, the file,
// and which half of the picture is white (the other half is black, under a window that
// maps them to 255 and 0).
struct FixturePatient {
    const char* stored_name;
    const char* name;  // display form
    const char* id;
    const char* file;
    bool white_top;  // else the left half
};
// Sorted by name, Ann comes first; Ben's name is the longer one by far on screen.
inline constexpr FixturePatient kAnn{"Able^Ann", "Able, Ann", "PAT-A", "ann.dcm", false};
inline constexpr FixturePatient kBen{"Baker^Bartholomew^Benedict", "Baker, Bartholomew Benedict", "PAT-B", "ben.dcm",
                                     true};
inline constexpr const char* kSharedStudyUid = "1.2.826.0.1.3680043.2.1125.27.1";

// Writes kAnn's and kBen's files (secondary-capture images, modality OT, no descriptions)
// into `folder`.
void write_two_patients(const std::filesystem::path& folder, SharedUids uids);

}  // namespace fixture
