// The study tools group as the toolkit names its controls in the toolbar window: each
// button by its label, each combo box by its id, in their order, inside the group's own
// id scope.
#pragma once

#include <array>
#include <map>
#include <string>

#include "support/toolkit_probe.hpp"

namespace study_tool_controls {

inline constexpr std::array<const char*, 8> kLabels{"Auto", "##measure_tools", "MPR", "3D",
                                                    "★",    "##compare_studies", "##export_png", "▶"};

// The label of each control by its id in the toolbar window of that id.
inline std::map<ImGuiID, std::string> labels_by_id(ImGuiID toolbar) {
    std::map<ImGuiID, std::string> labels;
    for (const char* label : kLabels) labels[toolkit_probe::id_in(toolbar, {"study_tools", label})] = label;
    return labels;
}

}  // namespace study_tool_controls
