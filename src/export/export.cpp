// PNG export.
// Index:
// [SECTION] Rendering one frame
// [SECTION] Montage
// [SECTION] PNG writer
// [SECTION] Saving
#include "export/export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "common/pending_writes.hpp"
#include "common/text.hpp"
#include "export/export_texts.hpp"
#include "viewing/cell_window.hpp"
#include "viewing/pan_zoom.hpp"

namespace export_ {

//-----------------------------------------------------------------------------
// [SECTION] Rendering one frame
//-----------------------------------------------------------------------------

ExportImage render_viewport_rgb(const decode::DecodedFrame& frame, const std::optional<Window>& window, bool invert,
                                bool mirror) {
    // The buffer starts all black, so any pixel that neither branch below writes stays black:
    // short colour data, short grey data, or a frame that is neither colour nor grey.
    ExportImage image;
    image.width = frame.columns;
    image.height = frame.rows;
    image.aspect = viewing::exported_pixel_aspect(frame.spacing);
    const size_t pixels = size_t(image.width) * size_t(image.height);
    image.bytes.assign(pixels * 3, 0);

    if (const auto* rgb = frame.rgb()) {
        // Only as many bytes as both buffers hold are copied, and inversion works per byte: 200
        // becomes 55.
        const size_t n = std::min(rgb->bytes.size(), image.bytes.size());
        for (size_t i = 0; i < n; ++i) image.bytes[i] = invert ? uint8_t(255 - rgb->bytes[i]) : rgb->bytes[i];
    } else if (const auto* grey = frame.grey()) {
        // A frame with fewer samples than its size says keeps black for the rest.
        const std::span<const float> samples(grey->samples.data(), std::min(grey->samples.size(), pixels));
        // The loop below writes pixel i for each returned byte, so it relies on window_grey giving
        // no more bytes than the samples it was passed, which the span above bounds by pixels.
        const std::vector<uint8_t> g = viewing::window_grey(frame, samples, window, invert);  // as the cell shows it
        for (size_t i = 0; i < g.size(); ++i) {
            uint8_t* p = &image.bytes[i * 3];
            p[0] = p[1] = p[2] = g[i];
        }
    }

    // Each row is flipped left to right by swapping whole RGB triplets from both ends: width 4
    // swaps pixels (0,3) and (1,2). A one-pixel row has nothing to swap.
    if (mirror && image.width > 1) {
        const size_t w = size_t(image.width);
        for (size_t y = 0; y < size_t(image.height); ++y) {
            uint8_t* row = image.bytes.data() + y * w * 3;
            for (size_t a = 0, b = w - 1; a < b; ++a, --b) std::swap_ranges(row + a * 3, row + a * 3 + 3, row + b * 3);
        }
    }
    return image;
}

//-----------------------------------------------------------------------------
// [SECTION] Montage
//-----------------------------------------------------------------------------

uint64_t montage_tile(uint64_t cells) { return cells < 5 ? 768 : 512; }

namespace {

// Truncation towards zero as an unsigned count: negative and NaN give 0, overflow saturates.
uint64_t truncate_to_count(float v) {
    // Written as !(v > 0) so that NaN, which compares false, also gives 0.
    if (!(v > 0.0f)) return 0;
    // This is 2^64, the first float too large for uint64_t; the cast below would be undefined from
    // there on.
    if (v >= 18446744073709551616.0f) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(v);
}

void place_image(RgbCanvas& canvas, const ExportImage& image, uint64_t row, uint64_t column, uint64_t tile) {
    const float t = float(tile);
    const float w = float(image.width);
    const float h = float(image.height);
    // The drawn height is h × aspect. The min with tile below keeps both drawn sides inside the
    // tile whatever scale comes back.
    const float s = viewing::fit_scale(t, t, w, h * image.aspect);
    uint64_t dw = std::min(truncate_to_count(w * s), tile);
    uint64_t dh = std::min(truncate_to_count(h * image.aspect * s), tile);
    // A very thin image still gets one pixel, and dw and dh are never 0 when they are used as
    // divisors below.
    if (dw == 0) dw = 1;
    if (dh == 0) dh = 1;
    // The drawn image is centred in its tile: tile 768 and dw 500 give an offset of 134.
    const uint64_t x0 = column * tile + (tile - dw) / 2;
    const uint64_t y0 = row * tile + (tile - dh) / 2;

    // The source column of each destination column is the same on every row.
    std::vector<size_t> source_x(dw);
    // Nearest sampling at pixel centres: for x = 0, dw = 500 and w = 1000, (0.5 / 500) × 1000 = 1,
    // so source column 1. The clamp to width − 1 catches float rounding at the last column.
    for (uint64_t x = 0; x < dw; ++x)
        source_x[x] = size_t(std::min(truncate_to_count(((float(x) + 0.5f) / float(dw)) * w), image.width - 1));
    for (uint64_t y = 0; y < dh; ++y) {
        // Rows sample the stored height h, not h × aspect: the aspect changes only how many rows
        // are drawn.
        const uint64_t sy = std::min(truncate_to_count(((float(y) + 0.5f) / float(dh)) * h), image.height - 1);
        const uint8_t* src = image.bytes.data() + size_t(sy) * size_t(image.width) * 3;
        uint8_t* dst = canvas.bytes.data() + (size_t(y0 + y) * size_t(canvas.width) + size_t(x0)) * 3;
        for (uint64_t x = 0; x < dw; ++x) std::memcpy(dst + x * 3, src + source_x[x] * 3, 3);
    }
}

}  // namespace

RgbCanvas compose_montage(const std::vector<std::optional<ExportImage>>& cells, uint64_t rows, uint64_t cols) {
    RgbCanvas canvas;
    // With no rows or columns the canvas is empty, with size 0 and no bytes.
    if (rows == 0 || cols == 0) return canvas;
    // For example, 2 × 3 cells make 6, so the tile is 512 and the canvas is 1536 × 1024.
    const uint64_t tile = montage_tile(rows * cols);
    canvas.width = cols * tile;
    canvas.height = rows * tile;
    canvas.bytes.assign(size_t(canvas.width) * size_t(canvas.height) * 3, 0);
    // Cells beyond rows × cols are ignored, and tiles without a cell stay black.
    const uint64_t n = std::min<uint64_t>(cells.size(), rows * cols);
    for (uint64_t i = 0; i < n; ++i) {
        const auto& image = cells[size_t(i)];
        // The byte count is checked because place_image indexes image.bytes by width and height
        // with no bounds checks of its own.
        if (!image || image->width == 0 || image->height == 0 ||
            image->bytes.size() != size_t(image->width) * size_t(image->height) * 3) {
            continue;
        }
        // Row-major placement: with 3 columns, cell 4 goes to row 1, column 1.
        place_image(canvas, *image, i / cols, i % cols, tile);
    }
    return canvas;
}

//-----------------------------------------------------------------------------
// [SECTION] PNG writer
//-----------------------------------------------------------------------------

namespace {

// The largest payload of a stored deflate block, since its LEN field is 16 bits.
constexpr size_t kStoredBlock = 65535;
// A chunk's length field is limited to 2^31 − 1.
constexpr uint64_t kMaxChunk = 0x7FFFFFFF;

void put_u32_be(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// Deflate's LEN and NLEN fields are little-endian, unlike PNG's own big-endian fields.
void put_u16_le(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// zlib's crc32 is the ISO 3309 CRC that PNG uses; it is fed in pieces because its
// length argument is 32-bit.
uint32_t chunk_crc(const uint8_t* p, size_t n) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (n > 0) {
        // Pieces of 2^30 bytes stay within crc32's 32-bit length argument.
        const size_t piece = std::min<size_t>(n, 1u << 30);
        crc = crc32(crc, p, uInt(piece));
        p += piece;
        n -= piece;
    }
    return uint32_t(crc);
}

}  // namespace

// The CRC covers the type and the data but not the length, so type_at marks where it starts. The
// length is cast to 32 bits, so callers keep data within kMaxChunk.
void write_png_chunk(std::vector<uint8_t>& out, const std::array<char, 4>& type, std::span<const uint8_t> data) {
    put_u32_be(out, uint32_t(data.size()));
    const size_t type_at = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    put_u32_be(out, chunk_crc(out.data() + type_at, 4 + data.size()));
}

std::vector<uint8_t> encode_png(std::span<const uint8_t> rgb, uint32_t width, uint32_t height) {
    const uint64_t stride = uint64_t(width) * 3;
    if (uint64_t(rgb.size()) != stride * height)
        throw std::invalid_argument(text_of(Text::WrongByteCount));
    // One filter byte leads each row: width 100 gives a stride of 300, so 301 bytes per row, and
    // 200 rows give 60200.
    const uint64_t raw_size = (stride + 1) * height;
    // Rounded up, and at least 1, so an image with no data still gets its one empty final block.
    // 200000 raw bytes need 4 blocks.
    const uint64_t blocks = std::max<uint64_t>(1, (raw_size + kStoredBlock - 1) / kStoredBlock);
    // A 2-byte zlib header, 5 header bytes per block, the data, and a 4-byte Adler-32: 60200 raw
    // bytes give 60211.
    const uint64_t zlib_size = 2 + blocks * 5 + raw_size + 4;
    if (zlib_size > kMaxChunk) throw std::length_error(text_of(Text::TooLargeForPng));

    std::vector<uint8_t> out;
    // Signature 8, IHDR chunk 25 (4 + 4 + 13 + 4), IDAT framing 12 and IEND 12, so the buffer
    // never reallocates.
    out.reserve(size_t(8 + 25 + 12 + zlib_size + 12));
    out.insert(out.end(), {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A});
    std::vector<uint8_t> header;
    put_u32_be(header, width);
    put_u32_be(header, height);
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit, truecolour, deflate, no filter set, no interlace
    write_png_chunk(out, {'I', 'H', 'D', 'R'}, header);

    // The IDAT chunk is written in place rather than through write_png_chunk: the image
    // data is copied once, straight into the file buffer.
    put_u32_be(out, uint32_t(zlib_size));
    const size_t type_at = out.size();
    out.insert(out.end(), {'I', 'D', 'A', 'T'});
    // The zlib stream: header, stored blocks over the filtered scan lines, Adler-32.
    out.push_back(0x78);
    out.push_back(0x01);
    uLong adler = adler32(0L, Z_NULL, 0);
    // feed may split a row across blocks. A new block opens whenever the previous one is full, and
    // it is marked final when it holds all remaining raw bytes: 200000 bytes give 65535 × 3 and
    // then 3395, with only the last one final.
    uint64_t block_left = 0;  // bytes still to come in the open block
    uint64_t raw_left = raw_size;
    auto feed = [&](const uint8_t* p, size_t n) {
        while (n > 0) {
            if (block_left == 0) {
                block_left = std::min<uint64_t>(raw_left, kStoredBlock);
                out.push_back(block_left == raw_left ? 0x01 : 0x00);
                put_u16_le(out, uint16_t(block_left));
                put_u16_le(out, uint16_t(~uint16_t(block_left)));
            }
            const size_t piece = size_t(std::min<uint64_t>(n, block_left));
            out.insert(out.end(), p, p + piece);
            adler = adler32(adler, p, uInt(piece));
            p += piece;
            n -= piece;
            block_left -= piece;
            raw_left -= piece;
        }
    };
    // raw_size is 0 only when height is 0, and then a single empty final stored block (LEN 0, NLEN
    // 0xFFFF) keeps the block count assumed above.
    if (raw_size == 0) {
        out.insert(out.end(), {0x01, 0x00, 0x00, 0xFF, 0xFF});
    } else {
        const uint8_t filter_none = 0;
        for (uint32_t y = 0; y < height; ++y) {
            feed(&filter_none, 1);
            feed(rgb.data() + size_t(y) * size_t(stride), size_t(stride));
        }
    }
    // Adler-32 of the uncompressed bytes, big-endian, ends the zlib stream.
    put_u32_be(out, uint32_t(adler));
    // This CRC spans from the IDAT type through the Adler-32 trailer.
    put_u32_be(out, chunk_crc(out.data() + type_at, out.size() - type_at));

    write_png_chunk(out, {'I', 'E', 'N', 'D'}, {});
    return out;
}

//-----------------------------------------------------------------------------
// [SECTION] Saving
//-----------------------------------------------------------------------------

std::optional<std::filesystem::path> save_start_folder(const char* userprofile, const char* home) {
    const char* value = userprofile ? userprofile : home;
    if (!value) return std::nullopt;
    const std::filesystem::path base(value);
    std::error_code ec;
    // Any error makes is_directory false, so the base folder is used instead.
    if (std::filesystem::is_directory(base / "Pictures", ec)) return base / "Pictures";
    return base;
}

namespace {

// The mode a newly created file gets from this process's umask.
mode_t new_file_mode() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The Umask line holds an octal value: umask 022 gives 0666 & ~022 = 0644.
        if (line.rfind("Umask:", 0) == 0) {
            try {
                return mode_t(0666) & ~mode_t(std::stoul(line.substr(6), nullptr, 8));
            } catch (const std::exception&) {
                // An unparsable value, like a missing file or line, falls back to 0644.
                break;
            }
        }
    }
    return 0644;
}

std::string error_text(int error) { return std::generic_category().message(error); }

}  // namespace

std::optional<std::string> write_file_replacing(const std::filesystem::path& chosen, std::span<const uint8_t> bytes) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Replacing a link's target, not the link itself, is what writing to the path would do.
    fs::path path = chosen;
    // If resolving fails, path stays the link, and the link itself is replaced.
    if (fs::is_symlink(chosen, ec)) {
        const fs::path resolved = fs::weakly_canonical(chosen, ec);
        if (!ec) path = resolved;
    }
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    // A directory is refused before any file is created.
    if (exists && S_ISDIR(existing.st_mode)) return error_text(EISDIR);

    fs::path temp = path;
    // A short name of its own: the chosen name plus a suffix could exceed the name limit.
    temp.replace_filename(".export-png-XXXXXX");
    std::string name = temp.string();
    // A closing program lets the write finish, or removes the temporary file.
    pending_writes::Write pending(text::lossy_utf8(chosen.filename().native()));
    // mkostemp replaces the XXXXXX in name in place, hence name.data(). Both lambdas hold name by
    // reference, and name is declared before pending, so it outlives it.
    const int fd = pending.create([&name] { return ::mkostemp(name.data(), O_CLOEXEC); },
                                  [&name] { ::unlink(name.c_str()); });
    if (fd < 0) return error_text(errno);
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(name.c_str());
        return std::optional<std::string>(error_text(error));
    };
    // A replaced regular file keeps its permission bits, including the special ones; otherwise the
    // mode comes from the umask.
    const mode_t mode = exists && S_ISREG(existing.st_mode) ? (existing.st_mode & 07777) : new_file_mode();
    if (::fchmod(fd, mode) != 0) return fail(errno);
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    // write may write less than asked, or be interrupted by a signal, so the loop resumes until
    // every byte is written.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        p += n;
        left -= size_t(n);
    }
    // The data reaches the disk before any name points to it.
    if (::fsync(fd) != 0) return fail(errno);
    // close can report a write error too, so the file is removed rather than renamed.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(name.c_str());
        return error_text(error);
    }
    // rename swaps the finished file in under the path in one step. If it fails, the temporary
    // file is removed and any existing file stays as it was.
    if (::rename(name.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(name.c_str());
        return error_text(error);
    }
    return std::nullopt;
}

}  // namespace export_
