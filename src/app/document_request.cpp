/*
 * Gives each object a short kind label and a file-name label, and answers a request to open a
 * document at once on the GUI thread. It sets an "opening" status, sends one DocumentResult
 * without a path and with an error text on the document channel, then asks for a repaint.
 */
#include "app/document_request.hpp"

#include <fmt/format.h>

#include "text.hpp"
#include "ui_text.hpp"

namespace app {

std::string_view kind_label(ObjectKind kind) {
    switch (kind) {
        case ObjectKind::Image: return "IMG";
        case ObjectKind::Pdf: return "PDF";
        case ObjectKind::Video: return "MPEG";
        case ObjectKind::StructuredReport: return "SR";
        case ObjectKind::Waveform: return "ECG";
        case ObjectKind::Other: return "OBJ";
    }
    // Reached only for a value outside the listed enumerators, such as one made by a cast.
    return "OBJ";
}

std::string document_label(const InstanceRecord& instance) {
    std::string name;
    // Without a file the name stays empty and the label ends in the space after the kind label.
    if (instance.file) name = text::lossy_utf8(instance.file->filename().native());
    return fmt::format("{} {}", kind_label(model::object_kind(instance)), name);
}

void open_document_externally(ViewerApp& app, const platform::GuiContext& ctx, InstanceRecord instance) {
    std::string label = document_label(instance);
    app.status = StatusMessage{fmt::format("{} {}…", tr("opening"), label), false};
    // FIXME: no document is written yet; the answer comes the way a document thread's would.
    app.document_tx.send(DocumentResult{std::move(label), std::nullopt, "this build cannot open documents yet"});
    // Without a repaint the result would wait on the channel until the next input event.
    ctx.request_repaint();
}

}  // namespace app
