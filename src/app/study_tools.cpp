#include "app/study_tools.hpp"

namespace extra {

// FIXME: stand-in until the study tools are built; the toolbar already calls it.
void study_tools(ViewerApp&, platform::GuiContext&, const app::PanelRect&) {}

}  // namespace extra
