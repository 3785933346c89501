// Opening a non-image object (PDF, video, report, waveform) in the program the computer
// uses for it. FIXME: stand-in until the document files are written: it reports through
// the status line that this build cannot open documents yet, and writes nothing.
#pragma once

#include <string>
#include <string_view>

#include "app/state.hpp"

namespace app {

// "IMG", "PDF", "MPEG", "SR", "ECG", "OBJ".
std::string_view kind_label(ObjectKind kind);

// The kind label, a space and the file name of the instance ("PDF report.dcm"); the kind
// label and the space alone when the path has no file name.
std::string document_label(const InstanceRecord& instance);

// Sets the status to "Opening {label}…" and hands the request on; its result arrives on
// the document channel and replaces the status in a later frame. Never waits.
void open_document_externally(ViewerApp& app, const platform::GuiContext& ctx, InstanceRecord instance);

}  // namespace app
