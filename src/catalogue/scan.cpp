// The folder walk of the "dicom-scan" thread.
//
// Depth first with an explicit stack; within a folder the entries are taken in
// descending byte order of their names, files before the sub-folders (which the stack
// then visits in ascending order). Only regular files are opened: a FIFO would block
// the walk and a device file is no DICOM file. Symbolic links are never followed.
#include "catalogue/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "common/text.hpp"
#include "dicom/dicom_texts.hpp"

namespace scan {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kDeepestListedLevel = 32;
constexpr size_t kBatchItems = 64;
constexpr auto kBatchInterval = std::chrono::milliseconds(150);
constexpr size_t kRecognitionBytes = 132;

std::string os_error_text(int err) { return std::system_category().message(err); }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s) {
    size_t i = 0;
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    while (i < s.size()) {
        const unsigned char c = byte(i);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        if (byte(i + 1) < lo || byte(i + 1) > hi) return false;
        for (size_t k = 2; k < len; ++k) {
            if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return false;
        }
        i += len;
    }
    return true;
}

// Folders that hold application bundles or the bookkeeping of other systems.
bool is_skipped_folder_name(std::string_view name) {
    if (!is_valid_utf8(name)) return false;
    const std::string lower = text::ascii_lower(name);
    static constexpr std::string_view kSkipped[] = {
        "__macosx", ".trashes", ".fseventsd", "$recycle.bin", ".spotlight-v100", "system volume information",
    };
    if (std::string_view(lower).ends_with(".app")) return true;
    return std::find(std::begin(kSkipped), std::end(kSkipped), lower) != std::end(kSkipped);
}

enum class EntryType { Folder, File, Link, Other };

struct Entry {
    std::string name;
    EntryType type = EntryType::Other;
};

// Lists a folder's entries (without "." and ".."). False with errno's text when the
// folder cannot be opened; an entry whose type cannot be learnt is left out.
bool list_folder(const fs::path& folder, std::vector<Entry>& entries, std::string& error) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        error = os_error_text(errno);
        return false;
    }
    const int dir_fd = ::dirfd(dir);
    for (;;) {
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (!d) break;  // end, or a failed read: what was listed so far stands
        std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        Entry e;
        e.name = std::string(name);
        unsigned char type = d->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(dir_fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) type = DT_DIR;
            else if (S_ISLNK(st.st_mode)) type = DT_LNK;
            else if (S_ISREG(st.st_mode)) type = DT_REG;
            else type = DT_FIFO;  // any other special file
        }
        switch (type) {
            case DT_DIR: e.type = EntryType::Folder; break;
            case DT_LNK: e.type = EntryType::Link; break;
            case DT_REG: e.type = EntryType::File; break;
            default: e.type = EntryType::Other; break;
        }
        entries.push_back(std::move(e));
    }
    ::closedir(dir);
    return true;
}

enum class Sniff { Dicom, NotDicom, Gone, Error };

// Bytes read past the recognition test from a file that passes it, for the header
// reader: most headers lie within them, so the file is opened once.
constexpr size_t kHeadBytes = 16 * 1024;

bool read_fully(int fd, uint8_t* out, size_t n, size_t& have, std::string& error) {
    while (have < n) {
        const ssize_t got = ::read(fd, out + have, n - have);
        if (got < 0) {
            if (errno == EINTR) continue;
            error = os_error_text(errno);
            return false;
        }
        if (got == 0) break;
        have += static_cast<size_t>(got);
    }
    return true;
}

// Reads the 128-byte preamble and the "DICM" marker, and for a DICOM file the bytes
// after them up to kHeadBytes into head. Opening never blocks (a file swapped for a FIFO
// after listing is seen by fstat and passed over).
Sniff sniff_dicom(const fs::path& file, std::string& error, std::vector<uint8_t>& head, uint64_t& size) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ELOOP) return Sniff::Gone;  // became a link since it was listed
        error = os_error_text(errno);
        return Sniff::Error;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Sniff::Gone;
    }
    size = static_cast<uint64_t>(st.st_size);
    head.resize(kRecognitionBytes);
    size_t have = 0;
    if (!read_fully(fd, head.data(), head.size(), have, error)) {
        ::close(fd);
        return Sniff::Error;
    }
    if (have < kRecognitionBytes || std::memcmp(head.data() + 128, "DICM", 4) != 0) {
        ::close(fd);
        return Sniff::NotDicom;
    }
    head.resize(static_cast<size_t>(std::min<uint64_t>(kHeadBytes, size)));
    std::string ignored;  // a failure here only leaves the reader more to read itself
    read_fully(fd, head.data(), head.size(), have, ignored);
    head.resize(have);
    ::close(fd);
    return Sniff::Dicom;
}

void notify(const RepaintNotifier& repaint) {
    if (!repaint) return;
    try {
        repaint();
    } catch (...) {
        // A failing repaint request only delays the next frame.
    }
}

// What became of one file: the recognition test, then its header.
struct FileOutcome {
    Sniff sniff = Sniff::NotDicom;
    std::string error;  // Sniff::Error
    HeaderOutcome header;  // Sniff::Dicom
};

FileOutcome read_file(const fs::path& file) {
    FileOutcome out;
    try {
        std::vector<uint8_t> head;
        uint64_t size = 0;
        out.sniff = sniff_dicom(file, out.error, head, size);
        if (out.sniff != Sniff::Dicom) return out;
        // The size is the one fstat saw; a file that grows meanwhile is read to that size.
        const dicom::FileStart start{std::max<uint64_t>(size, head.size()), head};
        out.header = read_instance_header(file, &start);
    } catch (...) {
        out.sniff = Sniff::Dicom;
        out.header = HeaderOutcome{};
        out.header.kind = HeaderOutcome::Kind::Problem;
        out.header.problem = dicom::text_of(dicom::Text::ParserFailure);
    }
    return out;
}

// Reads the files of the folder being walked on helper threads, a few ahead of the walk,
// so that the medium and the processors work while the walk sends what it has. The walk
// still takes every outcome in its own order; the helpers start no file once the scan is
// cancelled.
class ReadAhead {
public:
    ReadAhead(const std::shared_ptr<std::atomic<bool>>& cancel, unsigned helpers) : cancel_(cancel) {
        for (unsigned i = 0; i < helpers; ++i) {
            try {
                threads_.emplace_back([this] { help(); });
            } catch (...) {
                break;  // fewer helpers; with none the walk reads the files itself
            }
        }
    }
    ~ReadAhead() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // A new folder's files, in walk order; outcomes not taken from the last one are dropped.
    void start(std::vector<fs::path> files) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return busy_ == 0; });
        files_ = std::move(files);
        outcomes_.assign(files_.size(), std::nullopt);
        next_ = 0;
        taken_ = 0;
        lock.unlock();
        wake_.notify_all();
    }

    // The outcome of file i of the current folder, taken in order. While a helper still
    // reads it, the walk reads the next file nobody has started rather than sleep: on a
    // busy machine a sleeping thread may wait long for its turn.
    FileOutcome take(size_t i) {
        std::unique_lock lock(mutex_);
        if (threads_.empty() || i >= files_.size()) {
            lock.unlock();
            return i < files_.size() ? read_file(files_[i]) : FileOutcome{};
        }
        taken_ = i + 1;
        wake_.notify_one();  // the window moved by one file
        while (!outcomes_[i]) {
            if (next_ <= i) {
                next_ = i + 1;
                const fs::path file = files_[i];
                lock.unlock();
                return read_file(file);
            }
            if (next_ < files_.size() && next_ < taken_ + kWindow) {
                const size_t j = next_++;
                const fs::path file = files_[j];
                ++busy_;
                lock.unlock();
                FileOutcome outcome = read_file(file);
                lock.lock();
                --busy_;
                outcomes_[j] = std::move(outcome);
                continue;
            }
            done_.wait(lock);
        }
        FileOutcome out = std::move(*outcomes_[i]);
        outcomes_[i].reset();
        return out;
    }

private:
    static constexpr size_t kWindow = 16;

    bool cancelled() const { return cancel_ && cancel_->load(); }

    void help() {
        pthread_setname_np(pthread_self(), "scan-read");
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || (next_ < files_.size() && next_ < taken_ + kWindow && !cancelled()); });
            if (stop_) return;
            const size_t i = next_++;
            const fs::path file = files_[i];
            ++busy_;
            lock.unlock();
            FileOutcome outcome = read_file(file);
            lock.lock();
            --busy_;
            if (i < outcomes_.size()) outcomes_[i] = std::move(outcome);
            done_.notify_all();
        }
    }

    const std::shared_ptr<std::atomic<bool>>& cancel_;
    std::mutex mutex_;
    std::condition_variable wake_;  // helpers: work or stop
    std::condition_variable done_;  // the walk: an outcome is in, or the helpers are idle
    std::vector<fs::path> files_;
    std::vector<std::optional<FileOutcome>> outcomes_;
    size_t next_ = 0;   // the next file a helper starts
    size_t taken_ = 0;  // files the walk has asked for
    unsigned busy_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// One helper beside the walk, which reads files too. DCMTK's parser takes process-wide
// locks for its settings and its dictionary on every element, so further readers mostly
// wait for each other; one more overlaps the waits for the medium with the parsing.
unsigned read_ahead_helpers() { return std::thread::hardware_concurrency() == 1 ? 0u : 1u; }

struct Walk {
    const chan::Sender<ScanEvent>& sender;
    const std::shared_ptr<std::atomic<bool>>& cancel;
    const RepaintNotifier& repaint;
    Clock::time_point start;
    Clock::time_point last_flush = start;
    std::vector<ScanItem> batch;
    uint64_t files_seen = 0;
    uint64_t instances_found = 0;
    ReadAhead ahead;

    Walk(const chan::Sender<ScanEvent>& s, const std::shared_ptr<std::atomic<bool>>& c, const RepaintNotifier& r)
        : sender(s), cancel(c), repaint(r), start(Clock::now()), ahead(c, read_ahead_helpers()) {}

    bool cancelled() const { return cancel && cancel->load(); }

    void problem(const fs::path& path, std::string message) {
        sender.send(scan_event::Problem{ScanProblem{path, std::move(message)}});
    }

    void use(const fs::path& file, FileOutcome outcome) {
        switch (outcome.sniff) {
            case Sniff::Error: problem(file, std::move(outcome.error)); return;
            case Sniff::NotDicom:
            case Sniff::Gone: return;
            case Sniff::Dicom: break;
        }
        switch (outcome.header.kind) {
            case HeaderOutcome::Kind::Item:
                batch.push_back(std::move(outcome.header.item));
                ++instances_found;
                break;
            case HeaderOutcome::Kind::Skip: break;
            case HeaderOutcome::Kind::Problem: problem(file, std::move(outcome.header.problem)); break;
        }
        const auto now = Clock::now();
        if (batch.size() >= kBatchItems || now - last_flush > kBatchInterval) {
            flush_batch(sender, repaint, batch, files_seen, instances_found);
            last_flush = now;
        }
    }

    void run(const fs::path& root) {
        std::vector<std::pair<fs::path, uint32_t>> stack{{root, 0}};
        std::vector<Entry> entries;
        while (!stack.empty()) {
            auto [folder, depth] = std::move(stack.back());
            stack.pop_back();
            if (cancelled()) return;
            entries.clear();
            std::string error;
            if (!list_folder(folder, entries, error)) {
                problem(folder, std::move(error));
                continue;
            }
            std::sort(entries.begin(), entries.end(),
                      [](const Entry& a, const Entry& b) { return compare_entry_names(a.name, b.name) < 0; });
            std::vector<fs::path> files;
            for (const Entry& e : entries) {
                if (e.type == EntryType::File && !text::ascii_iequals(e.name, "DICOMDIR")) files.push_back(folder / e.name);
            }
            ahead.start(files);
            size_t next_file = 0;
            for (const Entry& e : entries) {
                if (cancelled()) return;
                switch (e.type) {
                    case EntryType::Link:
                    case EntryType::Other: break;
                    case EntryType::Folder:
                        if (depth >= kDeepestListedLevel || is_skipped_folder_name(e.name)) break;
                        stack.emplace_back(folder / e.name, depth + 1);
                        break;
                    case EntryType::File:
                        ++files_seen;
                        if (text::ascii_iequals(e.name, "DICOMDIR")) break;
                        try {
                            const size_t i = next_file++;
                            use(files[i], ahead.take(i));
                        } catch (...) {
                            // Whatever went wrong with this one file, the walk goes on.
                        }
                        break;
                }
            }
        }
    }

    void finish() {
        flush_batch(sender, repaint, batch, files_seen, instances_found);
        const auto now = Clock::now();
        const auto elapsed = now > start ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - start)
                                         : std::chrono::nanoseconds(0);
        sender.send(scan_event::Done{elapsed, cancelled()});
        notify(repaint);
    }
};

}  // namespace

void flush_batch(const chan::Sender<ScanEvent>& sender, const RepaintNotifier& repaint, std::vector<ScanItem>& batch,
                 uint64_t files_seen, uint64_t instances_found) {
    if (!batch.empty()) {
        scan_event::Batch event;
        event.items.swap(batch);
        sender.send(std::move(event));
    }
    sender.send(scan_event::Progress{files_seen, instances_found});
    notify(repaint);
}

int compare_entry_names(std::string_view a, std::string_view b) {
    // std::string_view compares bytes as unsigned char, a leading part first.
    const int c = a.compare(b);
    return c < 0 ? 1 : (c > 0 ? -1 : 0);
}

void scan_folder(const std::filesystem::path& root, const chan::Sender<ScanEvent>& sender,
                 const std::shared_ptr<std::atomic<bool>>& cancel, const RepaintNotifier& repaint) {
    // Done must reach the application whatever happens inside: it ends the scan there.
    std::optional<Walk> walk;
    try {
        walk.emplace(sender, cancel, repaint);
        walk->run(root);
    } catch (...) {
    }
    try {
        if (walk) {
            walk->finish();
        } else {
            sender.send(scan_event::Progress{0, 0});
            sender.send(scan_event::Done{std::chrono::nanoseconds(0), cancel && cancel->load()});
            notify(repaint);
        }
    } catch (...) {
        // Memory ran out even for the final messages; nothing more can be said.
        try {
            sender.send(scan_event::Done{std::chrono::nanoseconds(0), cancel && cancel->load()});
        } catch (...) {
        }
    }
}

}  // namespace scan
