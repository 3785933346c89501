// The licence texts as the licence window lays them out: headings ("# ", "## ") shown as
// headings, the lines that their authors wrapped joined into paragraphs, list items,
// copyright lines and short lines (addresses, titles) kept on lines of their own. The
// texts themselves stay as stored; only their layout is worked out here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct LicenceBlock {
    enum class Kind : uint8_t {
        Title,      // "# "
        Heading,    // "## " and deeper
        Paragraph,  // text, its wrapped lines joined
        ListItem,   // a paragraph led by its marker ("-", "1.", "(a)", "2)")
    };
    Kind kind = Kind::Paragraph;
    std::string marker;    // list items: the marker, as written
    std::string text;      // without the marker and the leading blanks
    uint32_t indent = 0;   // leading blanks of its first line
    bool gap_before = false;  // a blank line separates it from the block before
    bool operator==(const LicenceBlock&) const = default;
};

// A source line continues the one before it in the same paragraph when that line was
// wrapped by its author: together with the next line's first word it would have been
// longer than this many characters.
inline constexpr size_t kLicenceWrapColumn = 60;

// The blocks of a text with LF or CR LF line ends.
std::vector<LicenceBlock> licence_blocks(std::string_view text);

}  // namespace app
