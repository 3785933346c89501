/*
 * Writes two one-frame grey images, one per fixture patient, into one folder. Each image is 64 ×
 * 16 at two bytes a pixel, with one half set to 1000 and the other to 0; the patient's `white_top`
 * picks the half. Each file gets its own SOP Instance UID. Study and Series Instance UIDs are
 * added only as the `SharedUids` choice asks.
 */
#include "support/two_patients.hpp"

#include "support/fixtures.hpp"

namespace fixture {

namespace {

std::vector<uint8_t> half_white(bool top) {
    std::vector<uint8_t> bytes(size_t(kFixtureColumns) * kFixtureRows * 2);
    for (size_t y = 0; y < kFixtureRows; ++y)
        for (size_t x = 0; x < kFixtureColumns; ++x) {
            const uint16_t v = (top ? y < kFixtureRows / 2 : x < kFixtureColumns / 2) ? 1000 : 0;
            // Samples are stored low byte first: 1000 becomes 0xE8 then 0x03.
            bytes[(y * kFixtureColumns + x) * 2] = uint8_t(v & 0xFF);
            bytes[(y * kFixtureColumns + x) * 2 + 1] = uint8_t(v >> 8);
        }
    return bytes;
}

}  // namespace

void write_two_patients(const std::filesystem::path& folder, SharedUids uids) {
    // `n` is 1 for Ann and 2 for Ben, so the two SOP Instance UIDs end in .1 and .2.
    int n = 0;
    for (const FixturePatient& patient : {kAnn, kBen}) {
        ++n;
        DicomBuilder b;
        b.grey_image(kFixtureRows, kFixtureColumns)
            .pixels(half_white(patient.white_top), true)
            .set(0x0008, 0x0018, "1.2.826.0.1.3680043.2.1125.27.9." + std::to_string(n))
            .set(0x0008, 0x0060, "OT")
            .set(0x0010, 0x0010, patient.stored_name)
            .set(0x0010, 0x0020, patient.id)
            .set(0x0020, 0x0011, "1")
            .set(0x0020, 0x0013, "1")
            .set(0x0028, 0x1050, "500")
            .set(0x0028, 0x1051, "1000");
        if (uids != SharedUids::None) b.set(0x0020, 0x000D, kSharedStudyUid);
        if (uids == SharedUids::StudyAndSeries) b.set(0x0020, 0x000E, std::string(kSharedStudyUid) + ".1");
        // Ann's series gets the suffix .2 and Ben's .3, so each series UID differs from the other
        // and from the shared series' .1.
        if (uids == SharedUids::StudyOnly) b.set(0x0020, 0x000E, std::string(kSharedStudyUid) + "." + std::to_string(n + 1));
        b.write(folder / patient.file);
    }
}

}  // namespace fixture
