// The records of the Tags window (app/tags.*, app/windows.*).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// One line of the Tags window.
struct TagRow {
    std::string tag;    // "(0010,0010)"; empty on item rows
    std::string vr;     // "PN"; empty on item rows
    std::string name;   // keyword, "(private)", "?" or "Item #n"
    std::string value;  // empty on item rows
    uint64_t depth = 0;
    bool operator==(const TagRow&) const = default;
};

// The Tags window: closed (no path), or the file shown with its rows or an error text.
struct TagsView {
    std::optional<std::filesystem::path> path;
    std::variant<std::vector<TagRow>, std::string> content;
    bool is_closed() const { return !path.has_value(); }
};
