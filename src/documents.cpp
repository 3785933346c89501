/*
 * Finds, creates and prunes the per-user folder that documents are written into, and starts the
 * default application on a target. document_folder only computes the path. ensure_document_folder
 * creates the folder and then accepts it only through open_private_folder, which refuses links and
 * folders of other owners. remove_old_documents_in checks the folder the same way and then stats
 * and unlinks entries relative to that descriptor.
 */
#include "documents.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "platform/process.hpp"

namespace documents {

namespace {

constexpr int64_t kMaxAgeSeconds = 86'400;

// A descriptor of the folder when it is a real directory (not a link) owned by us.
int open_private_folder(const std::filesystem::path& folder) {
    // O_NOFOLLOW makes the open fail when the folder itself is a symbolic link, and O_DIRECTORY
    // makes it fail when it is not a directory.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    // The owner must be the effective user, so a folder another user made under the same name is
    // refused.
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::filesystem::path document_folder() {
    // Only an absolute XDG_RUNTIME_DIR is used; an empty or relative value falls through to the
    // temporary directory.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        return std::filesystem::path(runtime) / "brevalt_orvisca";
    std::error_code ec;
    auto temp = std::filesystem::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    // The uid keeps users of a shared temporary directory apart, e.g. "/tmp/brevalt_orvisca-1000"
    // for uid 1000.
    return temp / fmt::format("brevalt_orvisca-{}", geteuid());
}

std::optional<std::filesystem::path> ensure_document_folder(std::string* error) {
    const auto folder = document_folder();
    // EEXIST is accepted because open_private_folder, not mkdir, decides whether an existing
    // folder may be used.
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
    // fchmod acts on the descriptor already checked, not on a path that could have changed since.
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
        // The link itself is examined, never its target; an entry that vanished after readdir is
        // skipped.
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) continue;
        // For example, tv_sec 100 and tv_nsec 5 give 100000000005 ns.
        const int64_t written_ns = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        if (written_ns > now_ns) continue;  // written in the future: left alone
        // 86,400 × 10^9 ns fits easily in int64; an entry exactly one day old is kept.
        if (now_ns - written_ns <= kMaxAgeSeconds * 1'000'000'000) continue;
        unlinkat(fd, entry->d_name, 0);  // removes a link itself, never its target
    }
    closedir(dir);
}

std::optional<std::string> open_in_default_application(const std::string& target) {
    if (auto error = platform::open_with_default_application(target))
        return fmt::format("cannot start the default application: {}", *error);
    return std::nullopt;
}

}  // namespace documents
