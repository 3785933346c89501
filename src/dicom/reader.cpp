// The DICOM Part 10 reader: DCMTK's parse of a file turned into an immutable dicom::File.
#include "dicom/reader.hpp"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcfcache.h>
#include <dcmtk/dcmdata/dcdicent.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/oflog/oflog.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <mutex>
#include <new>
#include <system_error>

#include <fmt/format.h>

#include "common/text.hpp"
#include "dicom/attrs.hpp"
#include "dicom/dicom_texts.hpp"
#include "dicom/native_frame.hpp"
#include "dicom/parse.hpp"
#include "dicom/survey.hpp"
#include "dicom/uid.hpp"

static_assert(std::endian::native == std::endian::little, "value bytes are kept little-endian");

namespace dicom {

namespace {

// Values beyond this many bytes are read when first needed rather than while parsing,
// so a header read never pulls in a large blob.
constexpr Uint32 kMaxReadLength = 4096;

Vr to_vr(DcmEVR evr) {
    switch (evr) {
        case EVR_AE: return Vr::AE;
        case EVR_AS: return Vr::AS;
        case EVR_AT: return Vr::AT;
        case EVR_CS: return Vr::CS;
        case EVR_DA: return Vr::DA;
        case EVR_DS: return Vr::DS;
        case EVR_DT: return Vr::DT;
        case EVR_FD: return Vr::FD;
        case EVR_FL: return Vr::FL;
        case EVR_IS: return Vr::IS;
        case EVR_LO: return Vr::LO;
        case EVR_LT: return Vr::LT;
        case EVR_OB: return Vr::OB;
        case EVR_OD: return Vr::OD;
        case EVR_OF: return Vr::OF;
        case EVR_OL: return Vr::OL;
        case EVR_OV: return Vr::OV;
        case EVR_OW: case EVR_lt: return Vr::OW;
        case EVR_PN: return Vr::PN;
        case EVR_SH: return Vr::SH;
        case EVR_SL: return Vr::SL;
        case EVR_SQ: case EVR_pixelSQ: return Vr::SQ;
        case EVR_SS: return Vr::SS;
        case EVR_ST: return Vr::ST;
        case EVR_SV: return Vr::SV;
        case EVR_TM: return Vr::TM;
        case EVR_UC: return Vr::UC;
        case EVR_UI: return Vr::UI;
        case EVR_UL: case EVR_up: return Vr::UL;
        case EVR_UN: case EVR_UNKNOWN: case EVR_UNKNOWN2B: return Vr::UN;
        case EVR_UR: return Vr::UR;
        case EVR_US: case EVR_xs: return Vr::US;
        case EVR_UT: return Vr::UT;
        case EVR_UV: return Vr::UV;
        default: return Vr::Unknown;
    }
}

// A header read keeps only this much of a large binary value (an encapsulated document,
// waveform samples, a private blob): enough to show it, without reading it all.
constexpr Uint32 kHeaderBinaryPrefix = 64 * 1024;

bool is_text_ident(DcmEVR ident) {
    switch (ident) {
        case EVR_AE: case EVR_AS: case EVR_CS: case EVR_DA: case EVR_DS: case EVR_DT: case EVR_IS:
        case EVR_LO: case EVR_LT: case EVR_PN: case EVR_SH: case EVR_ST: case EVR_TM: case EVR_UC:
        case EVR_UI: case EVR_UR: case EVR_UT:
            return true;
        default:
            return false;
    }
}

// Bytes of native Pixel Data that the frames can use: frames × the size of one native
// frame (bit-packed for 1-bit data, two samples a pixel for YBR_FULL_422), as the decoder
// reads them; none at all when a frame exceeds the size limit, as the decoder refuses it
// without reading. No answer when the attributes do not say, so that a damaged module keeps
// what the value holds.
std::optional<uint64_t> bytes_the_frames_use(const std::vector<Element>& elements,
                                             const std::shared_ptr<const Charset>& charset) {
    std::vector<Element> module;
    for (const Element& e : elements) {
        if (e.tag.group == 0x0028 && e.kind == ValueKind::Primitive &&
            (e.tag.element == 0x0002 || e.tag.element == 0x0004 || e.tag.element == 0x0008 ||
             e.tag.element == 0x0010 || e.tag.element == 0x0011 || e.tag.element == 0x0100))
            module.push_back(e);
    }
    const DataSet ds(std::move(module), charset);
    const auto u16 = [&](uint16_t element) -> std::optional<uint64_t> {
        const auto v = attrs::get_int(&ds, 0x0028, element);
        if (!v || *v < 0 || *v > 65535) return std::nullopt;
        return static_cast<uint64_t>(*v);
    };
    const auto rows = u16(0x0010), columns = u16(0x0011), bits = u16(0x0100);
    if (!rows || !columns || !bits || *bits == 0) return std::nullopt;
    if (*rows * *columns > kMaxFramePixels) return 0;
    const uint64_t samples = std::max<uint64_t>(u16(0x0002).value_or(1), 1);
    const uint64_t frames = static_cast<uint64_t>(std::max<int64_t>(attrs::get_int(&ds, 0x0028, 0x0008).value_or(1), 1));
    using u128 = unsigned __int128;
    const u128 frame_bits = native_frame_bits(*rows * *columns, static_cast<uint16_t>(samples),
                                              static_cast<uint16_t>(*bits),
                                              attrs::get_string(&ds, 0x0028, 0x0004).value_or(""));
    const u128 bytes = (frame_bits * frames + 7) / 8;
    return static_cast<uint64_t>(std::min<u128>(bytes, UINT64_MAX));
}

// One stretch of a value left in the file: read through DCMTK (values it has not loaded
// stay in the file until asked), from the file itself, or from memory.
struct Stretch {
    DcmElement* element = nullptr;
    std::optional<uint64_t> file_offset;
    std::span<const uint8_t> memory;
    uint64_t length = 0;
    bool swap_words = false;  // big-endian words, delivered in machine order
};

// Turns what DCMTK parsed into immutable data sets. Element and item lists are walked in
// order (an indexed fetch is a linear seek in DCMTK's lists); nesting is bounded by the
// survey, and checked again here.
struct Converter {
    uint64_t data_bytes;  // what values can fill: the file, or the inflated data set
    bool header_only;
    bool deflated;
    std::string error;
    // One open file for all values read on demand (DCMTK keeps values above
    // kMaxReadLength in the file until asked).
    DcmFileCache cache;
    // The top-level element whose value stays in the file, and where that value lies.
    std::optional<Tag> streamed;
    std::vector<Stretch> stretches;

    bool fail(const DcmTagKey& tag, Text what) {
        if (error.empty())
            error = fmt::format(text_of(Text::TagPrefixed),
                                fmt::format("({:04X},{:04X})", tag.getGroup(), tag.getElement()), text_of(what));
        return false;
    }

    bool length_fits(const DcmTagKey& key, uint64_t length) {
        if (length <= data_bytes) return true;
        return fail(key, deflated ? Text::ValueBeyondInflated : Text::ValueBeyondFile);
    }

    // The first `count` bytes of a value, read straight into our buffer: numbers in
    // machine order, and DCMTK never holds a copy of a value it has not loaded yet.
    bool read_value(DcmElement& e, uint64_t count, std::vector<uint8_t>& out) {
        out.resize(static_cast<size_t>(count));
        if (count == 0) return true;
        return e.getPartialValue(out.data(), 0, static_cast<Uint32>(count), &cache).good();
    }

    // pixel_cap: bytes of top-level native Pixel Data worth keeping.
    bool primitive(DcmElement& e, Element& out, std::optional<uint64_t> pixel_cap) {
        const DcmTagKey key = e.getTag();
        const uint64_t length = e.getLength();
        if (!length_fits(key, length)) return false;
        const DcmEVR ident = e.ident();
        out.value_length = length;
        if (is_text_ident(ident)) {
            char* str = nullptr;
            Uint32 len = 0;
            if (e.getString(str, len).good() && str != nullptr && len > 0) out.bytes.assign(str, str + len);
            return true;
        }
        uint64_t keep = length;
        if (header_only) keep = std::min<uint64_t>(keep, kHeaderBinaryPrefix);
        if (pixel_cap) keep = std::min(keep, *pixel_cap);
        if (out.vr == Vr::OW && keep % 2) ++keep;  // whole words
        keep = std::min(keep, length);
        if (!read_value(e, keep, out.bytes)) return fail(key, Text::ValueCannotBeRead);
        out.truncated = keep < length;
        return true;
    }

    // The streamed element: its first bytes, and the rest left where it is, whatever its VR.
    bool streamed_primitive(DcmElement& e, Element& out) {
        const DcmTagKey key = e.getTag();
        const uint64_t length = e.getLength();
        if (!length_fits(key, length)) return false;
        out.value_length = length;
        const uint64_t keep = std::min<uint64_t>(length, kStreamedPrefix);
        if (!read_value(e, keep, out.bytes)) return fail(key, Text::ValueCannotBeRead);
        out.truncated = keep < length;
        stretches.push_back(Stretch{&e, std::nullopt, {}, length, false});
        return true;
    }

    // stream: the fragments stay in the file (the streamed element).
    bool encapsulated(DcmPixelData& pixel, Element& out, bool stream) {
        E_TransferSyntax xfer = EXS_Unknown;
        const DcmRepresentationParameter* param = nullptr;
        pixel.getOriginalRepresentationKey(xfer, param);
        DcmPixelSequence* seq = nullptr;
        if (!pixel.getEncapsulatedRepresentation(xfer, param, seq).good() || seq == nullptr)
            return fail(pixel.getTag(), Text::EncapsulatedUnreadable);
        out.kind = ValueKind::Encapsulated;
        out.fragments.reserve(seq->card() > 0 ? seq->card() - 1 : 0);
        bool first = true;
        for (DcmObject* o = seq->nextInContainer(nullptr); o != nullptr; o = seq->nextInContainer(o)) {
            auto* item = static_cast<DcmPixelItem*>(o);
            if (static_cast<uint64_t>(item->getLength()) > data_bytes)
                return fail(pixel.getTag(), Text::FragmentLengthBeyondFile);
            if (stream && !first) {
                out.value_length += item->getLength();
                stretches.push_back(Stretch{item, std::nullopt, {}, item->getLength(), false});
            } else {
                std::vector<uint8_t> bytes;
                if (!read_value(*item, item->getLength(), bytes))
                    return fail(pixel.getTag(), Text::FragmentUnreadable);
                if (first)
                    out.offset_table = std::move(bytes);
                else
                    out.fragments.push_back(std::move(bytes));
            }
            first = false;
        }
        out.truncated = stream;
        return true;
    }

    // The elements of one item (or the data set, depth 0) and the character set they use.
    bool elements_of(DcmItem& item, uint32_t depth, std::shared_ptr<const Charset>& charset,
                     std::vector<Element>& elements) {
        if (depth > survey::kMaxNesting) return fail(item.getTag(), Text::NestedTooDeeply);
        elements.reserve(item.card());
        for (DcmObject* o = item.nextInContainer(nullptr); o != nullptr; o = item.nextInContainer(o)) {
            auto* e = static_cast<DcmElement*>(o);
            Element out;
            const DcmTagKey key = e->getTag();
            out.tag = Tag{key.getGroup(), key.getElement()};
            out.vr = to_vr(e->getVR());
            if (e->ident() == EVR_SQ || e->ident() == EVR_pixelSQ) {
                out.kind = ValueKind::Sequence;
                out.vr = Vr::SQ;
                elements.push_back(std::move(out));
                continue;  // items converted below, once the item's own charset is known
            }
            std::optional<uint64_t> pixel_cap;
            if (e->ident() == EVR_PixelData) {
                auto* pixel = static_cast<DcmPixelData*>(e);
                E_TransferSyntax xfer = EXS_Unknown;
                const DcmRepresentationParameter* param = nullptr;
                pixel->getOriginalRepresentationKey(xfer, param);
                // Fragments under a syntax DCMTK does not know (HTJ2K, Deflated Image Frame
                // Compression) are kept under the file's plain syntax; they are fragments all the same.
                DcmPixelSequence* seq = nullptr;
                const bool fragments = DcmXfer(xfer).isEncapsulated() ||
                                       (pixel->getEncapsulatedRepresentation(xfer, param, seq).good() && seq != nullptr);
                if (fragments) {
                    if (!encapsulated(*pixel, out, depth == 0 && out.tag == streamed)) return false;
                    elements.push_back(std::move(out));
                    continue;
                }
                if (depth == 0 && out.tag == Tag{0x7FE0, 0x0010}) pixel_cap = bytes_the_frames_use(elements, charset);
            }
            if (depth == 0 && out.tag == streamed) {
                if (!streamed_primitive(*e, out)) return false;
            } else if (!primitive(*e, out, pixel_cap)) {
                return false;
            }
            if (out.tag == Tag{0x0008, 0x0005}) {
                charset = Charset::from_value(
                    std::string_view(reinterpret_cast<const char*>(out.bytes.data()), out.bytes.size()));
            }
            elements.push_back(std::move(out));
        }
        // Sequence items inherit this item's character set unless they name their own.
        size_t k = 0;
        for (DcmObject* o = item.nextInContainer(nullptr); o != nullptr; o = item.nextInContainer(o), ++k) {
            Element& out = elements[k];
            if (out.kind != ValueKind::Sequence) continue;
            auto* seq = static_cast<DcmSequenceOfItems*>(o);
            out.items.reserve(seq->card());
            for (DcmObject* c = seq->nextInContainer(nullptr); c != nullptr; c = seq->nextInContainer(c)) {
                auto converted = this->item(*static_cast<DcmItem*>(c), depth + 1, charset);
                if (!converted) return false;
                out.items.push_back(std::move(converted));
            }
        }
        return true;
    }

    DataSetPtr item(DcmItem& item, uint32_t depth, const std::shared_ptr<const Charset>& inherited) {
        std::shared_ptr<const Charset> charset = inherited;
        std::vector<Element> elements;
        if (!elements_of(item, depth, charset, elements)) return nullptr;
        return std::make_shared<const DataSet>(std::move(elements), charset);
    }
};

// Up to out.size() bytes of an open file from offset on; how many were there.
size_t read_into(int fd, uint64_t offset, std::span<uint8_t> out) {
    size_t have = 0;
    while (have < out.size()) {
        const ssize_t got = ::pread(fd, out.data() + have, out.size() - have, static_cast<off_t>(offset + have));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<size_t>(got);
    }
    return have;
}

// The same into a vector, which keeps the bytes that were there.
void read_at(int fd, uint64_t offset, std::vector<uint8_t>& out) { out.resize(read_into(fd, offset, out)); }

int open_for_reading(const std::filesystem::path& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) error = std::system_category().message(errno);
    return fd;
}

// Where the Pixel Data items of a file that ends after its last item, without the
// sequence delimiter, hold their values: (offset, length) of each, the offset table first,
// from the survey's offset to the end of the file.
bool undelimited_items(int fd, const survey::Result& found, uint64_t file_size,
                       std::vector<std::pair<uint64_t, uint64_t>>& items, std::string& error) {
    const auto u16 = [&](const uint8_t* p) {
        return found.pixel_data_big_endian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[0] | p[1] << 8);
    };
    for (uint64_t at = found.pixel_data_offset; at < file_size;) {
        // The survey walked these items: each is whole, and they end with the file.
        std::vector<uint8_t> header(static_cast<size_t>(std::min<uint64_t>(8, file_size - at)));
        read_at(fd, at, header);
        if (header.size() < 8 || u16(header.data()) != 0xFFFE || u16(header.data() + 2) != 0xE000) {
            error = text_of(Text::FragmentUnreadable);
            return false;
        }
        const uint64_t length = found.pixel_data_big_endian
                                    ? uint64_t{u16(header.data() + 4)} << 16 | u16(header.data() + 6)
                                    : uint64_t{u16(header.data() + 6)} << 16 | u16(header.data() + 4);
        at += 8;
        if (length > file_size - at) {
            error = text_of(Text::FragmentPastFileEnd);
            return false;
        }
        items.emplace_back(at, length);
        at += length;
    }
    return true;
}

Element pixel_data_element(Vr vr, ValueKind kind) {
    Element out;
    out.tag = Tag{0x7FE0, 0x0010};
    out.vr = vr;
    out.kind = kind;
    return out;
}

// The Pixel Data fragments of a file that ends after its last item, without the sequence
// delimiter, each read straight into its own buffer.
bool undelimited_fragments(const std::filesystem::path& path, const survey::Result& found, uint64_t file_size,
                           Element& out, std::string& error) {
    out = pixel_data_element(Vr::OB, ValueKind::Encapsulated);
    const int fd = open_for_reading(path, error);
    if (fd < 0) return false;
    std::vector<std::pair<uint64_t, uint64_t>> items;
    bool ok = undelimited_items(fd, found, file_size, items, error);
    for (size_t i = 0; ok && i < items.size(); ++i) {
        std::vector<uint8_t> value(static_cast<size_t>(items[i].second));
        read_at(fd, items[i].first, value);
        if (value.size() < items[i].second) {
            error = text_of(Text::FragmentPastFileEnd);
            ok = false;
        } else if (i == 0) {
            out.offset_table = std::move(value);
        } else {
            out.fragments.push_back(std::move(value));
        }
    }
    ::close(fd);
    return ok;
}

// The Pixel Data value of a file that ends inside it: the bytes that are there (no more
// than the frames use), as a plain element. Words arrive in machine order.
bool cut_short_pixel_data(const std::filesystem::path& path, survey::Result& found, std::optional<uint64_t> cap,
                          Element& out, std::string& error) {
    out = pixel_data_element(found.pixel_data_words ? Vr::OW : Vr::OB, ValueKind::Primitive);
    out.value_length = found.pixel_data_length;
    uint64_t keep = std::min(found.pixel_data_available, cap.value_or(UINT64_MAX));
    if (found.pixel_data_words) keep -= keep % 2;
    if (found.deflated) {
        out.bytes = std::move(found.pixel_data_inflated);
        out.bytes.resize(static_cast<size_t>(std::min<uint64_t>(keep, out.bytes.size())));
    } else {
        out.bytes.resize(static_cast<size_t>(keep));
        const int fd = open_for_reading(path, error);
        if (fd < 0) return false;
        read_at(fd, found.pixel_data_offset, out.bytes);
        ::close(fd);
    }
    if (found.pixel_data_words && found.pixel_data_big_endian) {
        for (size_t i = 0; i + 1 < out.bytes.size(); i += 2) std::swap(out.bytes[i], out.bytes[i + 1]);
    }
    out.truncated = true;
    return true;
}

}  // namespace

OFCondition parse_surveyed(const std::filesystem::path& path, const survey::Result& found, ReadMode mode,
                           DcmDataset& meta, DcmDataset& dataset) {
    // The meta group is read as a plain list of elements: DCMTK's own meta reader would
    // guess the group's encoding and end again, and accepts no encoding from its caller.
    if (!found.meta.empty()) {
        DcmInputBufferStream stream;
        stream.setBuffer(found.meta.data(), static_cast<offile_off_t>(found.meta.size()));
        stream.setEos();
        meta.transferInit();
        const OFCondition status =
            meta.readUntilTag(stream, found.meta_syntax, EGL_noChange, kMaxReadLength, DCM_UndefinedTagKey);
        meta.transferEnd();
        stream.releaseBuffer();
        if (status.bad()) return status;
    }
    if (found.data_set_syntax == EXS_Unknown) {
        // The file ends with its meta group; without one it holds nothing at all.
        return found.meta.empty() ? EC_EndOfStream : EC_Normal;
    }
    // A file that ends inside its Pixel Data, or after fragments without their delimiter,
    // is parsed up to it; the reader adds the bytes that are there.
    const bool stop_at_pixel_data =
        mode == ReadMode::UpToPixelData || found.pixel_data_cut_short || found.fragments_undelimited;
    const DcmTagKey stop = stop_at_pixel_data ? DCM_PixelData : DCM_UndefinedTagKey;
    OFCondition status;
    dataset.transferInit();
    if (!found.header.empty()) {
        // The survey holds every byte of the header: parse those, not the file again.
        DcmInputBufferStream stream;
        stream.setBuffer(found.header.data() + found.data_set_start,
                         static_cast<offile_off_t>(found.header.size() - found.data_set_start));
        stream.setEos();
        status = dataset.readUntilTag(stream, found.data_set_syntax, EGL_noChange, kMaxReadLength, stop);
        stream.releaseBuffer();
    } else {
        // Opened at the start and skipped forward, so that values read on demand are
        // found at their offsets in the file.
        DcmInputFileStream stream(path.c_str());
        status = stream.status();
        if (status.good() && stream.skip(static_cast<offile_off_t>(found.data_set_start)) !=
                                 static_cast<offile_off_t>(found.data_set_start))
            status = EC_StreamNotifyClient;
        if (status.good())
            status = dataset.readUntilTag(stream, found.data_set_syntax, EGL_noChange, kMaxReadLength, stop);
    }
    dataset.transferEnd();
    return status;
}

void initialise() {
    static std::once_flag once;
    std::call_once(once, [] {
        OFLog::configure(OFLogger::OFF_LOG_LEVEL);
        // An element stored as UN whose tag the dictionary knows is read with its real
        // VR; otherwise a UID or a name stored so reads as a list of byte values.
        dcmEnableUnknownVRConversion.set(OFTrue);
        // Touch the dictionary so that it is loaded before any thread parses.
        (void)dcmDataDict.isDictionaryLoaded();
    });
}

std::string tag_keyword(Tag tag) {
    initialise();
    const DcmDataDictionary& dict = dcmDataDict.rdlock();
    const DcmDictEntry* entry = dict.findEntry(DcmTagKey(tag.group, tag.element), nullptr);
    std::string name = entry != nullptr && entry->getTagName() != nullptr ? entry->getTagName() : "";
    dcmDataDict.rdunlock();
    return name;
}

namespace {

// Reads the stretches of a streamed value in order; a piece never spans two stretches.
class StretchReader final : public ValueReader {
public:
    StretchReader(const std::filesystem::path& path, std::vector<Stretch> stretches, DcmFileCache& cache)
        : path_(path), stretches_(std::move(stretches)), cache_(cache) {
        for (const Stretch& s : stretches_) size_ += s.length;
    }
    ~StretchReader() override {
        if (fd_ >= 0) ::close(fd_);
    }
    StretchReader(const StretchReader&) = delete;
    StretchReader& operator=(const StretchReader&) = delete;

    uint64_t size() const override { return size_; }
    void rewind() override { index_ = 0, offset_ = 0; }

    std::optional<size_t> read(std::span<uint8_t> into) override {
        while (index_ < stretches_.size() && offset_ == stretches_[index_].length) ++index_, offset_ = 0;
        if (index_ == stretches_.size() || into.empty()) return size_t{0};
        const Stretch& s = stretches_[index_];
        const size_t n = static_cast<size_t>(std::min<uint64_t>(into.size(), s.length - offset_));
        if (s.element != nullptr) {
            // DICOM lengths are 32-bit, so offset and count fit DCMTK's arguments.
            if (s.element->getPartialValue(into.data(), static_cast<Uint32>(offset_), static_cast<Uint32>(n), &cache_)
                    .bad())
                return std::nullopt;
        } else if (s.file_offset) {
            if (fd_ < 0) {
                std::string error;
                fd_ = open_for_reading(path_, error);
                if (fd_ < 0) return std::nullopt;
            }
            if (read_into(fd_, *s.file_offset + offset_, into.first(n)) < n) return std::nullopt;
        } else {
            std::memcpy(into.data(), s.memory.data() + offset_, n);
        }
        if (s.swap_words)
            for (size_t i = 0; i + 1 < n; i += 2) std::swap(into[i], into[i + 1]);
        offset_ += n;
        return n;
    }

private:
    std::filesystem::path path_;
    std::vector<Stretch> stretches_;
    DcmFileCache& cache_;
    uint64_t size_ = 0;
    size_t index_ = 0;
    uint64_t offset_ = 0;
    int fd_ = -1;
};

// The Pixel Data that the parser was stopped before (cut short by the end of the file, or
// fragments without their delimiter), as stretches of the streamed element.
bool pixel_data_stretches(const std::filesystem::path& path, survey::Result& found, uint64_t file_size,
                          Element& out, std::vector<Stretch>& stretches, std::string& error) {
    if (found.pixel_data_cut_short) {
        out = pixel_data_element(found.pixel_data_words ? Vr::OW : Vr::OB, ValueKind::Primitive);
        out.value_length = found.pixel_data_length;
        uint64_t available = found.pixel_data_available;
        if (found.pixel_data_words) available -= available % 2;
        Stretch s;
        s.swap_words = found.pixel_data_words && found.pixel_data_big_endian;
        if (found.deflated) {
            s.memory = std::span<const uint8_t>(found.pixel_data_inflated)
                           .first(static_cast<size_t>(std::min<uint64_t>(available, found.pixel_data_inflated.size())));
            s.length = s.memory.size();
        } else {
            s.file_offset = found.pixel_data_offset;
            s.length = available;
        }
        stretches.push_back(s);
        return true;
    }
    out = pixel_data_element(Vr::OB, ValueKind::Encapsulated);
    const int fd = open_for_reading(path, error);
    if (fd < 0) return false;
    std::vector<std::pair<uint64_t, uint64_t>> items;
    const bool ok = undelimited_items(fd, found, file_size, items, error);
    ::close(fd);
    if (!ok) return false;
    for (size_t i = 1; i < items.size(); ++i) {
        stretches.push_back(Stretch{nullptr, items[i].first, {}, items[i].second, false});
        out.value_length += items[i].second;
    }
    return true;
}

OpenResult open_impl(const std::filesystem::path& path, ReadMode mode, const FileStart* start,
                     std::optional<Tag> streamed, const StreamedValueUse* use) {
    initialise();
    OpenResult result;
    try {
        uint64_t size = 0;
        if (start) {
            size = start->size;
        } else {
            std::error_code ec;
            size = std::filesystem::file_size(path, ec);
            if (ec) {
                result.error = ec.message();
                return result;
            }
        }
        // Nothing reaches DCMTK's parser before the survey has bounded its nesting, its
        // number of nodes and its lengths.
        survey::Result found = survey::run(path, size, mode == ReadMode::UpToPixelData,
                                           start ? start->bytes : std::span<const uint8_t>());
        if (!found.error.empty()) {
            result.error = std::move(found.error);
            return result;
        }
        DcmDataset meta;
        DcmDataset dataset;
        const OFCondition status = parse_surveyed(path, found, mode, meta, dataset);
        if (status.bad()) {
            result.error = status.text();
            result.out_of_memory = status == EC_MemoryExhausted;
            return result;
        }
        Converter converter{found.data_bytes, mode == ReadMode::UpToPixelData, found.deflated, {}, {}, {}, {}};
        auto meta_set = converter.item(meta, 0, Charset::default_charset());
        converter.streamed = streamed;
        std::shared_ptr<const Charset> charset = Charset::default_charset();
        std::vector<Element> elements;
        if (!meta_set || !converter.elements_of(dataset, 0, charset, elements)) {
            result.error = converter.error;
            return result;
        }
        const bool pixel_data_after =
            (found.pixel_data_cut_short || found.fragments_undelimited) && mode == ReadMode::Whole;
        if (pixel_data_after && streamed == Tag{0x7FE0, 0x0010}) {
            Element pixel;
            if (!pixel_data_stretches(path, found, size, pixel, converter.stretches, result.error)) return result;
            if (pixel.kind == ValueKind::Primitive) {
                StretchReader prefix(path, converter.stretches, converter.cache);
                pixel.bytes.resize(static_cast<size_t>(std::min(prefix.size(), kStreamedPrefix)));
                const auto got = prefix.read(pixel.bytes);
                pixel.bytes.resize(got.value_or(0));
            }
            pixel.truncated = true;
            elements.push_back(std::move(pixel));
        } else {
            if (found.pixel_data_cut_short && mode == ReadMode::Whole) {
                Element pixel;
                if (!cut_short_pixel_data(path, found, bytes_the_frames_use(elements, charset), pixel, result.error))
                    return result;
                elements.push_back(std::move(pixel));
            }
            if (found.fragments_undelimited && mode == ReadMode::Whole) {
                Element pixel;
                if (!undelimited_fragments(path, found, size, pixel, result.error)) return result;
                elements.push_back(std::move(pixel));
            }
        }
        auto file = std::make_shared<File>();
        file->meta = *meta_set;
        file->dataset = std::make_shared<const DataSet>(std::move(elements), charset);
        if (const Element* ts = file->meta.find(0x0002, 0x0010)) {
            file->transfer_syntax = std::string(normalise_uid(
                without_padding(std::string_view(reinterpret_cast<const char*>(ts->bytes.data()), ts->bytes.size()))));
        }
        // No Transfer Syntax UID, or an empty one: the data set was read in the syntax the
        // survey guessed from its first bytes, and that is the file's.
        if (file->transfer_syntax.empty() && found.data_set_syntax != EXS_Unknown)
            file->transfer_syntax = DcmXfer(found.data_set_syntax).getXferID();
        file->file_size = static_cast<uint64_t>(size);
        file->pixel_data = found.stopped_at_pixel_data || file->dataset->find(0x7FE0, 0x0010) != nullptr;
        if (use) {
            StretchReader value(path, std::move(converter.stretches), converter.cache);
            (*use)(file, value);
        }
        result.file = std::move(file);
    } catch (const std::bad_alloc&) {
        result = OpenResult{};
        result.out_of_memory = true;
        result.error = text_of(Text::NotEnoughMemory);
    } catch (...) {
        result = OpenResult{};
        result.parser_failure = true;
        result.error = text_of(Text::ParserFailure);
    }
    return result;
}

}  // namespace

OpenResult open_file(const std::filesystem::path& path, ReadMode mode, const FileStart* start) {
    return open_impl(path, mode, start, std::nullopt, nullptr);
}

OpenResult open_file_streaming(const std::filesystem::path& path, Tag tag, const StreamedValueUse& use) {
    return open_impl(path, ReadMode::Whole, nullptr, tag, &use);
}

}  // namespace dicom
