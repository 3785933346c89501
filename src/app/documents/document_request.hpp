// Opening a non-image object (PDF, video, report, waveform) in the program the computer
// uses for it: an "open-document" thread per request writes the document file, starts
// the default program on it and sends one DocumentResult back; the per-frame update
// shows it in the status line. The GUI thread never waits; ViewerApp joins the threads.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.hpp"
#include "common/worker.hpp"

namespace app {

// Copies of the document instances (PDF, video, report, waveform) of the first series
// that the key names, in instance order; empty when none or no such series.
std::vector<InstanceRecord> document_instances_of_series(const std::vector<PatientRecord>& patients,
                                                         const SeriesKey& key);

// "IMG", "PDF", "MPEG", "SR", "ECG", "OBJ".
std::string_view kind_label(ObjectKind kind);

// The kind label, a space and the file name of the instance ("PDF report.dcm"); the kind
// label and the space alone when the path has no file name.
std::string document_label(const InstanceRecord& instance);

// What an "open-document" thread owns.
struct DocumentJob {
    InstanceRecord instance;
    chan::Sender<DocumentResult> result_tx;
    std::string label;
    std::function<void()> repaint;
    DocumentOpener opener;       // empty: the default program
    worker::CancelFlag cancel;   // set when the application goes: the launcher is no longer waited for
    // Set once the window is asked to close: a program opened then would outlive the viewer.
    std::shared_ptr<const std::atomic<bool>> closing;
};

// The body of an "open-document" thread: writes the file (a closing program waiting for it
// names it by the label), opens it unless closing has begun meanwhile, sends exactly one
// result (also when something throws) and asks for a repaint.
void document_job_main(DocumentJob job);

// Sets the status to "Opening {label}…" and starts the request's thread; its result
// arrives on the document channel and replaces the status in a later frame. Never waits.
// A thread that cannot be started drops the request and says so in the status line.
void open_document_externally(ViewerApp& app, const platform::GuiContext& ctx, InstanceRecord instance);

}  // namespace app
