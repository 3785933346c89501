// The folder scan: reads the header of every DICOM file under a root folder on the
// "dicom-scan" thread and reports to the GUI thread through a channel of ScanEvents.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "catalogue/model.hpp"
#include "common/chan.hpp"
#include "dicom/dataset.hpp"
#include "dicom/reader.hpp"

// A file or folder that the scan cannot use, with the reason.
struct ScanProblem {
    std::filesystem::path path;
    std::string message;
};

namespace scan_event {
struct Progress {
    uint64_t files_seen = 0;
    uint64_t instances_found = 0;
};
struct Batch {
    std::vector<ScanItem> items;  // never empty
};
struct Problem {
    ScanProblem problem;
};
struct Done {
    std::chrono::nanoseconds elapsed{0};
    bool cancelled = false;
};
}  // namespace scan_event

using ScanEvent = std::variant<scan_event::Progress, scan_event::Batch, scan_event::Problem, scan_event::Done>;

// The result of reading one file's header.
struct HeaderOutcome {
    enum class Kind { Item, Skip, Problem } kind = Kind::Skip;
    ScanItem item;        // Kind::Item
    std::string problem;  // Kind::Problem
};

// Asks the GUI toolkit for a repaint; callable from any thread.
using RepaintNotifier = std::function<void()>;

namespace scan {

// Reads a file's meta group and data set up to Pixel Data into a scan item. start: what
// the caller has already read of the file (its size and first bytes), if anything.
HeaderOutcome read_instance_header(const std::filesystem::path& path, const dicom::FileStart* start = nullptr);

// Appends the SOP Instance UIDs referenced by Key Object Selection content items.
void collect_key_image_refs(const std::vector<dicom::DataSetPtr>& items, std::vector<std::string>& out,
                            uint32_t depth);

// The graphic annotations of a Grayscale Softcopy Presentation State by referenced image.
std::vector<std::pair<std::string, GspsGraphicList>> read_gsps_graphics(const dicom::DataSet& dataset);

// The scan thread's body: walks the tree and sends events; always ends with Done.
void scan_folder(const std::filesystem::path& root, const chan::Sender<ScanEvent>& sender,
                 const std::shared_ptr<std::atomic<bool>>& cancel, const RepaintNotifier& repaint);

// Sends the batch (when not empty) and the counters, then asks for a repaint.
void flush_batch(const chan::Sender<ScanEvent>& sender, const RepaintNotifier& repaint,
                 std::vector<ScanItem>& batch, uint64_t files_seen, uint64_t instances_found);

// Folder entry order: names compared as bytes, shorter first on a common prefix, then
// reversed (descending). Negative when a is listed before b.
int compare_entry_names(std::string_view a, std::string_view b);

}  // namespace scan
