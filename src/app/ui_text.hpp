// The UI text table: the program's short interface texts, looked up by key.
#pragma once

#include <span>
#include <string_view>
#include <utility>

using UiTextRow = std::pair<std::string_view, std::string_view>;

// The 57 rows of key and English text, in their fixed order.
std::span<const UiTextRow> ui_text_table();

// The English text of a key; a key without an entry is handed back unchanged. The text
// lives for the whole run (the table is static; so is the map built on first use). A
// key that is not in the table comes back as the same view, valid as long as the caller's.
std::string_view tr(std::string_view key);
