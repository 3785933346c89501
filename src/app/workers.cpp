// Starting the application's worker threads, keeping each one, and saying so when one
// cannot start.
#include "app/workers.hpp"

#include <fmt/format.h>

#include "app/app_texts.hpp"

namespace app {

StatusMessage worker_start_failure_status(const worker::StartFailure& failure) {
    return StatusMessage{fmt::format(text_of(Text::WorkerStartFailure), failure.reason), true};
}

bool keep_worker(ViewerApp& app, worker::Started started) {
    worker::reap(app.workers);
    if (auto* failure = std::get_if<worker::StartFailure>(&started)) {
        app.status = worker_start_failure_status(*failure);
        return false;
    }
    app.workers.push_back(std::move(std::get<worker::Thread>(started)));
    return true;
}

}  // namespace app
