// Document requests: the "open-document" thread of each, the document it writes and the
// default program it starts, and the one result it sends back.
#include "app/documents/document_request.hpp"

#include <exception>

#include <fmt/format.h>

#include "app/app_texts.hpp"
#include "app/ui_text.hpp"
#include "app/workers.hpp"
#include "common/text.hpp"

namespace app {

std::string_view kind_label(ObjectKind kind) { return documents::kind_label(kind); }

std::string document_label(const InstanceRecord& instance) {
    std::string name;
    if (instance.file) name = text::lossy_utf8(instance.file->filename().native());
    return fmt::format("{} {}", kind_label(model::object_kind(instance)), name);
}

namespace {

DocumentResult run_job(const DocumentJob& job) {
    auto written = documents::write_temp_document(job.instance, job.label);
    if (auto* error = std::get_if<std::string>(&written)) return {job.label, std::nullopt, std::move(*error)};
    auto& path = std::get<std::filesystem::path>(written);
    // The user asked to close while the file was written: nothing may appear after the viewer.
    if (job.closing && job.closing->load()) return {job.label, std::nullopt, app::text_of(app::Text::NotOpenedClosing)};
    // The file stays on disk either way.
    if (job.opener) {
        if (const auto failed = job.opener(path.string())) return {job.label, std::nullopt, *failed};
    } else if (const auto failed = open_document_file(path.string(), job.cancel.get())) {
        return {job.label, std::nullopt, failed->text, failed->not_shown};
    }
    return {job.label, std::move(path), {}};
}

}  // namespace

void document_job_main(DocumentJob job) {
    DocumentResult result;
    try {
        result = run_job(job);
    } catch (const std::exception& e) {
        result = {job.label, std::nullopt, fmt::format(app::text_of(app::Text::UnexpectedFailureWith), e.what())};
    } catch (...) {
        result = {job.label, std::nullopt, app::text_of(app::Text::UnexpectedFailure)};
    }
    (void)job.result_tx.send(std::move(result));  // the application may have gone
    if (job.repaint) job.repaint();
}

void open_document_externally(ViewerApp& app, const platform::GuiContext& ctx, InstanceRecord instance) {
    std::string label = document_label(instance);
    app.status = StatusMessage{fmt::format(app::text_of(app::Text::OpeningDocument), tr("opening"), label), false};

    worker::CancelFlag cancel = worker::new_cancel_flag();
    DocumentJob job{std::move(instance), app.document_tx, std::move(label), ctx.repaint_notifier(),
                    app.document_opener, cancel, ctx.closing_flag()};
    // A thread that cannot start replaces the opening text by the reason.
    keep_worker(app, worker::start("open-document", std::move(cancel), [job = std::move(job)]() mutable {
                    document_job_main(std::move(job));
                }));
}

std::vector<InstanceRecord> document_instances_of_series(const std::vector<PatientRecord>& patients,
                                                         const SeriesKey& key) {
    std::vector<InstanceRecord> documents;
    if (const SeriesRecord* series = model::find_series(patients, key))
        for (const size_t i : model::document_instance_indices(series->instances))
            documents.push_back(model::clone_instance_record(series->instances[i]));
    return documents;
}

}  // namespace app
