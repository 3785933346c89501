// Instance header reading: one DICOM Part 10 file, parsed up to Pixel Data, becomes the
// ScanItem that the catalogue merges; Key Object Selection documents and presentation
// states also yield their key-image references and graphics.
#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "catalogue/scan.hpp"
#include "catalogue/scan_texts.hpp"
#include "common/text.hpp"
#include "dicom/attrs.hpp"
#include "dicom/dicom_texts.hpp"
#include "dicom/native_frame.hpp"
#include "dicom/reader.hpp"
#include "dicom/sop_class.hpp"
#include "dicom/transfer_syntax.hpp"
#include "dicom/uid.hpp"

namespace scan {

namespace {

// Bounds on what a broken or hostile file can make the scan collect.
constexpr uint32_t kMaxKeyImageDepth = 8;
constexpr size_t kMaxKeyImageRefs = 20'000;
constexpr size_t kMaxAnnotationItems = 5'000;
// Pairs made by annotation items that apply to every image of the presentation state.
constexpr size_t kMaxSeriesWidePairs = 100'000;

// Deflate cannot shrink data by more than about 1032:1, so a deflated data set of n
// bytes holds at most this many times n bytes of pixel data.
constexpr uint64_t kMaxDeflateRatio = 1032;

HeaderOutcome problem(std::string text) {
    HeaderOutcome out;
    out.kind = HeaderOutcome::Kind::Problem;
    out.problem = std::move(text);
    return out;
}

// A meta information text with trailing NULs removed; empty when absent.
std::string meta_text(const dicom::DataSet& meta, uint16_t group, uint16_t element) {
    const dicom::Element* e = meta.find(group, element);
    if (!e) return {};
    auto value = meta.text(*e);
    if (!value) return {};
    return std::string(text::trim_trailing_nul(*value));
}

std::string string_or_empty(const dicom::DataSet* ds, uint16_t group, uint16_t element) {
    return attrs::get_string(ds, group, element).value_or(std::string());
}

std::string upper_string(const dicom::DataSet* ds, uint16_t group, uint16_t element) {
    auto value = attrs::get_string(ds, group, element);
    return value ? text::to_upper(*value) : std::string();
}

std::string upper_text(const dicom::DataSet* ds, uint16_t group, uint16_t element) {
    auto value = attrs::get_text(ds, group, element);
    return value ? text::to_upper(*value) : std::string();
}

std::optional<double> first_float(const dicom::DataSet* ds, uint16_t group, uint16_t element) {
    auto values = attrs::get_f64s(ds, group, element);
    if (!values || values->empty()) return std::nullopt;
    return values->front();
}

// Frame Time, else the first of the Frame Time Vector, else 1000 / Cine Rate.
std::optional<double> frame_time_ms(const dicom::DataSet* ds) {
    if (auto t = first_float(ds, 0x0018, 0x1063)) return t;
    if (auto t = first_float(ds, 0x0018, 0x1065)) return t;
    if (auto rate = first_float(ds, 0x0018, 0x0040); rate && *rate > 0) return 1000.0 / *rate;
    return std::nullopt;
}

uint16_t dimension(const dicom::DataSet* ds, uint16_t group, uint16_t element) {
    auto v = attrs::get_int(ds, group, element);
    return v && *v >= 0 && *v <= 65535 ? static_cast<uint16_t>(*v) : 0;
}

// The number of frames that the file's size can hold, so a header that declares
// billions of frames cannot make the catalogue list billions of entries. Generous on
// purpose: every frame of a real file fits, a truncated one keeps what it holds. A native
// frame takes what the decoder reads of it.
uint64_t frames_the_file_can_hold(const dicom::File& file, const dicom::DataSet* ds, uint16_t rows,
                                  uint16_t columns) {
    using u128 = unsigned __int128;
    const auto small_positive = [&](uint16_t group, uint16_t element) -> uint16_t {
        auto v = attrs::get_int(ds, group, element);
        return v && *v >= 1 ? static_cast<uint16_t>(std::min<int64_t>(*v, 65535)) : 1;
    };
    const u128 bits_per_frame =
        dicom::native_frame_bits(uint64_t{rows} * columns, small_positive(0x0028, 0x0002),
                                 small_positive(0x0028, 0x0100), string_or_empty(ds, 0x0028, 0x0004));
    const u128 file_bits = u128{file.file_size} * 8;
    // Native frames follow each other bit by bit (1-bit data is not padded per frame).
    const u128 native = bits_per_frame == 0 ? file_bits : file_bits / bits_per_frame;
    // Each encapsulated frame has at least one item header of 8 bytes.
    const u128 encapsulated = file.file_size / 8;
    u128 limit;
    const auto syntax = dicom::find_transfer_syntax(file.transfer_syntax);
    if (!syntax)
        limit = std::max(native, encapsulated);
    else if (syntax->kind == dicom::SyntaxKind::Native)
        limit = native;
    else if (syntax->kind == dicom::SyntaxKind::DataSetCodec)
        limit = native * kMaxDeflateRatio;
    else
        limit = encapsulated;
    return static_cast<uint64_t>(std::min<u128>(limit, std::numeric_limits<uint32_t>::max()));
}

uint32_t frame_count(const dicom::File& file, const dicom::DataSet* ds, uint16_t rows, uint16_t columns) {
    const auto declared = attrs::get_int(ds, 0x0028, 0x0008);
    if (!declared || *declared < 1 || *declared > std::numeric_limits<uint32_t>::max()) return 1;
    const uint64_t limit = std::max<uint64_t>(1, frames_the_file_can_hold(file, ds, rows, columns));
    return static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(*declared), limit));
}

// The UID, else "(no study uid) {}" and its kin with the folder that holds the file, so
// that all such files of one folder and one patient form one study and one series (the
// model files them under their patient, and keys name the patient too).
std::string uid_or_folder_key(const dicom::DataSet* ds, uint16_t group, uint16_t element, std::string_view prefix,
                              const std::filesystem::path& path) {
    if (auto uid = attrs::get_string(ds, group, element)) return std::move(*uid);
    const std::string folder = path.has_parent_path() ? text::lossy_utf8(path.parent_path().native()) : std::string();
    return fmt::format("{} {}", prefix, folder);
}

// The first N values of a top-level attribute, else those of frame 0 in the functional groups.
template <size_t N>
std::optional<std::array<double, N>> first_frame_geometry(
    const dicom::DataSet* ds, uint16_t element, std::optional<std::array<double, N>> (*for_frame)(const dicom::DataSet*, uint32_t)) {
    if (auto v = attrs::get_f64s(ds, 0x0020, element); v && v->size() >= N) {
        std::array<double, N> out{};
        std::copy_n(v->begin(), N, out.begin());
        return out;
    }
    return for_frame(ds, 0);
}

bool has_content(const dicom::DataSet* ds) {
    const dicom::Element* content = attrs::find_sequence(ds, 0x0040, 0xA730);
    return content && !content->items.empty();
}

// "display" compared ASCII case-insensitively; missing or anything else is PIXEL.
bool display_units(const dicom::DataSet* ds, uint16_t group, uint16_t element) {
    auto units = attrs::get_string(ds, group, element);
    return units && text::ascii_iequals(*units, "display");
}

std::optional<GspsShapeKind> graphic_shape(const std::string& type) {
    if (type == "POINT") return GspsShapeKind::Point;
    if (type == "POLYLINE" || type == "INTERPOLATED") return GspsShapeKind::Polyline;
    if (type == "CIRCLE") return GspsShapeKind::Circle;
    if (type == "ELLIPSE") return GspsShapeKind::Ellipse;
    return std::nullopt;
}

size_t minimum_points(GspsShapeKind shape) {
    switch (shape) {
        case GspsShapeKind::Point: return 1;
        case GspsShapeKind::Polyline: return 2;
        case GspsShapeKind::Circle: return 2;
        case GspsShapeKind::Ellipse: return 4;
        case GspsShapeKind::Text: return 1;
    }
    return 1;
}

void read_graphic_objects(const dicom::DataSet* annotation, std::vector<GspsGraphic>& out) {
    const dicom::Element* objects = attrs::find_sequence(annotation, 0x0070, 0x0009);
    if (!objects) return;
    for (const auto& object : objects->items) {
        const dicom::DataSet* o = object.get();
        const bool display = display_units(o, 0x0070, 0x0005);
        const auto data = attrs::get_f64s(o, 0x0070, 0x0022);
        const auto type = attrs::get_string(o, 0x0070, 0x0023);
        const auto shape = type ? graphic_shape(*type) : std::nullopt;
        if (!shape) continue;
        GspsGraphic graphic;
        if (data) {
            graphic.points.reserve(data->size() / 2);
            for (size_t i = 0; i + 1 < data->size(); i += 2)
                graphic.points.push_back({static_cast<float>((*data)[i]), static_cast<float>((*data)[i + 1])});
        }
        if (graphic.points.size() < minimum_points(*shape)) continue;
        graphic.shape.kind = *shape;
        graphic.display_units = display;
        out.push_back(std::move(graphic));
    }
}

void read_text_objects(const dicom::DataSet* annotation, std::vector<GspsGraphic>& out) {
    const dicom::Element* objects = attrs::find_sequence(annotation, 0x0070, 0x0008);
    if (!objects) return;
    static constexpr dicom::Tag kAnchorCandidates[] = {
        {0x0070, 0x0014},  // Anchor Point
        {0x0070, 0x0010},  // Bounding Box Top Left Hand Corner
        {0x0070, 0x0011},  // Bounding Box Bottom Right Hand Corner
    };
    for (const auto& object : objects->items) {
        const dicom::DataSet* o = object.get();
        const auto value = attrs::get_text(o, 0x0070, 0x0006);
        if (!value) continue;
        const bool display = display_units(o, 0x0070, 0x0004);
        std::optional<GspsPoint> anchor;
        for (const dicom::Tag tag : kAnchorCandidates) {
            const auto point = attrs::get_f64s(o, tag.group, tag.element);
            if (point && point->size() >= 2) {
                anchor = GspsPoint{static_cast<float>((*point)[0]), static_cast<float>((*point)[1])};
                break;
            }
        }
        if (!anchor) continue;
        GspsGraphic graphic;
        graphic.points.push_back(*anchor);
        graphic.shape.kind = GspsShapeKind::Text;
        graphic.shape.text = std::string(text::trim_white(*value));
        graphic.display_units = display;
        out.push_back(std::move(graphic));
    }
}

// The Referenced SOP Instance UIDs of an item's Referenced Image Sequence, in order.
void append_image_uids(const dicom::DataSet* item, std::vector<std::string>& out) {
    const dicom::Element* images = attrs::find_sequence(item, 0x0008, 0x1140);
    if (!images) return;
    for (const auto& image : images->items)
        if (auto uid = attrs::get_string(image.get(), 0x0008, 0x1155)) out.push_back(std::move(*uid));
}

}  // namespace

void collect_key_image_refs(const std::vector<dicom::DataSetPtr>& items, std::vector<std::string>& out,
                            uint32_t depth) {
    if (depth > kMaxKeyImageDepth) return;
    for (const auto& item : items) {
        if (const auto* refs = attrs::find_sequence(item.get(), 0x0008, 0x1199)) {
            for (const auto& ref : refs->items) {
                auto uid = attrs::get_string(ref.get(), 0x0008, 0x1155);
                if (uid && out.size() < kMaxKeyImageRefs) out.push_back(std::move(*uid));
            }
        }
        if (const auto* content = attrs::find_sequence(item.get(), 0x0040, 0xA730))
            collect_key_image_refs(content->items, out, depth + 1);
    }
}

std::vector<std::pair<std::string, GspsGraphicList>> read_gsps_graphics(const dicom::DataSet& dataset) {
    std::vector<std::pair<std::string, GspsGraphicList>> result;
    const dicom::Element* annotations = attrs::find_sequence(&dataset, 0x0070, 0x0001);
    if (!annotations) return result;
    const size_t count = std::min(annotations->items.size(), kMaxAnnotationItems);
    // Images of the Referenced Series Sequence, read when an item first needs them.
    std::optional<std::vector<std::string>> series_images;
    size_t series_wide_budget = kMaxSeriesWidePairs;
    for (size_t i = 0; i < count; ++i) {
        const dicom::DataSet* annotation = annotations->items[i].get();
        std::vector<GspsGraphic> graphics;
        read_graphic_objects(annotation, graphics);
        read_text_objects(annotation, graphics);
        if (graphics.empty()) continue;
        // An item without its own image references annotates every image that the
        // presentation state references.
        const dicom::Element* images = attrs::find_sequence(annotation, 0x0008, 0x1140);
        if (!images && !series_images) {
            series_images.emplace();
            if (const auto* series = attrs::find_sequence(&dataset, 0x0008, 0x1115))
                for (const auto& s : series->items) append_image_uids(s.get(), *series_images);
        }
        std::vector<std::string> item_images;
        if (images) append_image_uids(annotation, item_images);
        const std::vector<std::string>& uids = images ? item_images : *series_images;
        // Every item may fall back to the same list of images: bound what that multiplies to.
        if (!images) {
            if (uids.size() > series_wide_budget) continue;
            series_wide_budget -= uids.size();
        }
        // One list per annotation item, shared by every image it references: many
        // references with many points would otherwise grow the catalogue quadratically.
        GspsGraphicList shared;
        for (const std::string& uid : uids) {
            if (!shared) shared = std::make_shared<const std::vector<GspsGraphic>>(std::move(graphics));
            result.emplace_back(uid, shared);
        }
    }
    return result;
}

HeaderOutcome read_instance_header(const std::filesystem::path& path, const dicom::FileStart* start) {
    const dicom::OpenResult opened = dicom::open_file(path, dicom::ReadMode::UpToPixelData, start);
    if (opened.parser_failure) return problem(dicom::text_of(dicom::Text::ParserFailure));
    if (!opened.file) return problem(fmt::format(text_of(Text::NotReadable), opened.error));
    const dicom::File& file = *opened.file;

    const std::string meta_class = meta_text(file.meta, 0x0002, 0x0002);
    const auto meta_row = dicom::find_sop_class(meta_class);
    if (meta_row && meta_row->kind == dicom::SopKind::Directory)
        return HeaderOutcome{HeaderOutcome::Kind::Skip, {}, {}};
    // The data set of a file without a Part 10 header, or whose header names no transfer
    // syntax (none, or an empty one), was only guessed at.
    if (file.meta.elements().empty()) return problem(fmt::format(text_of(Text::NotReadable), text_of(Text::NoFileMeta)));
    // An empty or missing Transfer Syntax UID leaves the reader to guess the encoding from
    // the data set; only a file without one has nothing to guess from.
    if (file.transfer_syntax.empty())
        return problem(fmt::format(text_of(Text::NotReadable), text_of(Text::NoTransferSyntax)));

    const dicom::DataSet* ds = file.dataset.get();
    HeaderOutcome out;
    out.kind = HeaderOutcome::Kind::Item;
    ScanItem& item = out.item;
    InstanceRecord& r = item.instance;

    r.transfer_syntax = meta_text(file.meta, 0x0002, 0x0010);
    if (text::trim_white(r.transfer_syntax).empty()) r.transfer_syntax = file.transfer_syntax;  // the guessed one
    r.sop_class_uid = attrs::get_string(ds, 0x0008, 0x0016).value_or(meta_class);
    if (auto uid = attrs::get_string(ds, 0x0008, 0x0018))
        r.sop_instance_uid = std::move(*uid);
    else
        r.sop_instance_uid = meta_text(file.meta, 0x0002, 0x0003);

    // The dose rule trims the class; the key images and the graphics take it as read.
    const auto dose_class = dicom::find_sop_class(dicom::normalise_uid(r.sop_class_uid));
    r.has_dose_report = dose_class && dose_class->dose_report && has_content(ds);
    const auto sop_class = dicom::find_sop_class(r.sop_class_uid);
    if (sop_class && sop_class->key_object_selection) {
        if (const auto* content = attrs::find_sequence(ds, 0x0040, 0xA730))
            collect_key_image_refs(content->items, item.key_image_refs, 0);
    } else if (sop_class && sop_class->kind == dicom::SopKind::PresentationState && ds) {
        item.gsps_graphics = read_gsps_graphics(*ds);
    }

    r.orientation = first_frame_geometry<6>(ds, 0x0037, attrs::image_orientation_for_frame);
    r.position = first_frame_geometry<3>(ds, 0x0032, attrs::image_position_for_frame);
    if (auto spacing = attrs::pixel_spacing_for_frame(ds, 0); spacing && spacing->row > 0 && spacing->column > 0)
        r.pixel_spacing = spacing;

    item.patient_id = string_or_empty(ds, 0x0010, 0x0020);
    if (auto name = attrs::get_text(ds, 0x0010, 0x0010)) item.patient_name = attrs::format_person_name(*name);
    item.birth_date = string_or_empty(ds, 0x0010, 0x0030);
    item.sex = string_or_empty(ds, 0x0010, 0x0040);
    item.study_key = uid_or_folder_key(ds, 0x0020, 0x000D, kNoStudyUid, path);
    item.study_date = string_or_empty(ds, 0x0008, 0x0020);
    item.study_time = string_or_empty(ds, 0x0008, 0x0030);
    item.study_description = string_or_empty(ds, 0x0008, 0x1030);
    item.accession_number = string_or_empty(ds, 0x0008, 0x0050);
    item.series_key = uid_or_folder_key(ds, 0x0020, 0x000E, "(no series uid)", path);
    item.series_number = attrs::get_int(ds, 0x0020, 0x0011);
    item.series_description = string_or_empty(ds, 0x0008, 0x103E);
    item.modality = string_or_empty(ds, 0x0008, 0x0060);

    r.instance_number = attrs::get_int(ds, 0x0020, 0x0013);
    r.rows = dimension(ds, 0x0028, 0x0010);
    r.columns = dimension(ds, 0x0028, 0x0011);
    r.frames = frame_count(file, ds, r.rows, r.columns);
    r.no_pixel_data = !file.pixel_data && !(ds && (ds->find(0x7FE0, 0x0008) || ds->find(0x7FE0, 0x0009)));
    r.lossy_compression = attrs::get_string(ds, 0x0028, 0x2110) == "01";
    item.image = ImageDescription{attrs::get_int(ds, 0x0028, 0x0010), attrs::get_int(ds, 0x0028, 0x0011),
                                  attrs::get_int(ds, 0x0028, 0x0008), attrs::get_int(ds, 0x0028, 0x0002),
                                  attrs::get_int(ds, 0x0028, 0x0100), attrs::get_int(ds, 0x0028, 0x0101),
                                  attrs::get_int(ds, 0x0028, 0x0103)};
    r.temporal_position = attrs::get_int(ds, 0x0020, 0x0100);
    r.slice_location = first_float(ds, 0x0020, 0x1041);
    r.acquisition_number = attrs::get_int(ds, 0x0020, 0x0012);
    r.echo_number = attrs::get_int(ds, 0x0018, 0x0086);
    r.image_type = upper_text(ds, 0x0008, 0x0008);
    r.laterality = attrs::get_string(ds, 0x0020, 0x0062) ? upper_string(ds, 0x0020, 0x0062)
                                                         : upper_string(ds, 0x0020, 0x0060);
    r.view_position = upper_string(ds, 0x0018, 0x5101);
    r.presentation_intent = upper_string(ds, 0x0008, 0x0068);
    r.patient_orientation = upper_text(ds, 0x0020, 0x0020);
    r.body_part = string_or_empty(ds, 0x0018, 0x0015);
    r.protocol_name = string_or_empty(ds, 0x0018, 0x1030);
    r.sequence_name = string_or_empty(ds, 0x0018, 0x0024);
    r.scanning_sequence = upper_text(ds, 0x0018, 0x0020);
    r.echo_time = first_float(ds, 0x0018, 0x0081);
    r.repetition_time = first_float(ds, 0x0018, 0x0080);
    r.inversion_time = first_float(ds, 0x0018, 0x0082);
    r.b_value = first_float(ds, 0x0018, 0x9087);
    if (auto v = attrs::get_f64s(ds, 0x0018, 0x9089); v && v->size() >= 3)
        r.diffusion_direction = std::array<double, 3>{(*v)[0], (*v)[1], (*v)[2]};
    r.trigger_time = first_float(ds, 0x0018, 0x1060);
    r.slice_thickness = first_float(ds, 0x0018, 0x0050);
    r.frame_time_ms = frame_time_ms(ds);
    r.content_date = string_or_empty(ds, 0x0008, 0x0023);
    r.content_time = string_or_empty(ds, 0x0008, 0x0033);
    r.file = make_shared_path(path);
    return out;
}

}  // namespace scan
