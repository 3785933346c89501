// The application's worker threads: every one is kept in ViewerApp::workers, and a
// worker that cannot start says so in the status line the same way wherever it was asked
// for. Nothing is shown as running for a worker that never started.
#pragma once

#include "app/state.hpp"
#include "common/worker.hpp"

namespace app {

// The error status for a worker that could not start (its text filled with the system's
// reason).
StatusMessage worker_start_failure_status(const worker::StartFailure& failure);

// Joins the workers that have ended, then keeps a started one in ViewerApp::workers and
// returns true. A worker that could not start puts worker_start_failure_status in
// `status` and returns false; the caller then leaves nothing waiting for it.
bool keep_worker(ViewerApp& app, worker::Started started);

}  // namespace app
