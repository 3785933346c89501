/*
 * Helpers for tests: self-removing temporary folders, finding the shared corpus, running programs
 * without a shell, temporary environment variables, file writing, and a DCMTK-based builder of
 * DICOM files. A DicomBuilder and every builder returned by its item() share one Impl, which holds
 * the file, the omitted tags and the meta flag. Each builder's setters insert into its own DcmItem
 * of that one tree. write(), called on any of them, saves the whole file. write_ct_stack makes one
 * builder per slice, writes it, and then drops it.
 */
#include "support/fixtures.hpp"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrfd.h>
#include <dcmtk/dcmdata/dcvrfl.h>
#include <dcmtk/dcmdata/dcvrus.h>
#include <dcmtk/dcmdata/dcvrov.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/oflog/oflog.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace fixture {

namespace fs = std::filesystem;

TempDir::TempDir() {
    // The folder name joins the process id, this counter and a random number, so objects in one
    // process and tests running in parallel processes get different folders.
    static std::atomic<int> counter{0};
    std::random_device rd;
    path_ = fs::temp_directory_path() /
            ("brevalt-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
             std::to_string(rd()));
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    // Only error_code overloads are used, so failures while cleaning up are ignored rather than
    // thrown out of the destructor.
    std::error_code ec;
    // Tests may leave read-only files or folders behind.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Adding owner rights lets remove_all delete the contents of read-only folders. Symlinks
        // are skipped so that their targets, which may lie outside the folder, keep their
        // permissions.
        if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

std::optional<fs::path> testdata_dir() {
    std::vector<fs::path> candidates;
    // The environment variable is tried before the compiled-in path, and an empty value counts as
    // unset. The first candidate holding MANIFEST.tsv wins.
    if (const char* env = std::getenv("BREVALT_TESTDATA"); env && *env) candidates.emplace_back(env);
#ifdef BREVALT_TESTDATA
    candidates.emplace_back(BREVALT_TESTDATA);
#endif
    for (const auto& c : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(c / "MANIFEST.tsv", ec)) return fs::canonical(c, ec);
    }
    return std::nullopt;
}

std::optional<fs::path> shared_volume(std::string_view name) {
    const auto corpus = testdata_dir();
    if (!corpus) return std::nullopt;
    // The volumes folder is a sibling of the corpus: for a corpus at /x/testdata, name "a" gives
    // /x/volumes/a.
    const fs::path folder = corpus->parent_path() / "volumes" / name;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::nullopt;
    return folder;
}

std::vector<std::vector<std::string>> manifest_rows(const fs::path& corpus) {
    // A manifest that cannot be opened gives no rows. Inside a line, two tabs in a row give an
    // empty field, but a trailing tab adds none.
    std::ifstream manifest(corpus / "MANIFEST.tsv");
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(manifest, line);) {
        std::vector<std::string> columns;
        std::stringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) columns.push_back(field);
        rows.push_back(std::move(columns));
    }
    return rows;
}

int run_program(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The pointers point into args, which must outlive the spawn. The const_cast only fits
    // posix_spawn's char* signature.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both stdout and stderr go to /dev/null, so a chatty program cannot fill a pipe or clutter
    // the test log.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    // A child killed by a signal gives -1, the same as a spawn or wait failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string program_output(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child writes to the pipe and closes its copy of the read end. Its stderr is discarded.
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its write end. Otherwise read would never see end of file once the
    // child exits.
    close(pipe_ends[1]);
    std::string out;
    if (rc == 0) {
        char buffer[512];
        // All output is read before waitpid, so a child that fills the pipe buffer cannot block
        // while the parent waits for it.
        for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(got));
        int status = 0;
        waitpid(pid, &status, 0);
    }
    // If the spawn fails, the result is an empty string and both pipe ends are still closed. The
    // child's exit status is never reported.
    close(pipe_ends[0]);
    return out;
}

bool have_program(const char* name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

// name_ keeps the caller's pointer, so that string must outlive the object. The old value is
// copied before setenv, which may overwrite getenv's storage.
ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        setenv(name_, old_->c_str(), 1);
    else
        unsetenv(name_);
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream state also covers a failed open, so any failure throws after the write attempt.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_text(const fs::path& path, std::string_view text) {
    write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Shared through shared_ptr by a builder and all its item builders, so the file stays alive while
// any of them exists.
struct DicomBuilder::Impl {
    DcmFileFormat format;
    std::vector<DcmTagKey> omitted;
    bool meta_set = false;  // meta() was used: keep those values when writing
};

namespace {

// Turns a DCMTK failure into an exception carrying the condition's text and what was being done.
void check(const OFCondition& c, const char* what) {
    if (c.bad()) throw std::runtime_error(std::string(what) + ": " + c.text());
}

DcmEVR vr_from_name(std::string_view name) {
    DcmVR vr(std::string(name).c_str());
    return vr.getEVR();
}

}  // namespace

DicomBuilder::DicomBuilder() : impl_(std::make_shared<Impl>()) {
    // DCMTK logging is switched off so tests that build deliberately odd files stay quiet.
    OFLog::configure(OFLogger::OFF_LOG_LEVEL);
    item_ = impl_->format.getDataset();
}

// The child DcmItem is owned by the DCMTK tree inside impl_, not by this builder.
DicomBuilder::DicomBuilder(std::shared_ptr<Impl> parent, DcmItem* item) : impl_(std::move(parent)), item_(item) {}
DicomBuilder::~DicomBuilder() = default;
DicomBuilder::DicomBuilder(DicomBuilder&&) noexcept = default;

DicomBuilder& DicomBuilder::set(uint16_t group, uint16_t element, std::string_view value) {
    check(item_->putAndInsertString(DcmTagKey(group, element), std::string(value).c_str()), "set");
    return *this;
}

DicomBuilder& DicomBuilder::set_vr(uint16_t group, uint16_t element, std::string_view vr, std::string_view value) {
    DcmTag tag(DcmTagKey(group, element), DcmVR(vr_from_name(vr)));
    DcmElement* e = nullptr;
    check(DcmItem::newDicomElementWithVR(e, tag), "new element");
    check(e->putString(std::string(value).c_str()), "put");
    // insert with replace set to true puts the element in place of any existing one with the same
    // tag, and the item takes ownership.
    check(item_->insert(e, true), "insert");
    return *this;
}

DicomBuilder& DicomBuilder::set_raw(uint16_t group, uint16_t element, std::string_view vr, std::string_view bytes) {
    DcmTag tag(DcmTagKey(group, element), DcmVR(vr_from_name(vr)));
    DcmElement* e = nullptr;
    check(DcmItem::newDicomElementWithVR(e, tag), "new element");
    const DcmEVR evr = tag.getEVR();
    // OB and UN get a byte array. Any other VR gets a string with an explicit length, so bytes
    // after a NUL are kept.
    if (evr == EVR_OB || evr == EVR_UN)
        check(e->putUint8Array(reinterpret_cast<const Uint8*>(bytes.data()), static_cast<unsigned long>(bytes.size())),
              "put");
    else
        check(e->putString(bytes.data(), static_cast<Uint32>(bytes.size())), "put");
    check(item_->insert(e, true), "insert");
    return *this;
}

DicomBuilder& DicomBuilder::set_u16(uint16_t group, uint16_t element, std::vector<uint16_t> values) {
    auto* e = new DcmUnsignedShort(DcmTag(DcmTagKey(group, element), EVR_US));
    check(e->putUint16Array(values.data(), static_cast<unsigned long>(values.size())), "put");
    check(item_->insert(e, true), "insert");
    return *this;
}

DicomBuilder& DicomBuilder::set_f64(uint16_t group, uint16_t element, std::vector<double> values) {
    auto* e = new DcmFloatingPointDouble(DcmTag(DcmTagKey(group, element), EVR_FD));
    check(e->putFloat64Array(values.data(), static_cast<unsigned long>(values.size())), "put");
    check(item_->insert(e, true), "insert");
    return *this;
}

DicomBuilder& DicomBuilder::set_f32(uint16_t group, uint16_t element, std::vector<float> values) {
    auto* e = new DcmFloatingPointSingle(DcmTag(DcmTagKey(group, element), EVR_FL));
    check(e->putFloat32Array(values.data(), static_cast<unsigned long>(values.size())), "put");
    check(item_->insert(e, true), "insert");
    return *this;
}

DicomBuilder& DicomBuilder::pixels(std::vector<uint8_t> bytes, bool ow) {
    if (ow) {
        // Bytes are paired into 16-bit words in host memory order. An odd length gets a zero byte
        // at the end, so 5 bytes make 3 words.
        std::vector<uint16_t> words((bytes.size() + 1) / 2);
        std::memcpy(words.data(), bytes.data(), bytes.size());
        check(item_->putAndInsertUint16Array(DCM_PixelData, words.data(), static_cast<unsigned long>(words.size())),
              "pixels");
    } else {
        check(item_->putAndInsertUint8Array(DCM_PixelData, bytes.data(), static_cast<unsigned long>(bytes.size())),
              "pixels");
    }
    return *this;
}

DicomBuilder& DicomBuilder::encapsulated_pixels(std::string_view transfer_syntax, std::vector<uint8_t> offset_table,
                                                std::vector<std::vector<uint8_t>> fragments) {
    auto* sequence = new DcmPixelSequence(DcmTag(DCM_PixelData, EVR_OB));
    const auto add_item = [&](const std::vector<uint8_t>& bytes) {
        auto* item = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
        check(item->putUint8Array(bytes.data(), static_cast<unsigned long>(bytes.size())), "fragment");
        check(sequence->insert(item), "insert fragment");
    };
    // The first item is always the Basic Offset Table, even when its bytes are empty, and the
    // fragments follow in the given order.
    add_item(offset_table);
    for (const auto& fragment : fragments) add_item(fragment);
    auto* pixel = new DcmPixelData(DcmTag(DCM_PixelData, EVR_OB));
    // The representation is claimed for the syntax the file is written in, so DCMTK
    // writes the fragments as they are.
    pixel->putOriginalRepresentation(DcmXfer(std::string(transfer_syntax).c_str()).getXfer(), nullptr, sequence);
    check(item_->insert(pixel, true), "insert pixels");
    return *this;
}

DicomBuilder& DicomBuilder::set_ov(uint16_t group, uint16_t element, std::vector<uint64_t> values) {
    auto* e = new DcmOther64bitVeryLong(DcmTag(DcmTagKey(group, element), EVR_OV));
    check(e->putUint64Array(values.data(), static_cast<unsigned long>(values.size())), "put");
    check(item_->insert(e, true), "insert");
    return *this;
}

DicomBuilder DicomBuilder::item(uint16_t group, uint16_t element) {
    DcmItem* child = nullptr;
    // The -2 item number makes DCMTK append a new item, creating the sequence if it is absent.
    // Each call therefore adds another item.
    check(item_->findOrCreateSequenceItem(DcmTagKey(group, element), child, -2), "item");
    return DicomBuilder(impl_, child);
}

DicomBuilder& DicomBuilder::empty_sequence(uint16_t group, uint16_t element) {
    check(item_->insertEmptyElement(DcmTag(DcmTagKey(group, element), EVR_SQ)), "empty sequence");
    return *this;
}

DicomBuilder& DicomBuilder::omit(uint16_t group, uint16_t element) {
    // The tag is only recorded here. write() removes it from the top-level data set, and
    // duplicates do no harm.
    impl_->omitted.emplace_back(group, element);
    return *this;
}

DicomBuilder& DicomBuilder::meta(uint16_t group, uint16_t element, std::string_view value) {
    // The value is passed with its size, so embedded NULs survive. Setting meta_set changes how
    // write() builds the meta group.
    check(impl_->format.getMetaInfo()->putAndInsertString(DcmTagKey(group, element), value.data(),
                                                          static_cast<Uint32>(value.size())),
          "meta");
    impl_->meta_set = true;
    return *this;
}

DicomBuilder& DicomBuilder::grey_image(uint16_t rows, uint16_t columns) {
    set(0x0008, 0x0016, UID_SecondaryCaptureImageStorage);
    set(0x0028, 0x0002, "1");
    set(0x0028, 0x0004, "MONOCHROME2");
    set_u16(0x0028, 0x0010, {rows});
    set_u16(0x0028, 0x0011, {columns});
    // Pixels are 16 bits allocated and stored with high bit 15. Pixel representation 0 makes them
    // unsigned.
    set_u16(0x0028, 0x0100, {16});
    set_u16(0x0028, 0x0101, {16});
    set_u16(0x0028, 0x0102, {15});
    set_u16(0x0028, 0x0103, {0});
    return *this;
}

void DicomBuilder::write(const fs::path& path, std::string_view transfer_syntax) const {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    // write works on the top-level data set whichever builder calls it. Items reached through
    // item() are saved with their parents.
    DcmDataset* ds = impl_->format.getDataset();
    const auto omitted = [&](const DcmTagKey& tag) {
        return std::find(impl_->omitted.begin(), impl_->omitted.end(), tag) != impl_->omitted.end();
    };
    if (!ds->tagExists(DCM_SOPInstanceUID) && !omitted(DCM_SOPInstanceUID)) {
        char uid[100];
        // The UID is stored in the data set, so a second write of the same builder reuses it.
        ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    }
    if (!ds->tagExists(DCM_SOPClassUID) && !omitted(DCM_SOPClassUID))
        ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    // Removal follows the defaults so that omit() also drops elements set explicitly. remove
    // returns null for an absent tag, and deleting null does nothing.
    for (const DcmTagKey& tag : impl_->omitted) delete ds->remove(tag);
    // An unrecognised UID gives EXS_Unknown, and the file is then saved as Explicit VR Little
    // Endian.
    const E_TransferSyntax xfer = DcmXfer(std::string(transfer_syntax).c_str()).getXfer();
    // Values set by meta() are kept and only what is missing is filled in; otherwise the
    // meta group is made anew from the data set.
    check(impl_->format.saveFile(path.c_str(), xfer == EXS_Unknown ? EXS_LittleEndianExplicit : xfer,
                                 EET_UndefinedLength, EGL_recalcGL, EPD_noChange, 0, 0,
                                 impl_->meta_set ? EWM_fileformat : EWM_createNewMeta),
          "save");
}

void write_ct_stack(const fs::path& folder, int count, uint16_t side, const CtStackGeometry& geometry) {
    // The slice plane turns about x: the row direction stays (1,0,0) and the column direction
    // becomes (0,cos,sin). For a tilt of 0 the orientation text is exactly 1\0\0\0\1\0.
    const double tilt = geometry.tilt_degrees * M_PI / 180;
    const std::string orientation = geometry.tilt_degrees == 0
                                        ? std::string("1\\0\\0\\0\\1\\0")
                                        : fmt::format("1\\0\\0\\0\\{:.6f}\\{:.6f}", std::cos(tilt), std::sin(tilt));
    // One buffer of 2 bytes per sample is reused and fully rewritten for each slice.
    std::vector<uint8_t> pixels(size_t(side) * side * 2);
    for (int slice = 0; slice < count; ++slice) {
        for (size_t y = 0; y < side; ++y)
            for (size_t x = 0; x < side; ++x) {
                // Values stay in 0..1999 and shift by 37 per slice. For slice 2 at x=3, y=4 the
                // value is 3+4+74=81, stored low byte first.
                const uint16_t v = uint16_t((x + y + size_t(slice) * 37) % 2000);
                const size_t at = (y * side + x) * 2;
                pixels[at] = uint8_t(v & 0xFF);
                pixels[at + 1] = uint8_t(v >> 8);
            }
        // Instance numbers and UID suffixes start at 1, while file names start at slice-000.
        const std::string number = std::to_string(slice + 1);
        // The position along z is slice × spacing: slice 3 at spacing 1 gives 0\0\3. Rescale
        // intercept -1024 and slope 1 turn stored samples into values from -1024.
        DicomBuilder()
            .grey_image(side, side)
            .pixels(pixels, true)
            .set(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.2")
            .set(0x0008, 0x0018, "1.2.826.0.1.3680043.2.1125.77." + number)
            .set(0x0008, 0x0060, "CT")
            .set(0x0010, 0x0010, "Stack^Test")
            .set(0x0010, 0x0020, "STACK1")
            .set(0x0020, 0x000D, "1.2.826.0.1.3680043.2.1125.77")
            .set(0x0020, 0x000E, "1.2.826.0.1.3680043.2.1125.77.1")
            .set(0x0008, 0x103E, "Stack")
            .set(0x0020, 0x0011, "1")
            .set(0x0020, 0x0013, number)
            .set(0x0020, 0x0032, fmt::format("0\\0\\{:g}", slice * geometry.slice_spacing))
            .set(0x0020, 0x0037, orientation)
            .set(0x0028, 0x0030, fmt::format("{:g}\\{:g}", geometry.pixel_spacing, geometry.pixel_spacing))
            .set(0x0018, 0x0050, fmt::format("{:g}", geometry.slice_spacing))
            .set(0x0028, 0x1052, "-1024")
            .set(0x0028, 0x1053, "1")
            .write(folder / fmt::format("slice-{:03}.dcm", slice));
    }
}

}  // namespace fixture
