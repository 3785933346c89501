// The loaded media: what the scan of one folder found and what is worked out of it, apart
// from the screen that shows it. The application record holds one; a scan's start
// (app/startup.*) empties it and the per-frame update (app/update.*) receives the scan
// into it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/measurements.hpp"
#include "app/scan_handle.hpp"
#include "catalogue/model.hpp"
#include "catalogue/scan.hpp"
#include "decoding/frame_id.hpp"
#include "decoding/loader.hpp"

struct LoadedMedia {
    // The catalogue of the folder, its running scan and what that scan found wrong.
    StudyModel model;
    std::optional<ScanHandle> scan;
    std::optional<std::filesystem::path> scan_root;
    std::vector<ScanProblem> problems;
    // The decode workers with their queue, and the frames they decoded.
    DecodePool decode;
    FrameCache cache;
    // The finished measurements, by the frame they were drawn on.
    std::unordered_map<FrameId, std::vector<Measurement>> measurements;
    // The scan's counts while it runs, and how long it took and whether it was cancelled
    // once it ended.
    std::optional<std::chrono::nanoseconds> scan_elapsed;
    bool scan_cancelled = false;
    uint64_t files_seen = 0;
    uint64_t dicom_found = 0;
};
