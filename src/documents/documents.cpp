// The document folder and the document files written into it: PDF, video, and the HTML
// pages of reports and waveforms.
#include "documents/documents.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "common/pending_writes.hpp"
#include "common/text.hpp"
#include "decoding/loader.hpp"
#include "dicom/transfer_syntax.hpp"
#include "dicom/uid.hpp"
#include "documents/documents_texts.hpp"
#include "documents/report.hpp"
#include "documents/waveform.hpp"

namespace documents {

namespace {

constexpr int64_t kMaxAgeSeconds = 86'400;

// A descriptor of the folder when it is a real directory (not a link) owned by us.
int open_private_folder(const std::filesystem::path& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::filesystem::path document_folder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        return std::filesystem::path(runtime) / "brevalt_orvisca";
    std::error_code ec;
    auto temp = std::filesystem::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    return temp / fmt::format("brevalt_orvisca-{}", geteuid());
}

std::optional<std::filesystem::path> ensure_document_folder(std::string* error) {
    const auto folder = document_folder();
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = fmt::format(text_of(Text::CannotCreate), folder.string(), std::strerror(errno));
        return std::nullopt;
    }
    const int fd = open_private_folder(folder);
    if (fd < 0) {
        if (error) *error = fmt::format(text_of(Text::NotPrivateFolder), folder.string());
        return std::nullopt;
    }
    // A folder left with wider rights (by an older version, or an umask) is closed up.
    struct stat st {};
    if (fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) fchmod(fd, 0700);
    close(fd);
    return folder;
}

void remove_old_documents() { remove_old_documents_in(document_folder(), std::chrono::system_clock::now()); }

void remove_old_documents_in(const std::filesystem::path& folder, std::chrono::system_clock::time_point now) {
    const int fd = open_private_folder(folder);
    if (fd < 0) return;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) continue;
        const int64_t written_ns = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        if (written_ns > now_ns) continue;  // written in the future: left alone
        if (now_ns - written_ns <= kMaxAgeSeconds * 1'000'000'000) continue;
        unlinkat(fd, entry->d_name, 0);  // removes a link itself, never its target
    }
    closedir(dir);
}

//-----------------------------------------------------------------------------
// [SECTION] Document files
//-----------------------------------------------------------------------------

std::string_view kind_label(ObjectKind kind) {
    switch (kind) {
        case ObjectKind::Image: return "IMG";
        case ObjectKind::Pdf: return "PDF";
        case ObjectKind::Video: return "MPEG";
        case ObjectKind::StructuredReport: return "SR";
        case ObjectKind::Waveform: return "ECG";
        case ObjectKind::Other: return "OBJ";
    }
    return "OBJ";
}

std::string uid_tail(std::string_view sop_instance_uid) {
    std::string tail;
    for (const char c : sop_instance_uid) {
        if (c == '.')
            tail += '_';
        else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            tail += c;
    }
    constexpr size_t kKeep = 28;
    return tail.size() > kKeep ? tail.substr(tail.size() - kKeep) : tail;
}

std::string document_stem(ObjectKind kind, std::string_view sop_instance_uid) {
    return fmt::format("{}-{}", text::ascii_lower(kind_label(kind)), uid_tail(sop_instance_uid));
}

namespace {

// Why an element's value is not a run of bytes.
std::string not_bytes_reason(const dicom::Element& element) {
    return element.is_sequence() ? text_of(Text::ValueIsSequence) : text_of(Text::ValueInFragments);
}

bool is_mpeg2(std::string_view transfer_syntax) {
    return dicom::syntax_family(dicom::normalise_uid(transfer_syntax)) == dicom::SyntaxFamily::Mpeg2;
}

constexpr dicom::Tag kEncapsulatedDocument{0x0042, 0x0011};
constexpr dicom::Tag kPixelData{0x7FE0, 0x0010};

// Why an Encapsulated Document is not written; its kind is told from its first bytes. With
// "%PDF" in front, what the trailing zero bytes leave holds at least those four.
std::optional<std::string> pdf_refusal(const dicom::Element* element) {
    if (!element) return text_of(Text::NoEncapsulatedDocument);
    if (element->kind != dicom::ValueKind::Primitive)
        return fmt::format(text_of(Text::CannotReadDocument), not_bytes_reason(*element));
    if (element->bytes.size() < 4 || std::memcmp(element->bytes.data(), "%PDF", 4) != 0)
        return text_of(Text::NotAPdf);
    return std::nullopt;
}

// Why a video's Pixel Data is not written: stream_bytes is what its value or fragments hold.
std::optional<std::string> video_refusal(const dicom::Element* element, uint64_t stream_bytes) {
    if (!element) return text_of(Text::NoVideoData);
    if (element->is_sequence()) return fmt::format(text_of(Text::CannotReadVideo), not_bytes_reason(*element));
    if (stream_bytes == 0) return text_of(Text::EmptyVideo);
    return std::nullopt;
}

std::string video_extension(std::string_view transfer_syntax) { return is_mpeg2(transfer_syntax) ? "mpg" : "mp4"; }

std::string system_error(int code) { return std::strerror(code); }

// What a document file is written from: bytes at hand, or a value that stays in the DICOM
// file and is copied in pieces, so that writing a large document takes no more memory than
// a small one.
struct Content {
    std::string_view bytes;
    dicom::ValueReader* value = nullptr;
    bool drop_trailing_zeros = false;  // of the value: they are not written
};

struct WriteFailure {
    std::string text;
    bool of_the_source = false;  // the DICOM file could not be read: another name will not help
};

constexpr size_t kPieceBytes = size_t{1} << 20;

// Writes all of bytes: nothing, or the system's error code.
std::optional<int> write_all(int fd, std::span<const uint8_t> bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += size_t(n);
    }
    return std::nullopt;
}

// How many bytes remain without the trailing zero bytes: whole blocks of zeros are
// compared at once, the rest a word and then a byte at a time.
size_t without_trailing_zeros(std::span<const uint8_t> bytes) {
    static constexpr uint8_t kZeros[4096] = {};
    size_t end = bytes.size();
    while (end >= sizeof kZeros && std::memcmp(bytes.data() + end - sizeof kZeros, kZeros, sizeof kZeros) == 0)
        end -= sizeof kZeros;
    while (end >= 8 && std::memcmp(bytes.data() + end - 8, kZeros, 8) == 0) end -= 8;
    while (end > 0 && bytes[end - 1] == 0) --end;
    return end;
}

// A value into fd piece by piece. Zero bytes at the end of a piece wait until something
// else follows them, so trailing ones are never written.
std::optional<WriteFailure> copy_value(int fd, dicom::ValueReader& value, bool drop_trailing_zeros) {
    std::vector<uint8_t> piece(kPieceBytes);
    std::vector<uint8_t> blank;
    uint64_t waiting_zeros = 0;
    value.rewind();
    for (;;) {
        const std::optional<size_t> got = value.read(piece);
        if (!got) return WriteFailure{text_of(Text::ValueUnreadable), true};
        if (*got == 0) return std::nullopt;
        size_t end = *got;
        if (drop_trailing_zeros) {
            end = without_trailing_zeros(std::span(piece).first(*got));
            if (end == 0) {
                waiting_zeros += *got;
                continue;
            }
            for (blank.resize(static_cast<size_t>(std::min<uint64_t>(waiting_zeros, kPieceBytes))); waiting_zeros > 0;) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(waiting_zeros, blank.size()));
                if (auto error = write_all(fd, std::span(blank).first(n))) return WriteFailure{system_error(*error)};
                waiting_zeros -= n;
            }
        }
        if (auto error = write_all(fd, std::span(piece).first(end))) return WriteFailure{system_error(*error)};
        waiting_zeros = *got - end;
    }
}

std::optional<WriteFailure> write_content(int fd, const Content& content) {
    if (content.value) return copy_value(fd, *content.value, content.drop_trailing_zeros);
    const auto* data = reinterpret_cast<const uint8_t*>(content.bytes.data());
    if (auto error = write_all(fd, std::span(data, content.bytes.size()))) return WriteFailure{system_error(*error)};
    return std::nullopt;
}

// Writes the whole content to a new temporary file in the folder and renames it to name.
// Nothing on success, else the failure; the temporary file never stays. A closing program
// that waits for it names it `shown_as`, else name.
std::optional<WriteFailure> write_and_rename(int folder_fd, const std::string& name, const Content& content,
                                             std::string_view shown_as) {
    static std::atomic<uint64_t> counter{0};
    std::string temp;
    int fd = -1;
    // A closing program lets the write finish, or removes the temporary file.
    pending_writes::Write pending(shown_as.empty() ? name : std::string(shown_as));
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = fmt::format(".{}.{}-{}.part", name, getpid(), counter.fetch_add(1));
        fd = pending.create(
            [&] { return openat(folder_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); },
            [folder_fd, temp] { unlinkat(folder_fd, temp.c_str(), 0); });
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return WriteFailure{system_error(errno)};
    const auto fail = [&](WriteFailure failure) {
        if (fd >= 0) close(fd);
        unlinkat(folder_fd, temp.c_str(), 0);
        return std::optional<WriteFailure>(std::move(failure));
    };
    if (auto failure = write_content(fd, content)) return fail(std::move(*failure));
    const int closed = close(fd);
    fd = -1;
    if (closed != 0) return fail(WriteFailure{system_error(errno)});
    // rename replaces whatever stands at the name (a link included) without following it.
    if (renameat(folder_fd, temp.c_str(), folder_fd, name.c_str()) != 0) return fail(WriteFailure{system_error(errno)});
    return std::nullopt;
}

uint64_t nanoseconds_of_this_second() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return ns < 0 ? 0 : uint64_t(ns % 1'000'000'000);
}

}  // namespace

Expected<Payload> document_payload(ObjectKind kind, const dicom::DataSet& ds) {
    switch (kind) {
        case ObjectKind::StructuredReport: return Payload{structured_report_html(ds), "html"};
        case ObjectKind::Waveform: {
            auto page = waveform::waveform_to_html(ds);
            if (auto* error = std::get_if<std::string>(&page)) return std::move(*error);
            return Payload{std::move(std::get<HtmlPage>(page).html), "html"};
        }
        case ObjectKind::Pdf:
        case ObjectKind::Video:
        case ObjectKind::Image:
        case ObjectKind::Other: break;
    }
    return std::string(text_of(Text::CannotOpenExternally));
}

namespace {

// Why a source that could not be read gave no document: "cannot read document: {}" or
// "cannot read video: {}" (source_form), else the reason alone.
std::string source_failure(std::optional<Text> source_form, const std::string& reason) {
    if (source_form == Text::CannotReadDocument) return fmt::format(text_of(Text::CannotReadDocument), reason);
    if (source_form == Text::CannotReadVideo) return fmt::format(text_of(Text::CannotReadVideo), reason);
    return reason;
}

// The content as "{stem}.{ext}" in the folder, else as "{stem}-{ns}.{ext}". A source that
// cannot be read gives its own text (source_failure), without a second try.
Expected<std::filesystem::path> write_content_into_folder(const std::filesystem::path& folder,
                                                          const std::string& stem, std::string_view ext,
                                                          const Content& content, std::string_view shown_as,
                                                          std::optional<Text> source_form = std::nullopt) {
    const std::string first = fmt::format("{}.{}", stem, ext);
    const int fd = open_private_folder(folder);
    if (fd < 0)
        return fmt::format(text_of(Text::CannotWrite), (folder / first).string(), text_of(Text::FolderNotPrivate));
    std::optional<WriteFailure> failure = write_and_rename(fd, first, content, shown_as);
    if (!failure) {
        close(fd);
        return folder / first;
    }
    if (failure->of_the_source) {
        close(fd);
        return source_failure(source_form, failure->text);
    }
    const std::string second = fmt::format("{}-{}.{}", stem, nanoseconds_of_this_second(), ext);
    failure = write_and_rename(fd, second, content, shown_as);
    close(fd);
    if (failure && failure->of_the_source) return source_failure(source_form, failure->text);
    if (failure) return fmt::format(text_of(Text::CannotWrite), (folder / second).string(), failure->text);
    return folder / second;
}

}  // namespace

Expected<std::filesystem::path> write_streamed_document(ObjectKind kind, const InstanceRecord& instance,
                                                        const dicom::DataSet& ds, dicom::ValueReader& value,
                                                        const std::optional<std::filesystem::path>& folder,
                                                        std::string_view shown_as) {
    const bool pdf = kind == ObjectKind::Pdf;
    if (!pdf && kind != ObjectKind::Video) return std::string(text_of(Text::CannotOpenExternally));
    const dicom::Element* element = ds.find(pdf ? kEncapsulatedDocument : kPixelData);
    if (auto refusal = pdf ? pdf_refusal(element) : video_refusal(element, value.size())) return std::move(*refusal);
    std::string folder_error;
    const auto into = folder ? folder : ensure_document_folder(&folder_error);
    if (!into) return folder_error;
    return write_content_into_folder(*into, document_stem(kind, instance.sop_instance_uid),
                                     pdf ? "pdf" : video_extension(instance.transfer_syntax), Content{{}, &value, pdf},
                                     shown_as, pdf ? Text::CannotReadDocument : Text::CannotReadVideo);
}

namespace {

// A PDF or a video: the object is read with its document's value left in the file.
Expected<std::filesystem::path> write_streamed_file(ObjectKind kind, const InstanceRecord& instance,
                                                    std::string_view shown_as) {
    Expected<std::filesystem::path> written = std::string();
    const auto use = [&](const dicom::FilePtr& file, dicom::ValueReader& value) {
        if (!file || !file->dataset)
            written = decode::format_decode_error(decode::DecodeError::invalid(text_of(Text::EmptyDataSet)));
        else
            written = write_streamed_document(kind, instance, *file->dataset, value, std::nullopt, shown_as);
    };
    const dicom::Tag tag = kind == ObjectKind::Pdf ? kEncapsulatedDocument : kPixelData;
    auto opened = loader::open_dicom_file_streaming(*instance.file, tag, use);
    if (const auto* error = std::get_if<decode::DecodeError>(&opened)) return decode::format_decode_error(*error);
    return written;
}

}  // namespace

Expected<std::filesystem::path> write_into_folder(const std::filesystem::path& folder, const std::string& stem,
                                                  const Payload& payload) {
    return write_content_into_folder(folder, stem, payload.ext, Content{payload.bytes}, {});
}

Expected<std::filesystem::path> write_temp_document(const InstanceRecord& instance, std::string_view shown_as) {
    const ObjectKind kind = model::object_kind(instance);
    if (!instance.file) return decode::format_decode_error(decode::DecodeError::read(text_of(Text::NoFile)));
    if (kind == ObjectKind::Pdf || kind == ObjectKind::Video) return write_streamed_file(kind, instance, shown_as);
    // The file is opened before its kind is looked at: an unreadable image reports its read error.
    auto opened = loader::open_dicom_file(*instance.file);
    if (const auto* error = std::get_if<decode::DecodeError>(&opened)) return decode::format_decode_error(*error);
    dicom::FilePtr file = std::get<dicom::FilePtr>(std::move(opened));
    if (!file || !file->dataset)
        return decode::format_decode_error(decode::DecodeError::invalid(text_of(Text::EmptyDataSet)));

    auto payload = document_payload(kind, *file->dataset);
    if (auto* error = std::get_if<std::string>(&payload)) return std::move(*error);
    file.reset();

    std::string folder_error;
    const auto folder = ensure_document_folder(&folder_error);
    if (!folder) return folder_error;
    const Payload& page = std::get<Payload>(payload);
    return write_content_into_folder(*folder, document_stem(kind, instance.sop_instance_uid), page.ext,
                                     Content{page.bytes}, shown_as);
}

}  // namespace documents
