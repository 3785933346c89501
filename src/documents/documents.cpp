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

#include "common/text.hpp"
#include "decoding/loader.hpp"
#include "dicom/transfer_syntax.hpp"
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
        if (error) *error = fmt::format("cannot create {}: {}", folder.string(), std::strerror(errno));
        return std::nullopt;
    }
    const int fd = open_private_folder(folder);
    if (fd < 0) {
        if (error) *error = fmt::format("{} is not a private folder of this user", folder.string());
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
    return element.is_sequence() ? "the value is a sequence of items, not bytes"
                                 : "the value is encapsulated in fragments, not one run of bytes";
}

bool is_mpeg2(std::string_view transfer_syntax) {
    return dicom::syntax_family(dicom::normalise_uid(transfer_syntax)) == dicom::SyntaxFamily::Mpeg2;
}

Expected<Payload> pdf_payload(const dicom::DataSet& ds) {
    const dicom::Element* element = ds.find(0x0042, 0x0011);
    if (!element) return std::string("no Encapsulated Document in this object");
    if (element->kind != dicom::ValueKind::Primitive)
        return fmt::format("cannot read document: {}", not_bytes_reason(*element));
    size_t size = element->bytes.size();
    while (size > 0 && element->bytes[size - 1] == 0) --size;
    if (size < 4 || std::memcmp(element->bytes.data(), "%PDF", 4) != 0)
        return std::string("the encapsulated document is not a PDF");
    return Payload{std::string(reinterpret_cast<const char*>(element->bytes.data()), size), "pdf"};
}

Expected<Payload> video_payload(const dicom::DataSet& ds, std::string_view transfer_syntax) {
    const dicom::Element* element = ds.find(0x7FE0, 0x0010);
    if (!element) return std::string("no video data in this object");
    if (element->is_sequence()) return fmt::format("cannot read video: {}", not_bytes_reason(*element));
    Payload payload{{}, is_mpeg2(transfer_syntax) ? "mpg" : "mp4"};
    if (element->is_encapsulated()) {
        size_t total = 0;
        for (const auto& fragment : element->fragments) total += fragment.size();
        payload.bytes.reserve(total);
        for (const auto& fragment : element->fragments) payload.bytes.append(fragment.begin(), fragment.end());
    } else {
        payload.bytes.assign(element->bytes.begin(), element->bytes.end());
    }
    if (payload.bytes.empty()) return std::string("the video stream is empty");
    return payload;
}

std::string system_error(int code) { return std::strerror(code); }

// Writes the whole payload to a new temporary file in the folder and renames it to name.
// Nothing on success, else the system's error text; the temporary file never stays.
std::optional<std::string> write_and_rename(int folder_fd, const std::string& name, const std::string& bytes) {
    static std::atomic<uint64_t> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = fmt::format(".{}.{}-{}.part", name, getpid(), counter.fetch_add(1));
        fd = openat(folder_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return system_error(errno);
    const auto fail = [&](int code) {
        if (fd >= 0) close(fd);
        unlinkat(folder_fd, temp.c_str(), 0);
        return std::optional<std::string>(system_error(code));
    };
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? errno : EIO);
        done += size_t(n);
    }
    const int closed = close(fd);
    fd = -1;
    if (closed != 0) return fail(errno);
    // rename replaces whatever stands at the name (a link included) without following it.
    if (renameat(folder_fd, temp.c_str(), folder_fd, name.c_str()) != 0) return fail(errno);
    return std::nullopt;
}

uint64_t nanoseconds_of_this_second() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return ns < 0 ? 0 : uint64_t(ns % 1'000'000'000);
}

}  // namespace

Expected<Payload> document_payload(ObjectKind kind, const dicom::DataSet& ds, std::string_view transfer_syntax) {
    switch (kind) {
        case ObjectKind::Pdf: return pdf_payload(ds);
        case ObjectKind::Video: return video_payload(ds, transfer_syntax);
        case ObjectKind::StructuredReport: return Payload{structured_report_html(ds), "html"};
        case ObjectKind::Waveform: {
            auto page = waveform::waveform_to_html(ds);
            if (auto* error = std::get_if<std::string>(&page)) return std::move(*error);
            return Payload{std::move(std::get<HtmlPage>(page).html), "html"};
        }
        case ObjectKind::Image:
        case ObjectKind::Other: break;
    }
    return std::string("this object cannot be opened externally");
}

Expected<std::filesystem::path> write_into_folder(const std::filesystem::path& folder, const std::string& stem,
                                                  const Payload& payload) {
    const std::string first = fmt::format("{}.{}", stem, payload.ext);
    const int fd = open_private_folder(folder);
    if (fd < 0) return fmt::format("cannot write {}: {}", (folder / first).string(), "the document folder is not private");
    std::optional<std::string> error = write_and_rename(fd, first, payload.bytes);
    if (!error) {
        close(fd);
        return folder / first;
    }
    const std::string second = fmt::format("{}-{}.{}", stem, nanoseconds_of_this_second(), payload.ext);
    error = write_and_rename(fd, second, payload.bytes);
    close(fd);
    if (error) return fmt::format("cannot write {}: {}", (folder / second).string(), *error);
    return folder / second;
}

Expected<std::filesystem::path> write_temp_document(const InstanceRecord& instance) {
    const ObjectKind kind = model::object_kind(instance);
    if (!instance.file) return decode::format_decode_error(decode::DecodeError::read("the instance has no file"));
    // The file is opened before its kind is looked at: an unreadable image reports its read error.
    auto opened = loader::open_dicom_file(*instance.file);
    if (const auto* error = std::get_if<decode::DecodeError>(&opened)) return decode::format_decode_error(*error);
    dicom::FilePtr file = std::get<dicom::FilePtr>(std::move(opened));
    if (!file || !file->dataset) return decode::format_decode_error(decode::DecodeError::invalid("empty data set"));

    auto payload = document_payload(kind, *file->dataset, instance.transfer_syntax);
    if (auto* error = std::get_if<std::string>(&payload)) return std::move(*error);
    file.reset();

    std::string folder_error;
    const auto folder = ensure_document_folder(&folder_error);
    if (!folder) return folder_error;
    return write_into_folder(*folder, document_stem(kind, instance.sop_instance_uid), std::get<Payload>(payload));
}

}  // namespace documents
