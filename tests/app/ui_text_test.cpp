#include <gtest/gtest.h>

#include <set>

#include "app/ui_text.hpp"
#include "common/worker.hpp"

namespace {

TEST(ui_text, looks_up_texts_and_hands_back_unknown_keys) {
    const struct {
        std::string_view key;
        std::string_view text;
    } cases[] = {
        {"close", "Close"},
        {"not_found_media", "No DICOM media found automatically. Use “Open folder…”."},
        {"disclaimer", "For image review only — not a certified diagnostic workstation."},
        {"layout_tip", "Viewport layout (max 4 × 4)"},
        {"Close", "Close"},
        {"close ", "close "},
        {"", ""},
        {"no_such_key", "no_such_key"},
    };
    for (const auto& c : cases) EXPECT_EQ(tr(c.key), c.text) << c.key;
}

TEST(ui_text, table_has_57_distinct_keys_and_lookups_return_the_stored_text) {
    const auto table = ui_text_table();
    ASSERT_EQ(table.size(), 57u);
    std::set<std::string_view> keys;
    for (const auto& [key, text] : table) {
        EXPECT_TRUE(keys.insert(key).second) << key;
        EXPECT_EQ(tr(key).data(), text.data()) << "a view of the stored text, not a copy";
    }
}

TEST(ui_text, first_calls_from_several_threads_agree) {
    std::vector<std::string_view> seen(8);
    worker::side_by_side("ui-text", seen.size(), [&](size_t i) { seen[i] = tr("loading"); });
    for (const auto& s : seen) EXPECT_EQ(s, "Loading…");
}

}  // namespace
