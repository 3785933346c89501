/*
 * Tests how the loader finds the folder a program runs from and the DICOM media near it: the
 * bundle root for a program path, which entries make a folder count as media, and the order in
 * which discovery searches the program's folder and its ancestors. The file-system cases run
 * inside a fixture temporary folder, and each table row is tagged with its program path or case
 * name when it fails.
 */
#include <gtest/gtest.h>

#include "catalogue/media.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;

TEST(media, bundle_root_is_the_program_folder_or_the_folder_holding_the_bundle) {
    // A program under an ancestor with an .app extension, in any letter case, yields that bundle's
    // parent folder; otherwise the program's own folder is the root, and a bare relative name
    // yields no root at all.
    const struct {
        const char* program;
        std::optional<std::string> root;
    } cases[] = {
        {"/media/cd/viewer", "/media/cd"},
        {"/Volumes/CD/Viewer.app/Contents/MacOS/viewer", "/Volumes/CD"},
        {"/Volumes/CD/Viewer.APP/Contents/MacOS/viewer", "/Volumes/CD"},
        {"/viewer", "/"},
        {"/cd/.app/bin/viewer", "/cd/.app/bin"},  // ".app" alone has no extension
        {"/cd/x.apps/viewer", "/cd/x.apps"},
        {"/Viewer.app/viewer", "/"},
        {"viewer", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto root = loader::find_bundle_root(c.program);
        // Both sides are turned into optional strings, so a missing root compares equal to a
        // nullopt expectation.
        EXPECT_EQ(root ? std::optional(root->string()) : std::nullopt, c.root) << c.program;
    }
}

TEST(media, media_folder_needs_a_real_dicom_folder_or_a_dicomdir_file) {
    fixture::TempDir dir;
    // Only a real directory named dicom or a regular file named dicomdir, in any letter case,
    // counts as media; the other spelling of each, a near name such as dicom2, and a symlink to
    // either entry do not.
    const struct {
        const char* name;
        void (*make)(const fs::path&);
        bool media;
    } cases[] = {
        {"folder DICOM", [](const fs::path& p) { fs::create_directories(p / "DICOM"); }, true},
        {"folder Dicom", [](const fs::path& p) { fs::create_directories(p / "Dicom"); }, true},
        {"file dicomdir", [](const fs::path& p) { fixture::write_text(p / "dicomdir", ""); }, true},
        {"file dicom", [](const fs::path& p) { fixture::write_text(p / "dicom", ""); }, false},
        {"folder DICOMDIR", [](const fs::path& p) { fs::create_directories(p / "DICOMDIR"); }, false},
        {"folder dicom2", [](const fs::path& p) { fs::create_directories(p / "dicom2"); }, false},
        {"link dicom",
         [](const fs::path& p) {
             fs::create_directories(p / "target");
             fs::create_directory_symlink(p / "target", p / "dicom");
         },
         false},
        {"link DICOMDIR",
         [](const fs::path& p) {
             fixture::write_text(p / "target", "");
             fs::create_symlink(p / "target", p / "DICOMDIR");
         },
         false},
    };
    for (const auto& c : cases) {
        // Each case gets its own subfolder, so an entry made for one case can never satisfy
        // another.
        const fs::path folder = dir / c.name;
        fs::create_directories(folder);
        c.make(folder);
        EXPECT_EQ(loader::is_dicom_media_folder(folder), c.media) << c.name;
    }
    EXPECT_FALSE(loader::is_dicom_media_folder(dir / "missing"));
}

TEST(media, discovery_looks_next_to_the_program_then_up_three_levels) {
    fixture::TempDir dir;
    const fs::path base = dir / "a" / "b" / "c" / "d";
    fs::create_directories(base);
    const fs::path program = base / "viewer";
    EXPECT_EQ(loader::discover_media(program), std::nullopt);

    fixture::write_text(dir / "DICOMDIR", "");  // four levels up: too far
    EXPECT_EQ(loader::discover_media(program), std::nullopt);
    fixture::write_text(dir / "a" / "DICOMDIR", "");  // the great-grandparent
    EXPECT_EQ(loader::discover_media(program), dir / "a");
    fixture::write_text(base.parent_path() / "DICOMDIR", "");  // the parent comes first
    EXPECT_EQ(loader::discover_media(program), base.parent_path());
    fs::create_directory(base / "DICOM");  // a dicom folder next to the program wins, in its own case
    EXPECT_EQ(loader::discover_media(program), base / "DICOM");

    // The temporary folder two levels above this program already holds a DICOMDIR, yet a program
    // path through AppTranslocation finds nothing, and the next lines show it finds nothing even
    // with a dicom folder right beside it.
    EXPECT_EQ(loader::discover_media(dir / "x" / "AppTranslocation" / "viewer"), std::nullopt);
    fs::create_directories(dir / "AppTranslocation" / "dicom");
    EXPECT_EQ(loader::discover_media(dir / "AppTranslocation" / "viewer"), std::nullopt);
}

}  // namespace
