#include "dicom/reader.hpp"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcdicent.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/oflog/oflog.h>

#include <bit>
#include <cstring>
#include <mutex>
#include <system_error>

#include "common/text.hpp"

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

template <typename T, typename Getter>
bool copy_array(DcmElement& e, std::vector<uint8_t>& out, Getter getter) {
    T* data = nullptr;
    const Uint32 length = e.getLength();
    if (length == 0) return true;
    if (!(e.*getter)(data).good()) return false;
    if (data == nullptr) return true;
    out.resize(length);
    std::memcpy(out.data(), data, length);
    return true;
}

// A header read keeps only this much of a large binary value (an encapsulated document,
// waveform samples, a private blob): enough to show it, without reading it all.
constexpr Uint32 kHeaderBinaryPrefix = 64 * 1024;

bool is_binary_ident(DcmEVR ident) {
    switch (ident) {
        case EVR_AE: case EVR_AS: case EVR_CS: case EVR_DA: case EVR_DS: case EVR_DT: case EVR_IS:
        case EVR_LO: case EVR_LT: case EVR_PN: case EVR_SH: case EVR_ST: case EVR_TM: case EVR_UC:
        case EVR_UI: case EVR_UR: case EVR_UT: case EVR_SQ: case EVR_pixelSQ:
            return false;
        default:
            return true;
    }
}

struct Converter {
    uint64_t file_size;
    bool header_only;
    std::string error;

    bool fail(const DcmTagKey& tag, const char* what) {
        if (error.empty()) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "(%04X,%04X): %s", tag.getGroup(), tag.getElement(), what);
            error = buf;
        }
        return false;
    }

    bool primitive(DcmElement& e, Element& out) {
        const DcmTagKey key = e.getTag();
        if (static_cast<uint64_t>(e.getLength()) > file_size) return fail(key, "value length exceeds the file size");
        const DcmEVR ident = e.ident();
        out.value_length = e.getLength();
        if (header_only && is_binary_ident(ident) && e.getLength() > kHeaderBinaryPrefix) {
            out.bytes.resize(kHeaderBinaryPrefix);
            if (!e.getPartialValue(out.bytes.data(), 0, kHeaderBinaryPrefix).good())
                return fail(key, "value cannot be read");
            out.truncated = true;
            return true;
        }
        bool ok = true;
        switch (ident) {
            case EVR_AE: case EVR_AS: case EVR_CS: case EVR_DA: case EVR_DS: case EVR_DT: case EVR_IS:
            case EVR_LO: case EVR_LT: case EVR_PN: case EVR_SH: case EVR_ST: case EVR_TM: case EVR_UC:
            case EVR_UI: case EVR_UR: case EVR_UT: {
                char* str = nullptr;
                Uint32 len = 0;
                if (e.getString(str, len).good() && str != nullptr && len > 0) out.bytes.assign(str, str + len);
                break;
            }
            case EVR_US: ok = copy_array<Uint16>(e, out.bytes, &DcmElement::getUint16Array); break;
            case EVR_SS: ok = copy_array<Sint16>(e, out.bytes, &DcmElement::getSint16Array); break;
            case EVR_AT: ok = copy_array<Uint16>(e, out.bytes, &DcmElement::getUint16Array); break;
            case EVR_UL: case EVR_up: case EVR_OL:
                ok = copy_array<Uint32>(e, out.bytes, &DcmElement::getUint32Array);
                break;
            case EVR_SL: ok = copy_array<Sint32>(e, out.bytes, &DcmElement::getSint32Array); break;
            case EVR_FL: case EVR_OF: ok = copy_array<Float32>(e, out.bytes, &DcmElement::getFloat32Array); break;
            case EVR_FD: case EVR_OD: ok = copy_array<Float64>(e, out.bytes, &DcmElement::getFloat64Array); break;
            case EVR_UV: case EVR_OV: ok = copy_array<Uint64>(e, out.bytes, &DcmElement::getUint64Array); break;
            case EVR_SV: ok = copy_array<Sint64>(e, out.bytes, &DcmElement::getSint64Array); break;
            default:
                // OB, OW and their ambiguous forms, UN, pixel and overlay data.
                if (out.vr == Vr::OW)
                    ok = copy_array<Uint16>(e, out.bytes, &DcmElement::getUint16Array);
                else
                    ok = copy_array<Uint8>(e, out.bytes, &DcmElement::getUint8Array);
                break;
        }
        if (!ok) return fail(key, "value cannot be read");
        return true;
    }

    bool encapsulated(DcmPixelData& pixel, Element& out) {
        E_TransferSyntax xfer = EXS_Unknown;
        const DcmRepresentationParameter* param = nullptr;
        pixel.getOriginalRepresentationKey(xfer, param);
        DcmPixelSequence* seq = nullptr;
        if (!pixel.getEncapsulatedRepresentation(xfer, param, seq).good() || seq == nullptr)
            return fail(pixel.getTag(), "encapsulated pixel data cannot be read");
        out.kind = ValueKind::Encapsulated;
        const unsigned long n = seq->card();
        for (unsigned long i = 0; i < n; ++i) {
            DcmPixelItem* item = nullptr;
            if (!seq->getItem(item, i).good() || item == nullptr)
                return fail(pixel.getTag(), "pixel data fragment cannot be read");
            if (static_cast<uint64_t>(item->getLength()) > file_size)
                return fail(pixel.getTag(), "fragment length exceeds the file size");
            std::vector<uint8_t> bytes;
            if (!copy_array<Uint8>(*item, bytes, &DcmElement::getUint8Array))
                return fail(pixel.getTag(), "pixel data fragment cannot be read");
            if (i == 0)
                out.offset_table = std::move(bytes);
            else
                out.fragments.push_back(std::move(bytes));
        }
        return true;
    }

    DataSetPtr item(DcmItem& item, const std::shared_ptr<const Charset>& inherited) {
        std::shared_ptr<const Charset> charset = inherited;
        std::vector<Element> elements;
        const unsigned long n = item.card();
        elements.reserve(n);
        for (unsigned long i = 0; i < n; ++i) {
            DcmElement* e = item.getElement(i);
            if (e == nullptr) continue;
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
                    if (!encapsulated(*pixel, out)) return nullptr;
                    elements.push_back(std::move(out));
                    continue;
                }
            }
            if (!primitive(*e, out)) return nullptr;
            if (out.tag == Tag{0x0008, 0x0005}) {
                charset = Charset::from_value(
                    std::string_view(reinterpret_cast<const char*>(out.bytes.data()), out.bytes.size()));
            }
            elements.push_back(std::move(out));
        }
        // Sequence items inherit this item's character set unless they name their own.
        size_t k = 0;
        for (unsigned long i = 0; i < n; ++i) {
            DcmElement* e = item.getElement(i);
            if (e == nullptr) continue;
            Element& out = elements[k++];
            if (out.kind != ValueKind::Sequence) continue;
            auto* seq = static_cast<DcmSequenceOfItems*>(e);
            const unsigned long items = seq->card();
            out.items.reserve(items);
            for (unsigned long j = 0; j < items; ++j) {
                DcmItem* child = seq->getItem(j);
                if (child == nullptr) continue;
                auto converted = this->item(*child, charset);
                if (!converted) return nullptr;
                out.items.push_back(std::move(converted));
            }
        }
        return std::make_shared<const DataSet>(std::move(elements), charset);
    }
};

std::string trim_uid(std::string_view s) {
    while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.remove_suffix(1);
    return std::string(text::trim_white(s));
}

}  // namespace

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

OpenResult open_file(const std::filesystem::path& path, ReadMode mode) {
    initialise();
    OpenResult result;
    try {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        if (ec) {
            result.error = ec.message();
            return result;
        }
        DcmFileFormat format;
        const DcmTagKey stop = mode == ReadMode::UpToPixelData ? DCM_PixelData : DCM_UndefinedTagKey;
        OFCondition status = format.loadFileUntilTag(path.c_str(), EXS_Unknown, EGL_noChange, kMaxReadLength,
                                                     ERM_autoDetect, stop);
        if (status.bad()) {
            result.error = status.text();
            return result;
        }
        Converter converter{static_cast<uint64_t>(size), mode == ReadMode::UpToPixelData, {}};
        DcmMetaInfo* meta = format.getMetaInfo();
        DcmDataset* dataset = format.getDataset();
        if (meta == nullptr || dataset == nullptr) {
            result.error = "no data set";
            return result;
        }
        auto meta_set = converter.item(*meta, Charset::default_charset());
        auto data_set = meta_set ? converter.item(*dataset, Charset::default_charset()) : nullptr;
        if (!meta_set || !data_set) {
            result.error = converter.error;
            return result;
        }
        auto file = std::make_shared<File>();
        file->meta = *meta_set;
        file->dataset = std::move(data_set);
        if (const Element* ts = file->meta.find(0x0002, 0x0010)) {
            file->transfer_syntax =
                trim_uid(std::string_view(reinterpret_cast<const char*>(ts->bytes.data()), ts->bytes.size()));
        }
        file->file_size = static_cast<uint64_t>(size);
        result.file = std::move(file);
    } catch (...) {
        result = OpenResult{};
        result.parser_failure = true;
        result.error = "parser failure";
    }
    return result;
}

}  // namespace dicom
