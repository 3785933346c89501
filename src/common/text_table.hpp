// The shape of the tables of user texts. Each module that shows texts keeps them in one
// table: an enum of text ids, ending in Count, and one constexpr `text_of` that maps an id
// to its text. A text with values is a {fmt} template, filled with
// fmt::format(text_of(id), …), which checks the placeholders against the arguments when
// the program is built.
#pragma once

#include <cstddef>
#include <string_view>

namespace text_table {

// True when every id below Count has a text and no two ids share one: a text is written
// once, and a copy under a second id would drift from the first. Each table asserts it;
// across tables, a test holds the screens' tables to the same (tests/app/ui_text_test.cpp).
template <typename Id, typename TextOf>
constexpr bool well_formed(TextOf text_of) {
    constexpr size_t count = size_t(Id::Count);
    for (size_t i = 0; i < count; ++i) {
        const std::string_view text = text_of(Id(i));
        if (text.empty()) return false;
        for (size_t j = i + 1; j < count; ++j)
            if (text == std::string_view(text_of(Id(j)))) return false;
    }
    return true;
}

}  // namespace text_table
