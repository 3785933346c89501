// The survey of a Part 10 file ahead of the parser (see survey.hpp).
//
// Index
//   [SECTION] Byte sources: the plain file and the inflated data set
//   [SECTION] The parser's choices: syntax guess, value representations
//   [SECTION] The walk
//   [SECTION] Meta group and data set
#include "dicom/survey.hpp"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "dicom/dicom_texts.hpp"
#include "dicom/uid.hpp"

namespace dicom::survey {

namespace {

constexpr uint32_t kUndefinedLength = 0xFFFFFFFF;
constexpr uint64_t kNoEnd = UINT64_MAX;
constexpr uint32_t kItemTag = 0xFFFEE000;
constexpr uint32_t kItemDelimiter = 0xFFFEE00D;
constexpr uint32_t kSequenceDelimiter = 0xFFFEE0DD;
constexpr uint32_t kPixelDataTag = 0x7FE00010;

std::string tag_text(uint32_t tag) { return fmt::format("({:04X},{:04X})", tag >> 16, tag & 0xFFFF); }

// "(0010,0010): value length exceeds the file size" and its kin.
std::string tagged(uint32_t tag, Text id) { return fmt::format(text_of(Text::TagPrefixed), tag_text(tag), text_of(id)); }

// ---------------------------------------------------------------------------------------
// [SECTION] Byte sources: the plain file and the inflated data set
// ---------------------------------------------------------------------------------------

// Sequential bytes with cheap skips. need() makes n bytes contiguous at the position
// and answers null when fewer are left (or on a failure, with error set).
class Source {
public:
    virtual ~Source() = default;
    virtual const uint8_t* need(size_t n) = 0;
    virtual void consume(size_t n) = 0;  // after a successful need(≥ n)
    // Skips up to n bytes; answers how many there were.
    virtual uint64_t skip(uint64_t n) = 0;
    uint64_t position() const { return position_; }
    const std::string& error() const { return error_; }
    // The bytes from `from` to `to` when they are at hand, else null.
    virtual const uint8_t* held(uint64_t, uint64_t) const { return nullptr; }

protected:
    uint64_t position_ = 0;
    std::string error_;
};

// The file, opened on first need: a caller's first bytes may hold all that is read.
struct LazyFile {
    const std::filesystem::path& path;
    int fd = -1;
    std::string error;
    ~LazyFile() {
        if (fd >= 0) ::close(fd);
    }
    int get() {
        if (fd < 0 && error.empty()) {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) error = std::system_category().message(errno);
        }
        return fd;
    }
};

class FileSource final : public Source {
public:
    FileSource(LazyFile& file, uint64_t size, std::span<const uint8_t> head) : file_(file), size_(size), head_(head) {}

    const uint8_t* need(size_t n) override {
        if (position_ + n <= head_.size()) return head_.data() + position_;
        if (position_ >= buffer_start_ && position_ + n <= buffer_start_ + buffer_.size())
            return buffer_.data() + (position_ - buffer_start_);
        if (position_ > size_ || n > size_ - position_) return nullptr;
        const int fd = file_.get();
        if (fd < 0) {
            error_ = file_.error;
            return nullptr;
        }
        buffer_.resize(std::max<size_t>(n, kChunk));
        size_t have = 0;
        while (have < buffer_.size()) {
            const ssize_t got = ::pread(fd, buffer_.data() + have, buffer_.size() - have,
                                        static_cast<off_t>(position_ + have));
            if (got < 0) {
                if (errno == EINTR) continue;
                error_ = std::system_category().message(errno);
                buffer_.clear();
                return nullptr;
            }
            if (got == 0) break;
            have += static_cast<size_t>(got);
        }
        buffer_.resize(have);
        buffer_start_ = position_;
        return have >= n ? buffer_.data() : nullptr;
    }
    void consume(size_t n) override { position_ += n; }
    const uint8_t* held(uint64_t from, uint64_t to) const override {
        if (to <= head_.size()) return head_.data() + from;
        if (from < buffer_start_ || to > buffer_start_ + buffer_.size()) return nullptr;
        return buffer_.data() + (from - buffer_start_);
    }
    uint64_t skip(uint64_t n) override {
        const uint64_t left = position_ < size_ ? size_ - position_ : 0;
        const uint64_t skipped = std::min(n, left);
        position_ += skipped;
        return skipped;
    }

private:
    static constexpr size_t kChunk = 8 * 1024;  // a typical header in one read
    LazyFile& file_;
    uint64_t size_;
    std::span<const uint8_t> head_;
    std::vector<uint8_t> buffer_;
    uint64_t buffer_start_ = 0;
};

// The raw deflate stream from a file offset on, as DCMTK reads it (no zlib header).
// Positions count inflated bytes from 0; more than kMaxInflatedBytes is an error.
class InflateSource final : public Source {
public:
    InflateSource(LazyFile& file, uint64_t file_size, uint64_t start)
        : file_(file), file_size_(file_size), input_at_(start) {
        if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) error_ = text_of(Text::InflateCannotStart);
        else ready_ = true;
    }
    ~InflateSource() override {
        if (ready_) inflateEnd(&z_);
    }
    InflateSource(const InflateSource&) = delete;
    InflateSource& operator=(const InflateSource&) = delete;

    const uint8_t* need(size_t n) override {
        while (out_.size() - out_at_ < n) {
            if (!more()) return nullptr;
        }
        return out_.data() + out_at_;
    }
    void consume(size_t n) override {
        out_at_ += n;
        position_ += n;
    }
    uint64_t skip(uint64_t n) override {
        uint64_t skipped = 0;
        while (skipped < n) {
            if (out_at_ == out_.size() && !more()) break;
            const uint64_t take = std::min<uint64_t>(n - skipped, out_.size() - out_at_);
            consume(static_cast<size_t>(take));
            skipped += take;
        }
        return skipped;
    }
    // Copies up to n bytes into out (for the value of a cut-short Pixel Data).
    void take(uint64_t n, std::vector<uint8_t>& out) {
        while (out.size() < n) {
            if (out_at_ == out_.size() && !more()) break;
            const size_t count = static_cast<size_t>(std::min<uint64_t>(n - out.size(), out_.size() - out_at_));
            out.insert(out.end(), out_.begin() + static_cast<ptrdiff_t>(out_at_),
                       out_.begin() + static_cast<ptrdiff_t>(out_at_ + count));
            consume(count);
        }
    }
    uint64_t inflated() const { return total_out_; }

private:
    // Inflates the next piece; false at the end of the stream or on a failure.
    bool more() {
        if (!ready_ || ended_ || !error_.empty()) return false;
        // Keep what is not consumed yet at the front of the buffer.
        out_.erase(out_.begin(), out_.begin() + static_cast<ptrdiff_t>(out_at_));
        out_at_ = 0;
        const size_t kept = out_.size();
        out_.resize(kept + kOutChunk);
        z_.next_out = out_.data() + kept;
        z_.avail_out = static_cast<uInt>(kOutChunk);
        while (z_.avail_out == kOutChunk) {
            if (z_.avail_in == 0) {
                if (input_at_ >= file_size_) break;  // the file ends before the stream does
                const size_t want = static_cast<size_t>(std::min<uint64_t>(kInChunk, file_size_ - input_at_));
                in_.resize(want);
                const int fd = file_.get();
                if (fd < 0) {
                    error_ = file_.error;
                    break;
                }
                ssize_t got;
                do {
                    got = ::pread(fd, in_.data(), want, static_cast<off_t>(input_at_));
                } while (got < 0 && errno == EINTR);
                if (got < 0) {
                    error_ = std::system_category().message(errno);
                    break;
                }
                if (got == 0) break;
                input_at_ += static_cast<uint64_t>(got);
                z_.next_in = in_.data();
                z_.avail_in = static_cast<uInt>(got);
            }
            const int status = inflate(&z_, Z_NO_FLUSH);
            if (status == Z_STREAM_END) {
                ended_ = true;
                break;
            }
            if (status != Z_OK && status != Z_BUF_ERROR) {
                error_ = fmt::format(text_of(Text::InflateCorrupt), z_.msg ? z_.msg : text_of(Text::InflateFailed));
                break;
            }
        }
        const size_t produced = kOutChunk - z_.avail_out;
        out_.resize(kept + produced);
        total_out_ += produced;
        if (total_out_ > kMaxInflatedBytes) {
            error_ = fmt::format(text_of(Text::InflatesBeyond), kMaxInflatedBytes >> 20);
            return false;
        }
        return produced > 0;
    }

    static constexpr size_t kOutChunk = 64 * 1024;
    static constexpr size_t kInChunk = 16 * 1024;
    LazyFile& file_;
    uint64_t file_size_;
    uint64_t input_at_;
    z_stream z_{};
    bool ready_ = false;
    bool ended_ = false;
    std::vector<uint8_t> in_;
    std::vector<uint8_t> out_;
    size_t out_at_ = 0;
    uint64_t total_out_ = 0;
};

// ---------------------------------------------------------------------------------------
// [SECTION] The parser's choices: syntax guess, value representations
// ---------------------------------------------------------------------------------------

struct Syntax {
    bool explicit_vr = true;
    bool big_endian = false;
};
constexpr Syntax kImplicitLittle{false, false};

uint16_t u16(const uint8_t* p, bool big) {
    return big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}
uint32_t u32(const uint8_t* p, bool big) {
    return big ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
               : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

bool is_known_tag(uint16_t group, uint16_t element) { return DcmTag(group, element).error().good(); }

bool is_standard_vr(const uint8_t* p) {
    if (!std::isalpha(p[0]) || !std::isalpha(p[1])) return false;
    const char name[3] = {static_cast<char>(p[0]), static_cast<char>(p[1]), '\0'};
    return DcmVR(name).isStandard();
}

// The parser's guess of a stream's encoding from its first six bytes, for a meta group
// and for a data set whose syntax the meta group does not name.
Syntax guess_syntax(Source& source) {
    const uint8_t* p = source.need(6);
    if (!p) return Syntax{};
    const uint16_t g = u16(p, false), e = u16(p + 2, false);
    const uint16_t gs = static_cast<uint16_t>(g << 8 | g >> 8), es = static_cast<uint16_t>(e << 8 | e >> 8);
    const bool little_ok = is_known_tag(g, e), big_ok = is_known_tag(gs, es);
    const bool explicit_vr = is_standard_vr(p + 4);
    if (!little_ok && !big_ok) return Syntax{explicit_vr, false};
    bool big;
    if (!little_ok)
        big = true;
    else if (!big_ok)
        big = false;
    else
        big = g > 0xFF && gs <= 0xFF;
    return Syntax{explicit_vr, big};
}

std::optional<Syntax> syntax_of(E_TransferSyntax xfer) {
    if (xfer == EXS_Unknown) return std::nullopt;
    const DcmXfer x(xfer);
    if (x.getByteOrder() == EBO_unknown) return std::nullopt;
    return Syntax{x.isExplicitVR(), x.getByteOrder() == EBO_BigEndian};
}

// The plain transfer syntax of an encoding.
E_TransferSyntax xfer_of(Syntax syntax) {
    if (syntax.explicit_vr) return syntax.big_endian ? EXS_BigEndianExplicit : EXS_LittleEndianExplicit;
    return syntax.big_endian ? EXS_BigEndianImplicit : EXS_LittleEndianImplicit;
}

// The transfer syntax a meta group names: a UID that DCMTK's registry lists, compared
// whole. DCMTK also answers to a syntax's name and lists its internal Big Endian Implicit
// under the empty text; neither is a UID, and DCMTK itself takes an empty one for none.
E_TransferSyntax named_syntax(const std::string& uid) {
    if (uid.empty()) return EXS_Unknown;
    const DcmXfer xfer(uid.c_str());
    return uid == xfer.getXferID() ? xfer.getXfer() : EXS_Unknown;
}

// What the parser makes of one element.
enum class Shape {
    Value,          // a plain value of the given length
    Sequence,       // items in the current syntax
    SequenceAsUn,   // items in Implicit VR Little Endian (a UN value read as a sequence)
    PixelItems,     // an undefined-length OB/OW value: fragments, never nested
};

bool is_sequence_vr(DcmEVR vr) { return vr == EVR_SQ; }

// An explicit VR as DCMTK reads it: its code, and whether a 4-byte length follows (after
// two reserved bytes). The common codes without DCMTK's lookup by name, which compares
// strings one table entry after the other.
struct ExplicitVr {
    DcmEVR vr;
    bool long_length;
};
ExplicitVr explicit_vr(uint8_t c0, uint8_t c1, uint32_t tag) {
    switch (c0 << 8 | c1) {
        case 'A' << 8 | 'E': return {EVR_AE, false};
        case 'A' << 8 | 'S': return {EVR_AS, false};
        case 'A' << 8 | 'T': return {EVR_AT, false};
        case 'C' << 8 | 'S': return {EVR_CS, false};
        case 'D' << 8 | 'A': return {EVR_DA, false};
        case 'D' << 8 | 'S': return {EVR_DS, false};
        case 'D' << 8 | 'T': return {EVR_DT, false};
        case 'F' << 8 | 'D': return {EVR_FD, false};
        case 'F' << 8 | 'L': return {EVR_FL, false};
        case 'I' << 8 | 'S': return {EVR_IS, false};
        case 'L' << 8 | 'O': return {EVR_LO, false};
        case 'L' << 8 | 'T': return {EVR_LT, false};
        case 'P' << 8 | 'N': return {EVR_PN, false};
        case 'S' << 8 | 'H': return {EVR_SH, false};
        case 'S' << 8 | 'L': return {EVR_SL, false};
        case 'S' << 8 | 'S': return {EVR_SS, false};
        case 'S' << 8 | 'T': return {EVR_ST, false};
        case 'T' << 8 | 'M': return {EVR_TM, false};
        case 'U' << 8 | 'I': return {EVR_UI, false};
        case 'U' << 8 | 'L': return {EVR_UL, false};
        case 'U' << 8 | 'S': return {EVR_US, false};
        case 'O' << 8 | 'B': return {EVR_OB, true};
        case 'O' << 8 | 'W': return {EVR_OW, true};
        case 'S' << 8 | 'Q': return {EVR_SQ, true};
        case 'U' << 8 | 'N': return {EVR_UN, true};
        case 'U' << 8 | 'T': return {EVR_UT, true};
        default: break;
    }
    const char name[3] = {static_cast<char>(c0), static_cast<char>(c1), '\0'};
    DcmVR vr(name);
    // DCMTK's own repair of a known mislabelling of Pixel Data.
    if (!vr.isStandard() && tag == kPixelDataTag && c0 == 'O' && c1 == 'X') vr.setVR(EVR_OW);
    return {vr.getEVR(), vr.usesExtendedLengthEncoding()};
}
bool is_unknown_vr(DcmEVR vr) { return vr == EVR_UN || vr == EVR_UNKNOWN || vr == EVR_UNKNOWN2B; }

// ---------------------------------------------------------------------------------------
// [SECTION] The walk
// ---------------------------------------------------------------------------------------

struct Creator {
    uint16_t group;
    uint8_t block;
    std::string name;
};

enum class Level { Meta, DataSet, Item, Sequence, Pixels };

struct Frame {
    Level level;
    uint64_t end;  // kNoEnd: undefined length
    Syntax syntax;
    size_t creators_begin = 0;
    // Items hold their elements to their own length, except directory records, which
    // DCMTK reads without that check.
    bool bounded_items = true;
    bool pixel_data = false;  // the fragments of the top-level Pixel Data
    uint64_t elements = 0;
    uint32_t largest_tag = 0;
};

// The header of one element as the walk reads it.
struct ElementHeader {
    uint16_t group = 0, element = 0;
    uint32_t tag = 0;
    DcmEVR vr = EVR_UNKNOWN;
    size_t size = 8;  // bytes of the header itself
    uint32_t length = 0;
    bool delimiter = false;  // an item or a delimiter where an element should stand
};

class Walk {
public:
    Walk(Source& source, Result& result, uint64_t node_limit, bool stop_at_pixel_data, uint64_t data_end)
        : source_(source), result_(result), node_limit_(node_limit), stop_at_pixel_data_(stop_at_pixel_data),
          data_end_(data_end) {}

    // Walks one meta group (meta_end: its end by group length, or kNoEnd to read while
    // group 0002 follows) or one data set. False with result.error set on a refusal.
    bool run(Level level, Syntax syntax, uint64_t end);

    // The meta group's Transfer Syntax UID, when the walk met one.
    std::optional<std::string> transfer_syntax;
    // Where the bytes a header parse reads end (after the stopping element's header).
    uint64_t stop_end_ = 0;

private:
    bool fail(std::string text) {
        if (result_.error.empty()) result_.error = std::move(text);
        return false;
    }
    bool ran_out(uint32_t tag) {
        if (!source_.error().empty()) return fail(source_.error());
        return fail(tagged(tag, Text::EndsInsideTheElementHeader));
    }
    bool count_node() {
        if (++nodes_ < node_limit_) return true;
        return fail(fmt::format(text_of(Text::TooManyNodes), node_limit_));
    }
    bool count_steps(uint64_t steps) {
        list_steps_ += steps;
        if (list_steps_ <= kMaxListSteps) return true;
        return fail(text_of(Text::TooManyListSteps));
    }
    uint64_t data_left() const {
        return data_end_ == kNoEnd ? kNoEnd : (source_.position() < data_end_ ? data_end_ - source_.position() : 0);
    }
    // Whether DCMTK holds the element as a string (only those name a private creator).
    bool is_string(const Frame& f, DcmEVR vr, uint16_t group, uint16_t element) {
        if (vr == EVR_UN) vr = dictionary_vr(f, group, element);
        return DcmVR(vr).isaString();
    }
    const char* private_creator(const Frame& f, uint16_t group, uint16_t element) const {
        const uint8_t block = static_cast<uint8_t>(element >> 8);
        for (size_t i = f.creators_begin; i < creators_.size(); ++i) {
            if (creators_[i].group == group && creators_[i].block == block) return creators_[i].name.c_str();
        }
        return nullptr;
    }
    DcmEVR dictionary_vr(const Frame& f, uint16_t group, uint16_t element) {
        if ((group & 1) && element >= 0x1000) {
            if (!count_steps(creators_.size() - f.creators_begin + 1)) return EVR_UNKNOWN;
            if (const char* creator = private_creator(f, group, element))
                return DcmTag(DcmTagKey(group, element), creator).getEVR();
        }
        return DcmTag(group, element).getEVR();
    }
    bool element(Frame& f);
    bool element_header(const Frame& f, ElementHeader& h);
    bool delimiter(Frame& f, const ElementHeader& h);
    Shape shape_of(const Frame& f, const ElementHeader& h);
    bool plain_value(Frame& f, const ElementHeader& h);
    bool kept_string(Frame& f, const ElementHeader& h, bool creator, bool ts_uid);
    bool pixel_items(Frame& f, const ElementHeader& h);
    bool sequence(Frame& f, const ElementHeader& h, Shape shape);
    bool item_header(Frame& f);
    bool push_item(uint64_t length, const Frame& sequence);
    bool too_long(uint32_t tag) {
        return fail(tagged(tag, result_.deflated ? Text::ValueBeyondInflated : Text::ValueBeyondFile));
    }

    Source& source_;
    Result& result_;
    uint64_t node_limit_;
    bool stop_at_pixel_data_;
    uint64_t data_end_;
    std::vector<Frame> stack_;
    std::vector<Creator> creators_;
    uint32_t depth_ = 0;
    uint64_t nodes_ = 0;
    uint64_t list_steps_ = 0;
    bool finished_ = false;
};

bool Walk::push_item(uint64_t length, const Frame& sequence) {
    if (++depth_ > kMaxNesting) return fail(fmt::format(text_of(Text::NestedDeeperThan), kMaxNesting));
    const uint64_t end = length == kUndefinedLength ? kNoEnd : source_.position() + length;
    Frame item{Level::Item, end, sequence.syntax, creators_.size()};
    item.bounded_items = sequence.bounded_items;
    stack_.push_back(item);
    return true;
}

// One entry of a sequence or of fragments: an item, or the delimiter that ends them.
bool Walk::item_header(Frame& f) {
    const uint8_t* p = source_.need(8);
    if (!p) {
        if (!source_.error().empty()) return fail(source_.error());
        // Pixel Data fragments that end with the file, only their delimiter missing:
        // nothing is lost, and the reader takes the items from the file itself.
        if (f.pixel_data && !result_.deflated && !source_.need(1) && source_.error().empty()) {
            result_.fragments_undelimited = true;
            stack_.pop_back();
            return true;
        }
        return fail(text_of(Text::EndsInsideSequence));
    }
    const uint32_t tag = uint32_t{u16(p, f.syntax.big_endian)} << 16 | u16(p + 2, f.syntax.big_endian);
    const uint32_t length = u32(p + 4, f.syntax.big_endian);
    source_.consume(8);
    if (tag == kSequenceDelimiter) {
        stack_.pop_back();
        return true;
    }
    if (tag != kItemTag) return fail(fmt::format(text_of(Text::NotAnItem), tag_text(tag)));
    if (!count_node()) return false;
    if (f.level == Level::Sequence) return push_item(length, f);
    // A fragment: a plain value.
    if (length == kUndefinedLength) return fail(text_of(Text::UndefinedFragmentLength));
    if (source_.skip(length) < length) {
        if (!source_.error().empty()) return fail(source_.error());
        return fail(text_of(result_.deflated ? Text::FragmentPastInflatedEnd : Text::FragmentPastFileEnd));
    }
    return true;
}

// The header of the element that starts here, left unconsumed. False with the error set
// when the file ends inside it.
bool Walk::element_header(const Frame& f, ElementHeader& h) {
    const Syntax syntax = f.syntax;
    const size_t tag_bytes = syntax.explicit_vr ? 6 : 4;
    const uint8_t* p = source_.need(tag_bytes);
    if (!p) {
        if (!source_.error().empty()) return fail(source_.error());
        return fail(text_of(Text::EndsInsideAnElementHeader));
    }
    h.group = u16(p, syntax.big_endian);
    h.element = u16(p + 2, syntax.big_endian);
    h.tag = uint32_t{h.group} << 16 | h.element;
    h.delimiter = h.tag == kItemTag || h.tag == kItemDelimiter || h.tag == kSequenceDelimiter;

    bool long_length = true;
    if (syntax.explicit_vr && !h.delimiter) {
        const ExplicitVr read = explicit_vr(p[4], p[5], h.tag);
        h.vr = read.vr;
        long_length = read.long_length;
        h.size = long_length ? 12 : 8;
    }
    p = source_.need(h.size);
    if (!p) return ran_out(h.tag);
    if (!syntax.explicit_vr || h.delimiter)
        h.length = u32(p + 4, syntax.big_endian);
    else if (long_length)
        h.length = u32(p + 8, syntax.big_endian);
    else
        h.length = u16(p + 6, syntax.big_endian);
    if (!syntax.explicit_vr && !h.delimiter) h.vr = dictionary_vr(f, h.group, h.element);
    return true;
}

// An item or a delimiter where an element should stand: an item delimiter ends the item
// (at the top, the meta group or the data set: the parser reads no further); the others
// are refused.
bool Walk::delimiter(Frame& f, const ElementHeader& h) {
    source_.consume(h.size);
    if (h.tag == kItemDelimiter) {
        if (f.level == Level::DataSet || f.level == Level::Meta) {
            finished_ = true;
        } else {
            creators_.resize(f.creators_begin);
            stack_.pop_back();
            --depth_;
        }
        return true;
    }
    if (h.tag == kItemTag) return fail(fmt::format(text_of(Text::ItemOutsideSequence), tag_text(h.tag)));
    return fail(fmt::format(text_of(Text::DelimiterInPlaceOfElement), tag_text(h.tag)));
}

Shape Walk::shape_of(const Frame& f, const ElementHeader& h) {
    if (is_sequence_vr(h.vr)) return Shape::Sequence;
    if (h.vr == EVR_UN && h.length != kUndefinedLength) {
        // DCMTK reads a UN value of a tag its dictionary knows with the known VR
        // (dcmEnableUnknownVRConversion, set by the reader), in Implicit VR Little Endian.
        return dictionary_vr(f, h.group, h.element) == EVR_SQ ? Shape::SequenceAsUn : Shape::Value;
    }
    if (h.length == kUndefinedLength) {
        if (is_unknown_vr(h.vr)) return Shape::SequenceAsUn;  // UN of undefined length (CP-246)
        return Shape::PixelItems;  // fragments, or a value the parser refuses
    }
    return Shape::Value;
}

// One element of a meta group, data set or item.
bool Walk::element(Frame& f) {
    ElementHeader h;
    if (!element_header(f, h)) return false;
    if (h.delimiter) return delimiter(f, h);

    // Elements whose length the surrounding item cannot hold: the parser refuses them.
    if (f.level == Level::Item && f.bounded_items && f.end != kNoEnd && h.length != kUndefinedLength) {
        const uint64_t after_header = source_.position() + h.size;
        if (after_header > f.end || h.length > f.end - after_header)
            return fail(tagged(h.tag, Text::ValuePastItem));
    }
    if (f.level == Level::DataSet && stop_at_pixel_data_ && h.tag >= kPixelDataTag) {
        finished_ = true;  // a header read stops here, the element itself unread
        result_.stopped_at_pixel_data = h.tag == kPixelDataTag;
        stop_end_ = source_.position() + h.size;  // the parser reads this header to decide so
        return true;
    }
    source_.consume(h.size);
    if (!count_node()) return false;
    // The parser inserts each element into a sorted list, stepping back from its end.
    if (h.tag < f.largest_tag && !count_steps(f.elements)) return false;
    f.largest_tag = std::max(f.largest_tag, h.tag);
    ++f.elements;

    const Shape shape = shape_of(f, h);
    if (shape == Shape::Value) return plain_value(f, h);
    if (shape == Shape::PixelItems) return pixel_items(f, h);
    return sequence(f, h, shape);
}

// A value of known length: skipped, but for the strings the walk keeps; native pixel
// data cut short is kept as far as it goes.
bool Walk::plain_value(Frame& f, const ElementHeader& h) {
    if (h.length == kUndefinedLength) return fail(tagged(h.tag, Text::UndefinedPlainLength));
    // Private creators are needed by later look-ups in the same item.
    const bool creator =
        (h.group & 1) && h.element >= 0x10 && h.element <= 0xFF && is_string(f, h.vr, h.group, h.element);
    // The meta group's own Transfer Syntax UID, as the program reads it later (the first
    // one, whatever its VR).
    const bool ts_uid = f.level == Level::Meta && h.tag == 0x00020010 && !transfer_syntax;
    if ((creator || ts_uid) && h.length <= 1024) return kept_string(f, h, creator, ts_uid);
    const uint64_t offset = source_.position();
    const uint64_t skipped = source_.skip(h.length);
    if (skipped == h.length) return true;
    if (!source_.error().empty()) return fail(source_.error());
    if (f.level == Level::DataSet && h.tag == kPixelDataTag && !stop_at_pixel_data_) {
        // Native pixel data cut short: what is there stays usable.
        result_.pixel_data_cut_short = true;
        result_.pixel_data_words = !f.syntax.explicit_vr || h.vr == EVR_OW;
        result_.pixel_data_big_endian = f.syntax.big_endian;
        result_.pixel_data_offset = offset;
        result_.pixel_data_length = h.length;
        result_.pixel_data_available = skipped;
        finished_ = true;
        return true;
    }
    return too_long(h.tag);
}

// A private creator or the Transfer Syntax UID, read and kept.
bool Walk::kept_string(Frame& f, const ElementHeader& h, bool creator, bool ts_uid) {
    const uint8_t* v = h.length ? source_.need(h.length) : reinterpret_cast<const uint8_t*>("");
    if (!v) {
        if (!source_.error().empty()) return fail(source_.error());
        return too_long(h.tag);
    }
    // DCMTK keeps string values without their trailing padding.
    std::string text(without_padding(std::string_view(reinterpret_cast<const char*>(v), h.length)));
    source_.consume(h.length);
    if (ts_uid) transfer_syntax = std::string(normalise_uid(text));
    if (creator) {
        if (!count_steps(creators_.size() - f.creators_begin + 1)) return false;
        creators_.push_back(Creator{h.group, static_cast<uint8_t>(h.element & 0xFF), std::move(text)});
    }
    return true;
}

// An undefined-length value of fragments: their own level.
bool Walk::pixel_items(Frame& f, const ElementHeader& h) {
    if (++depth_ > kMaxNesting) return fail(fmt::format(text_of(Text::NestedDeeperThan), kMaxNesting));
    Frame fragments{Level::Pixels, kNoEnd, f.syntax, creators_.size()};
    fragments.pixel_data = f.level == Level::DataSet && h.tag == kPixelDataTag;
    if (fragments.pixel_data) {
        result_.pixel_data_offset = source_.position();
        result_.pixel_data_big_endian = f.syntax.big_endian;
    }
    stack_.push_back(fragments);
    return true;
}

// A sequence: its own level, then its items one level deeper.
bool Walk::sequence(Frame& f, const ElementHeader& h, Shape shape) {
    const Syntax inner = shape == Shape::SequenceAsUn ? kImplicitLittle : f.syntax;
    const uint64_t end = h.length == kUndefinedLength ? kNoEnd : source_.position() + h.length;
    if (end != kNoEnd && h.length > data_left()) return too_long(h.tag);
    Frame sequence{Level::Sequence, end, inner, creators_.size()};
    sequence.bounded_items = h.tag != 0x00041220;  // Directory Record Sequence
    stack_.push_back(sequence);
    return true;
}

bool Walk::run(Level level, Syntax syntax, uint64_t end) {
    stack_.clear();
    stack_.push_back(Frame{level, end, syntax, 0});
    finished_ = false;
    while (!stack_.empty() && !finished_) {
        Frame& f = stack_.back();
        if (f.end != kNoEnd && source_.position() >= f.end) {
            if (f.level == Level::Item || f.level == Level::Pixels) --depth_;
            if (f.level == Level::Item) creators_.resize(f.creators_begin);
            stack_.pop_back();
            continue;
        }
        switch (f.level) {
            case Level::Meta: {
                if (f.end == kNoEnd) {
                    // Without a group length the meta group lasts while group 0002 follows.
                    const uint8_t* p = source_.need(2);
                    if (!p || !((p[0] == 0x02 && p[1] == 0x00) || (p[0] == 0x00 && p[1] == 0x02))) return true;
                } else if (!source_.need(1)) {
                    return true;
                }
                if (!element(f)) return false;
                break;
            }
            case Level::DataSet:
                if (!source_.need(1)) {
                    if (!source_.error().empty()) return fail(source_.error());
                    return true;  // the data set ends with the data
                }
                if (!element(f)) return false;
                break;
            case Level::Item:
                if (!source_.need(1)) {
                    if (!source_.error().empty()) return fail(source_.error());
                    // The parser ends an item at the end of the data; its sequence then fails
                    // unless its own length is used up.
                    creators_.resize(f.creators_begin);
                    stack_.pop_back();
                    --depth_;
                    break;
                }
                if (!element(f)) return false;
                break;
            case Level::Sequence:
            case Level::Pixels: {
                const Level kind = f.level;
                const size_t before = stack_.size();
                if (!item_header(f)) return false;
                // A delimiter popped the sequence or the fragments.
                if (stack_.size() < before && kind == Level::Pixels) --depth_;
                break;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// [SECTION] Meta group and data set
// ---------------------------------------------------------------------------------------

// The file's bytes from `from` to `to`: from what the source holds, else read again.
bool read_range(const FileSource& source, LazyFile& file, uint64_t from, uint64_t to, std::vector<uint8_t>& out) {
    if (const uint8_t* bytes = source.held(from, to)) {
        out.assign(bytes, bytes + (to - from));
        return true;
    }
    out.resize(static_cast<size_t>(to - from));
    size_t have = 0;
    while (have < out.size() && file.get() >= 0) {
        const ssize_t got = ::pread(file.fd, out.data() + have, out.size() - have, static_cast<off_t>(from + have));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<size_t>(got);
    }
    return have == out.size();
}

Result survey(const std::filesystem::path& path, uint64_t file_size, bool up_to_pixel_data,
              std::span<const uint8_t> head) {
    Result result;
    result.data_bytes = file_size;
    LazyFile file{path, -1, {}};
    if (head.size() > file_size) head = head.first(static_cast<size_t>(file_size));
    FileSource plain(file, file_size, head);

    // The preamble and "DICM"; without them the meta group, if any, starts at 0.
    uint64_t start = 0;
    if (const uint8_t* p = plain.need(132); p && std::memcmp(p + 128, "DICM", 4) == 0) start = 132;
    plain.consume(0);
    plain.skip(start);

    uint64_t node_limit = kMaxNodes;
    Walk meta_walk(plain, result, node_limit, false, file_size);
    // The meta group: its encoding is guessed like the parser does, its end comes from
    // the group length (0002,0000) when that is the first element.
    const Syntax meta_syntax = guess_syntax(plain);
    bool has_meta = false;
    if (const uint8_t* p = plain.need(2); p && ((p[0] == 0x02 && p[1] == 0x00) || (p[0] == 0x00 && p[1] == 0x02))) {
        has_meta = true;
        uint64_t meta_end = kNoEnd;
        constexpr size_t header = 8;  // explicit UL and implicit headers alike
        if (const uint8_t* h = plain.need(header + 4)) {
            const uint32_t tag = uint32_t{u16(h, meta_syntax.big_endian)} << 16 | u16(h + 2, meta_syntax.big_endian);
            const bool ul = meta_syntax.explicit_vr ? (h[4] == 'U' && h[5] == 'L') : true;
            const uint32_t length = meta_syntax.explicit_vr ? u16(h + 6, meta_syntax.big_endian)
                                                            : u32(h + 4, meta_syntax.big_endian);
            if (tag == 0x00020000 && ul && length >= 4 && length < 0x10000) {
                const uint32_t group_length = u32(h + header, meta_syntax.big_endian);
                meta_end = plain.position() + header + length + group_length;
            }
        }
        if (!meta_walk.run(Level::Meta, meta_syntax, meta_end)) return result;
    }

    // Nothing of what follows is left to DCMTK's own guesses: the meta group and the data
    // set are handed to it apart, each with the encoding decided here.
    const uint64_t data_set_start = plain.position();
    result.meta_start = start;
    result.meta_syntax = xfer_of(meta_syntax);
    result.data_set_start = data_set_start;
    if (has_meta) {
        if (data_set_start - start > kMaxMetaBytes) {
            result.error = fmt::format(text_of(Text::MetaTooLong), kMaxMetaBytes >> 20);
            return result;
        }
        if (!read_range(plain, file, start, data_set_start, result.meta)) {
            result.error = file.error.empty() ? text_of(Text::EndsInsideMeta) : file.error;
            return result;
        }
    }
    if (!plain.need(1)) {
        if (!plain.error().empty()) result.error = plain.error();
        return result;  // nothing after the meta group: no data set
    }
    // The data set's encoding: the transfer syntax the meta group names, else guessed from
    // its first bytes.
    E_TransferSyntax xfer = has_meta && meta_walk.transfer_syntax ? named_syntax(*meta_walk.transfer_syntax)
                                                                  : EXS_Unknown;
    std::optional<Syntax> syntax = syntax_of(xfer);
    if (!syntax) {
        syntax = guess_syntax(plain);
        xfer = xfer_of(*syntax);
    }
    result.data_set_syntax = xfer;
    const E_StreamCompression compression = DcmXfer(xfer).getStreamCompression();
    if (compression != ESC_none && compression != ESC_zlib) {
        result.error = fmt::format(text_of(Text::CompressionNotSupported), DcmXfer(xfer).getXferID());
        return result;
    }
    if (compression == ESC_none) {
        Walk walk(plain, result, node_limit, up_to_pixel_data, file_size);
        if (!walk.run(Level::DataSet, *syntax, kNoEnd) || !up_to_pixel_data) return result;
        // A header small enough is handed to the parser from memory: the file is read once.
        const uint64_t end = walk.stop_end_ != 0 ? walk.stop_end_ : plain.position();
        if (end <= kMaxHeldHeader && !read_range(plain, file, 0, end, result.header)) result.header.clear();
        return result;
    }

    result.deflated = true;
    const uint64_t compressed = file_size - data_set_start;
    node_limit = std::min(node_limit, kDeflatedNodeAllowance + compressed * kMaxNodesPerDeflatedByte);
    InflateSource inflated(file, file_size, data_set_start);
    Walk walk(inflated, result, node_limit, up_to_pixel_data, kNoEnd);
    const bool ok = walk.run(Level::DataSet, *syntax, kNoEnd);
    result.data_bytes = data_set_start + inflated.inflated();
    if (ok && result.pixel_data_cut_short) {
        // The value's bytes, inflated once more (the walk only counted them).
        InflateSource again(file, file_size, data_set_start);
        again.skip(result.pixel_data_offset);
        again.take(result.pixel_data_available, result.pixel_data_inflated);
        result.pixel_data_available = result.pixel_data_inflated.size();
        if (!again.error().empty()) result.error = again.error();
    }
    return result;
}

}  // namespace

Result run(const std::filesystem::path& path, uint64_t file_size, bool up_to_pixel_data,
           std::span<const uint8_t> head) {
    try {
        return survey(path, file_size, up_to_pixel_data, head);
    } catch (const std::bad_alloc&) {
        Result result;
        result.error = text_of(Text::NotEnoughMemoryToRead);
        return result;
    }
}

}  // namespace dicom::survey
