// Test fixtures: temporary folders, synthetic DICOM files written with DCMTK, and the
// shared corpus of real files made by others.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class DcmFileFormat;
class DcmItem;

namespace fixture {

// A fresh empty folder under the system's temporary directory, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The corpus of real DICOM files ($BREVALT_TESTDATA, else ../shared/testdata next to the
// sources); nothing when it is absent.
std::optional<std::filesystem::path> testdata_dir();

// A folder of the real multi-volume series kept beside the corpus (volumes/NAME next to
// it); nothing when it is absent.
std::optional<std::filesystem::path> shared_volume(std::string_view name);

// The corpus manifest's rows (header included), each split at tabs.
std::vector<std::vector<std::string>> manifest_rows(const std::filesystem::path& corpus);

// Runs a program with an argument vector (no shell), its output discarded; its exit status,
// -1 when it cannot be started or does not exit normally.
int run_program(const std::vector<std::string>& args);
// Runs a program the same way and returns what it wrote to standard output.
std::string program_output(const std::vector<std::string>& args);
// Whether a program of that name is on the PATH.
bool have_program(const char* name);

// Writes bytes to a file, creating parent folders.
void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
void write_text(const std::filesystem::path& path, std::string_view text);

// Sets an environment variable (or removes it, for nothing) for the life of the object;
// the old value comes back afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Builds a DICOM data set with DCMTK and writes it as a Part 10 file.
// Values are given as DICOM strings ("1\\2") unless a typed setter is used.
class DicomBuilder {
public:
    DicomBuilder();
    ~DicomBuilder();
    DicomBuilder(DicomBuilder&&) noexcept;

    // Sets an element from its DICOM string form; the VR comes from the dictionary.
    DicomBuilder& set(uint16_t group, uint16_t element, std::string_view value);
    // Sets an element with an explicit VR name ("LO", "US" ...) from its string form.
    DicomBuilder& set_vr(uint16_t group, uint16_t element, std::string_view vr, std::string_view value);
    // Raw bytes for a text element (no charset conversion, may hold any byte), or the
    // bytes of an OB or UN element.
    DicomBuilder& set_raw(uint16_t group, uint16_t element, std::string_view vr, std::string_view bytes);
    DicomBuilder& set_u16(uint16_t group, uint16_t element, std::vector<uint16_t> values);
    DicomBuilder& set_f64(uint16_t group, uint16_t element, std::vector<double> values);  // FD
    DicomBuilder& set_f32(uint16_t group, uint16_t element, std::vector<float> values);   // FL
    // Native pixel data (OB when bits <= 8, else OW).
    DicomBuilder& pixels(std::vector<uint8_t> bytes, bool ow);
    // Encapsulated pixel data: the Basic Offset Table item's bytes, then the fragments.
    // The file must be written under the same (encapsulated) transfer syntax.
    DicomBuilder& encapsulated_pixels(std::string_view transfer_syntax, std::vector<uint8_t> offset_table,
                                      std::vector<std::vector<uint8_t>> fragments);
    // 64-bit unsigned values (OV), as the Extended Offset Table holds them.
    DicomBuilder& set_ov(uint16_t group, uint16_t element, std::vector<uint64_t> values);
    // Adds an item to a sequence (created when absent) and returns a builder for it.
    DicomBuilder item(uint16_t group, uint16_t element);
    // A sequence without items.
    DicomBuilder& empty_sequence(uint16_t group, uint16_t element);
    // Leaves an element out of the written file, also one that write() would add
    // (SOP Class and SOP Instance UID).
    DicomBuilder& omit(uint16_t group, uint16_t element);
    // Meta information: SOP class and instance (set from the data set when absent).
    // The value is taken byte for byte, NULs included.
    DicomBuilder& meta(uint16_t group, uint16_t element, std::string_view value);
    // The common image attributes of a small grey image (rows × columns, 16-bit unsigned).
    DicomBuilder& grey_image(uint16_t rows, uint16_t columns);

    // Writes the file; transfer syntax UID as text (default Explicit VR Little Endian).
    void write(const std::filesystem::path& path,
               std::string_view transfer_syntax = "1.2.840.10008.1.2.1") const;

private:
    struct Impl;
    explicit DicomBuilder(std::shared_ptr<Impl> parent, DcmItem* item);
    std::shared_ptr<Impl> impl_;
    DcmItem* item_ = nullptr;
};

// A CT series of `count` axial slices of side × side 16-bit samples in one study, one
// file per slice ("slice-000.dcm" …), each slice's picture a little different. Used where
// many large frames are needed (the frame cache under a budget). By default the slices lie
// 1 mm apart with pixels of 0.5 mm; with a gantry tilt the slices keep their positions
// along z and their planes are tilted about the patient's x axis by that many degrees.
struct CtStackGeometry {
    double pixel_spacing = 0.5;  // mm, between pixels
    double slice_spacing = 1;    // mm, between neighbouring slices
    double tilt_degrees = 0;
};
void write_ct_stack(const std::filesystem::path& folder, int count, uint16_t side, const CtStackGeometry& geometry = {});

}  // namespace fixture

// Skips the current test when the corpus is absent.
#define REQUIRE_TESTDATA(var)                                                            \
    const auto var##_opt = ::fixture::testdata_dir();                                    \
    if (!var##_opt) GTEST_SKIP() << "shared test data folder not found; set BREVALT_TESTDATA"; \
    const std::filesystem::path var = *var##_opt
