#include <gtest/gtest.h>

#include <set>

#include "app/app_texts.hpp"
#include "app/panels/panel_texts.hpp"
#include "app/ui_text.hpp"
#include "app/volume/mpr_texts.hpp"
#include "app/volume/view3d_texts.hpp"
#include "catalogue/scan_texts.hpp"
#include "common/worker.hpp"
#include "decoding/decode_texts.hpp"
#include "dicom/dicom_texts.hpp"
#include "documents/documents_texts.hpp"
#include "export/export_texts.hpp"
#include "platform/platform_texts.hpp"
#include "viewing/viewing_texts.hpp"
#include "volume/volume_texts.hpp"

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

// One table's texts under its name.
struct Table {
    std::string_view name;
    std::vector<std::string_view> texts;
};

template <typename Id>
Table table_of(std::string_view name, const char* (*text_of)(Id)) {
    Table t{name, {}};
    for (size_t i = 0; i < size_t(Id::Count); ++i) t.texts.emplace_back(text_of(Id(i)));
    return t;
}

// Whether a text says something of its own: a word, a number or a sign. A template of
// placeholders joined by blanks, punctuation or a dash ("{} / {}", "{}: {}") does not.
bool says_something(std::string_view text) {
    std::string rest;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{') {
            i = std::min(text.find('}', i), text.size());
            continue;
        }
        rest += text[i];
    }
    for (std::string_view sign : {"—", "…"})
        for (size_t at; (at = rest.find(sign)) != std::string::npos;) rest.erase(at, sign.size());
    return std::any_of(rest.begin(), rest.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || (c & 0x80); });
}

// A text the screens show stands once: none of their tables repeats a text of another
// table, the UI text table and the tables of the layers below included, where it could
// take it from. (Tables of layers that cannot see each other may say the same.)
TEST(text_tables, the_screens_tables_hold_no_text_of_another_table) {
    // The screens' tables first, then those of the layers below, then the UI text table.
    std::vector<Table> tables = {
        table_of("app", app::text_of), table_of("extra", extra::text_of), table_of("mpr_ui", mpr_ui::text_of),
        table_of("view3d", view3d::text_of), table_of("platform", platform::text_of), table_of("dicom", dicom::text_of),
        table_of("scan", scan::text_of), table_of("decode", decode::text_of), table_of("viewing", viewing::text_of),
        table_of("mpr", mpr::text_of), table_of("documents", documents::text_of), table_of("export_", export_::text_of),
    };
    constexpr size_t kScreens = 4;
    Table ui{"UiTextTable", {}};
    for (const auto& [key, text] : ui_text_table()) ui.texts.push_back(text);
    tables.push_back(std::move(ui));

    for (size_t a = 0; a < kScreens; ++a) {
        for (size_t b = a + 1; b < tables.size(); ++b) {
            for (std::string_view text : tables[a].texts) {
                if (!says_something(text)) continue;
                EXPECT_EQ(std::count(tables[b].texts.begin(), tables[b].texts.end(), text), 0)
                    << "\"" << text << "\" stands in " << tables[a].name << " and in " << tables[b].name;
            }
        }
    }
}

}  // namespace
