/*
 * Builds the catalogue-scan fixtures: a folder scan run to its end on the calling thread, small MR
 * images of volumes over the same positions, and Part 10 files whose meta information lacks a
 * transfer syntax value. scan_catalogue runs the whole scan into a channel first and only then
 * drains its events into a fresh model, so the result holds everything the scan sent.
 * write_volume_image writes an image with DicomBuilder, and labels_apart_but_at fills an image's
 * labels before it is written. strip_transfer_syntax rewrites a written file in place, rebuilding
 * the meta group length around the elements it keeps.
 */
#include "support/catalogue_scan.hpp"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fmt/format.h>

#include "catalogue/reception.hpp"
#include "support/fixtures.hpp"

namespace fixture {

// The scan runs to completion before anything is received. The sender is then reset so that the
// receiving loop can end once receive_events reports the channel closed.
ScannedCatalogue scan_catalogue(const std::filesystem::path& folder) {
    auto [tx, rx] = chan::channel<ScanEvent>();
    // The cancel flag starts false and nothing here sets it; the callback does nothing.
    scan::scan_folder(folder, tx, std::make_shared<std::atomic<bool>>(false), [] {});
    tx.reset();
    ScannedCatalogue out{model::new_study_model(), {}};
    // Each call adds the events it receives to out.model and out.problems, so the loop body stays
    // empty.
    while (!scan::receive_events(rx, out.model, out.problems, scan::Wait::ForFirstEvent).closed) {
    }
    return out;
}

void write_volume_image(const std::filesystem::path& file, const VolumeImage& image) {
    // 4 × 4 pixels of two bytes each make 32 bytes.
    std::vector<uint8_t> pixels(4 * 4 * 2, 0);
    // Volume 0 gives 50, volume 1 gives 100, volume 2 gives 150.
    const uint16_t grey = uint16_t(50 * (image.volume + 1));
    for (size_t i = 0; i < pixels.size(); i += 2) {
        // The low byte is written first, so 150 is written as 0x96, 0x00.
        pixels[i] = uint8_t(grey & 0xFF);
        pixels[i + 1] = uint8_t(grey >> 8);
    }
    DicomBuilder b;
    b.grey_image(4, 4)
        .set(0x0008, 0x0016, image.pixel_data ? "1.2.840.10008.5.1.4.1.1.4" : "1.2.840.10008.5.1.4.1.1.66")
        .set(0x0008, 0x0060, "MR")
        .set(0x0010, 0x0010, "Volumes^Three")
        .set(0x0010, 0x0020, "VOL3")
        .set(0x0020, 0x000D, "1.2.826.0.1.3680043.2.1125.34")
        .set(0x0020, 0x000E, "1.2.826.0.1.3680043.2.1125.34.1")
        .set(0x0020, 0x0011, "7")
        .set(0x0028, 0x0030, "0.5\\0.5");
    // Only images with pixel data get Pixel Data, a position of 2 × z along z (z = 3 gives
    // "0\\0\\6") and an orientation.
    if (image.pixel_data)
        b.pixels(pixels, true)
            .set(0x0020, 0x0032, "0\\0\\" + std::to_string(2 * image.z))
            .set(0x0020, 0x0037, "1\\0\\0\\0\\1\\0");
    // Each optional label is written only when set, and Image Type only when it is not empty.
    if (image.number) b.set(0x0020, 0x0013, std::to_string(*image.number));
    if (image.temporal) b.set(0x0020, 0x0100, std::to_string(*image.temporal));
    if (image.acquisition) b.set(0x0020, 0x0012, std::to_string(*image.acquisition));
    if (image.echo) b.set(0x0018, 0x0086, std::to_string(*image.echo));
    // fmt prints a double in its shortest form, so 600 is written as "600" rather than with
    // to_string's six decimals.
    if (image.trigger) b.set(0x0018, 0x1060, fmt::format("{}", *image.trigger));
    if (!image.image_type.empty()) b.set(0x0008, 0x0008, image.image_type);
    if (image.b_value) b.set_f64(0x0018, 0x9087, {*image.b_value});
    if (image.direction) {
        const auto& d = *image.direction;
        b.set_f64(0x0018, 0x9089, {d[0], d[1], d[2]});
    }
    b.write(file);
}

// value(label) is 2 at the label's own z and is otherwise the volume. For example, with
// alike_at[0] = 3, volume 1 gets temporal 3 at z = 3 and 2 elsewhere, and volume 0 gets 3 at z = 3
// and 1 elsewhere.
void labels_apart_but_at(VolumeImage& image, const std::array<int, 7>& alike_at) {
    const auto value = [&](size_t label) { return image.z == alike_at[label] ? 2 : image.volume; };
    image.temporal = value(0) + 1;
    image.acquisition = value(1) + 1;
    image.echo = value(2) + 1;
    // The third value is 'M' for volume 0, 'P' for volume 1 and 'R' where the two are alike.
    image.image_type = std::string("ORIGINAL\\PRIMARY\\") + "MPR"[value(3)];
    // The trigger is 100, 600 or 1100 ms, and the b-value below is 0, 500 or 1000.
    image.trigger = 100 + 500 * value(4);
    image.b_value = 500 * value(5);
    // The direction is a unit vector along axis 0, 1 or 2.
    image.direction = std::array<double, 3>{};
    (*image.direction)[size_t(value(6))] = 1;
}

// Reads the whole file, then keeps its 132-byte preamble and prefix unchanged.
void strip_transfer_syntax(const std::filesystem::path& file, bool keep_empty_element) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    in.close();
    if (bytes.size() < 132 || std::memcmp(bytes.data() + 128, "DICM", 4) != 0)
        throw std::runtime_error("not a Part 10 file");
    // Little-endian readers at a byte offset; u32 joins two u16 halves, low half first.
    const auto u16 = [&](size_t at) { return uint16_t(bytes[at] | bytes[at + 1] << 8); };
    const auto u32 = [&](size_t at) { return uint32_t(u16(at) | uint32_t(u16(at + 2)) << 16); };
    // The meta elements after the group length, each copied whole or left out.
    std::vector<uint8_t> elements;
    size_t at = 132;
    // Stops at the first element outside group 0002, or when fewer than 8 bytes remain.
    while (at + 8 <= bytes.size() && u16(at) == 0x0002) {
        const uint16_t element = u16(at + 2);
        const std::string vr(reinterpret_cast<const char*>(&bytes[at + 4]), 2);
        // These VRs take a 12-byte header with a 4-byte length; all others take 8 bytes with a
        // 2-byte length.
        const bool long_form = vr == "OB" || vr == "OW" || vr == "UN" || vr == "SQ" || vr == "UT";
        const size_t header = long_form ? 12 : 8;
        const size_t length = long_form ? u32(at + 8) : u16(at + 6);
        const size_t end = at + header + length;
        // The Transfer Syntax element is dropped or replaced by a UI element of length 0, and the
        // old group length (element 0000) is always dropped.
        if (element == 0x0010) {
            if (keep_empty_element) elements.insert(elements.end(), {0x02, 0x00, 0x10, 0x00, 'U', 'I', 0, 0});
        } else if (element != 0x0000) {
            elements.insert(elements.end(), bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(end));
        }
        at = end;
    }
    std::vector<uint8_t> out(bytes.begin(), bytes.begin() + 132);
    const uint32_t n = uint32_t(elements.size());
    // The new group length counts only the kept elements; 0x5A bytes of them give 5A 00 00 00.
    out.insert(out.end(), {0x02, 0x00, 0x00, 0x00, 'U', 'L', 4, 0, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16),
                           uint8_t(n >> 24)});
    out.insert(out.end(), elements.begin(), elements.end());
    // Everything after the meta group is copied unchanged.
    out.insert(out.end(), bytes.begin() + ptrdiff_t(at), bytes.end());
    write_bytes(file, out);
}

}  // namespace fixture
