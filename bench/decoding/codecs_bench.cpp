// Compressed frames through this program's routes against the libraries' own decoding of
// the same file, in process: DCMTK's representation change to native data for JPEG and
// RLE, OpenJPEG's plain decoding for JPEG 2000. Each pair's time ratio is the overhead of
// our wrapper (fragment extraction, header checks, native layout).
#include <benchmark/benchmark.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "common/text.hpp"
#include "decoding/encapsulated.hpp"
#include "dicom/attrs.hpp"
#include "dicom/reader.hpp"
#include "dicom/transfer_syntax.hpp"
#include "support/fixtures.hpp"

namespace {

enum Case { JpegBaseline, JpegLossless, J2kLossless, Rle };

// Maps a case to its file path, relative to the test data directory. The trailing empty string is
// reached only for a value outside the four enumerators.
const char* file_of(Case c) {
    switch (c) {
        case JpegBaseline: return "codecs/jpeg_extended_12bit/JPEGExtended_3s_1f_u_08_08.dcm";  // 768×576 colour
        case JpegLossless: return "codecs/wg04_ct1/CT1_JPLL";                                   // 512×512 CT
        case J2kLossless: return "codecs/wg04_ct1/CT1_J2KR";
        case Rle: return "codecs/wg04_ct1/CT1_RLE";
    }
    return "";
}

// Holds the opened file and the image attributes the decoding calls need. It is filled once per
// case by sample(), so the timed loops never parse attributes.
struct Sample {
    // Keeps the parsed data set alive. BM_ours and BM_openjpeg take Pixel Data (7FE0,0010) from
    // it.
    dicom::FilePtr file;
    std::string syntax_name;
    std::string photometric;
    // The fields are filled in this order: columns, rows, samples per pixel, bits allocated.
    decode::CodecGeometry geometry;
    bool is_signed = false;
    // Planar Configuration (0028,0006); 0 when the attribute is absent.
    uint16_t planar = 0;
};

// Opens and parses a case's file on the first call and keeps it in a static map. std::map nodes
// never move on a later emplace, so the returned pointers stay valid across calls. A missing test
// data directory or an unopened file returns nullptr, and nothing is cached, so the next call
// tries again.
const Sample* sample(Case c) {
    static std::map<Case, Sample> cache;
    if (auto it = cache.find(c); it != cache.end()) return &it->second;
    const auto corpus = fixture::testdata_dir();
    if (!corpus) return nullptr;
    auto opened = dicom::open_file(*corpus / file_of(c), dicom::ReadMode::Whole);
    if (!opened.file) return nullptr;
    Sample s;
    s.file = opened.file;
    const dicom::DataSet* ds = s.file->dataset.get();
    // Reads an integer attribute or returns the fallback. For example, Columns (0028,0011) falls
    // back to 0, Samples per Pixel to 1, and Bits Allocated to 8.
    const auto get = [&](uint16_t g, uint16_t e, int64_t fallback) {
        return attrs::get_int(ds, g, e).value_or(fallback);
    };
    s.syntax_name = std::string(dicom::find_transfer_syntax(s.file->transfer_syntax)->name);
    // Photometric Interpretation (0028,0004) is upper-cased, and MONOCHROME2 is assumed when it is
    // missing.
    s.photometric = text::ascii_upper(attrs::get_string(ds, 0x0028, 0x0004).value_or("MONOCHROME2"));
    s.geometry = {static_cast<uint32_t>(get(0x0028, 0x0011, 0)), static_cast<uint32_t>(get(0x0028, 0x0010, 0)),
                  static_cast<uint16_t>(get(0x0028, 0x0002, 1)), static_cast<uint16_t>(get(0x0028, 0x0100, 8))};
    // Pixel Representation 1 means signed samples; any other value, or no attribute, counts as
    // unsigned.
    s.is_signed = get(0x0028, 0x0103, 0) == 1;
    s.planar = static_cast<uint16_t>(get(0x0028, 0x0006, 0));
    return &cache.emplace(c, std::move(s)).first->second;
}

// Times this program's decoding of frame 0 of a one-frame object. The baseline JPEG goes through
// decode_jpeg_frame with its own parameter list. The other cases go through decode_codec_frame
// with a request naming the transfer syntax.
void BM_ours(benchmark::State& state, Case c) {
    const Sample* s = sample(c);
    if (s == nullptr) {
        state.SkipWithError("test data not found");
        return;
    }
    // Looked up once, before the loop, so the element search is not timed.
    const dicom::Element& pixels = *s->file->dataset->find(0x7FE0, 0x0010);
    for (auto _ : state) {
        // A DecodeError result stops the run with its text. DoNotOptimize keeps the decoded result
        // from being discarded.
        const auto check = [&](auto& out) {
            if (auto* error = std::get_if<decode::DecodeError>(&out)) state.SkipWithError(error->text.c_str());
            benchmark::DoNotOptimize(out);
        };
        if (c == JpegBaseline) {
            // Created fresh each iteration, so warnings do not pile up across iterations.
            std::vector<std::string> warnings;
            auto out = decode::decode_jpeg_frame(pixels, 0, 1,
                                                 {s->geometry.columns, s->geometry.rows, s->geometry.samples_per_pixel,
                                                  false, s->photometric},
                                                 warnings);
            check(out);
        } else {
            const decode::CodecRequest request{s->file->transfer_syntax, s->geometry, s->is_signed, s->planar,
                                               s->photometric};
            auto out = decode::decode_codec_frame(pixels, 0, 1, request, s->syntax_name);
            check(out);
        }
    }
    // Items are pixels, columns × rows per iteration; a 512×512 CT counts 262,144. The int64_t on
    // columns keeps the product from being computed in 32 bits.
    state.SetItemsProcessed(state.iterations() * int64_t{s->geometry.columns} * s->geometry.rows);
}

// DCMTK: a fresh copy of the data set per iteration (not timed), then its own decoders
// turn it into native data.
void BM_dcmtk(benchmark::State& state, Case c) {
    // The static initialiser registers the DCMTK JPEG and RLE decoders once per process, on the
    // first BM_dcmtk call. Without them, chooseRepresentation has no decoder for these syntaxes.
    static const bool registered = [] {
        DJDecoderRegistration::registerCodecs();
        DcmRLEDecoderRegistration::registerCodecs();
        return true;
    }();
    (void)registered;
    // Fetched again because DCMTK loads the file by path itself. The Sample is used only for the
    // pixel count.
    const auto corpus = fixture::testdata_dir();
    const Sample* s = sample(c);
    if (!corpus || s == nullptr) {
        state.SkipWithError("test data not found");
        return;
    }
    DcmFileFormat format;
    if (format.loadFile((*corpus / file_of(c)).c_str()).bad()) {
        state.SkipWithError("DCMTK cannot read the file");
        return;
    }
    // Loads every element value before the loop, so the copies below come from memory rather than
    // from the file.
    format.loadAllDataIntoMemory();
    for (auto _ : state) {
        // The copy and its destruction are excluded from timing. Only the change to native data
        // and the Pixel Data lookup are measured, each time on an undecoded data set.
        state.PauseTiming();
        auto copy = std::make_unique<DcmDataset>(*format.getDataset());
        state.ResumeTiming();
        // Asks DCMTK for explicit little endian, a native representation, which makes it run the
        // registered decoder.
        if (copy->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad()) state.SkipWithError("decoding failed");
        const Uint16* words = nullptr;
        copy->findAndGetUint16Array(DCM_PixelData, words);
        benchmark::DoNotOptimize(words);
        state.PauseTiming();
        copy.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * int64_t{s->geometry.columns} * s->geometry.rows);
}

// OpenJPEG on the frame's codestream from memory, its components left as it gives them.
struct Memory {
    // A read cursor over the joined codestream. `at` is the position that the read, skip and seek
    // callbacks share.
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

// Times OpenJPEG alone on the same bytes. Every Pixel Data fragment is appended in order into one
// buffer before the loop, so the joining is not timed.
void BM_openjpeg(benchmark::State& state, Case c) {
    const Sample* s = sample(c);
    if (s == nullptr) {
        state.SkipWithError("test data not found");
        return;
    }
    const auto& fragments = s->file->dataset->find(0x7FE0, 0x0010)->fragments;
    std::vector<uint8_t> frame;
    for (const auto& f : fragments) frame.insert(frame.end(), f.begin(), f.end());
    for (auto _ : state) {
        // Rebuilt each iteration, so reading starts again at offset 0.
        Memory memory{frame.data(), frame.size()};
        // A 64 KiB internal buffer; OPJ_TRUE makes it an input stream.
        opj_stream_t* stream = opj_stream_create(64 * 1024, OPJ_TRUE);
        opj_stream_set_user_data(stream, &memory, nullptr);
        opj_stream_set_user_data_length(stream, memory.size);
        opj_stream_set_read_function(stream, [](void* out, OPJ_SIZE_T n, void* user) -> OPJ_SIZE_T {
            auto* m = static_cast<Memory*>(user);
            // Returning (OPJ_SIZE_T)-1 tells OpenJPEG the stream has ended. Otherwise it copies
            // min(n, remaining), so a 65,536-byte request with 10,000 bytes left copies 10,000.
            if (m->at >= m->size) return static_cast<OPJ_SIZE_T>(-1);
            n = std::min<OPJ_SIZE_T>(n, m->size - m->at);
            std::memcpy(out, m->data + m->at, n);
            m->at += n;
            return n;
        });
        // Moves the cursor forward by n and reports that the whole n was skipped.
        opj_stream_set_skip_function(stream, [](OPJ_OFF_T n, void* user) -> OPJ_OFF_T {
            auto* m = static_cast<Memory*>(user);
            m->at += static_cast<size_t>(n);
            return n;
        });
        // Sets the cursor to the absolute offset n.
        opj_stream_set_seek_function(stream, [](OPJ_OFF_T n, void* user) -> OPJ_BOOL {
            static_cast<Memory*>(user)->at = static_cast<size_t>(n);
            return OPJ_TRUE;
        });
        // OPJ_CODEC_J2K reads a bare codestream with no JP2 boxes around it.
        opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        opj_setup_decoder(codec, &parameters);
        opj_image_t* image = nullptr;
        // The header read, decoding and end of decompression run in this order, and the first
        // failure stops the run. The image, codec and stream are still destroyed below in every
        // iteration.
        if (!opj_read_header(stream, codec, &image) || !opj_decode(codec, stream, image) ||
            !opj_end_decompress(codec, stream))
            state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(image);
        opj_image_destroy(image);
        opj_destroy_codec(codec);
        opj_stream_destroy(stream);
    }
    state.SetItemsProcessed(state.iterations() * int64_t{s->geometry.columns} * s->geometry.rows);
}

}  // namespace

// Each case is registered under the same name for this program's route and for the library's
// route, so the two times can be compared side by side. JPEG 2000 is paired with OpenJPEG; JPEG
// and RLE are paired with DCMTK.
BENCHMARK_CAPTURE(BM_ours, jpeg_baseline_rgb_768x576, JpegBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_dcmtk, jpeg_baseline_rgb_768x576, JpegBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ours, jpeg_lossless_ct_512x512, JpegLossless)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_dcmtk, jpeg_lossless_ct_512x512, JpegLossless)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ours, j2k_lossless_ct_512x512, J2kLossless)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_openjpeg, j2k_lossless_ct_512x512, J2kLossless)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ours, rle_ct_512x512, Rle)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_dcmtk, rle_ct_512x512, Rle)->Unit(benchmark::kMillisecond);
