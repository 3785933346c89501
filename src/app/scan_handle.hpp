// The application's end of the running folder scan (started by app/startup.*).
#pragma once

#include <atomic>
#include <memory>

#include "catalogue/scan.hpp"
#include "common/chan.hpp"

// The running scan: the receiving end of its events and the cancel flag it shares with
// the "dicom-scan" thread. Dropping it sets the flag and drops the receiving end; the
// thread itself is one of ViewerApp::workers, which joins it.
struct ScanHandle {
    chan::Receiver<ScanEvent> events;
    std::shared_ptr<std::atomic<bool>> cancel;
};
