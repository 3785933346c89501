// The licence texts laid out for the licence window: headings, paragraphs, list items
// and lines kept whole, wrapped to the window's width.
#include "app/licence_layout.hpp"

#include <cctype>

namespace app {

namespace {

std::string_view strip_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return line;
}

size_t leading_blanks(std::string_view line) {
    size_t n = 0;
    while (n < line.size() && line[n] == ' ') ++n;
    return n;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// The marker of a list item at the start of `body` ("-", "*", "•", "12.", "3)", "(4)",
// "(b)") when a blank follows it; empty otherwise.
std::string_view list_marker(std::string_view body) {
    size_t n = 0;
    if (body.starts_with("- ") || body.starts_with("* ")) {
        n = 1;
    } else if (body.starts_with("• ")) {
        n = std::string_view("•").size();
    } else if (!body.empty() && is_digit(body[0])) {
        while (n < body.size() && is_digit(body[n])) ++n;
        if (n >= body.size() || (body[n] != '.' && body[n] != ')')) return {};
        ++n;
    } else if (body.size() >= 3 && body[0] == '(') {
        n = 1;
        if (is_digit(body[1]))
            while (n < body.size() && is_digit(body[n])) ++n;
        else if (is_lower(body[1]))
            n = 2;
        if (n == 1 || n >= body.size() || body[n] != ')') return {};
        ++n;
    } else {
        return {};
    }
    if (n >= body.size() || body[n] != ' ') return {};
    return body.substr(0, n);
}

// The line ends a sentence: a full stop or colon, perhaps closed by a quote or a
// bracket, after something other than a capital (an initial such as "R." ends none).
bool ends_sentence(std::string_view line) {
    while (!line.empty() && (line.back() == '"' || line.back() == '\'' || line.back() == ')')) line.remove_suffix(1);
    if (line.size() < 2 || (line.back() != '.' && line.back() != ':')) return false;
    return !is_upper(line[line.size() - 2]);
}

size_t first_word_length(std::string_view body) {
    const size_t blank = body.find(' ');
    return blank == std::string_view::npos ? body.size() : blank;
}

}  // namespace

std::vector<LicenceBlock> licence_blocks(std::string_view text) {
    std::vector<LicenceBlock> blocks;
    bool open = false;  // the last block takes continuation lines
    bool gap = false;
    std::string_view previous;  // the last source line of the open block
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        const std::string_view line = strip_line_end(text.substr(0, newline));
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);

        const size_t indent = leading_blanks(line);
        const std::string_view body = line.substr(indent);
        if (body.empty()) {
            open = false;
            gap = !blocks.empty();
            continue;
        }
        if (indent == 0 && body.starts_with('#')) {
            const size_t hashes = body.find_first_not_of('#');
            if (hashes != std::string_view::npos && body[hashes] == ' ') {
                LicenceBlock heading;
                heading.kind = hashes == 1 ? LicenceBlock::Kind::Title : LicenceBlock::Kind::Heading;
                heading.text = std::string(body.substr(hashes + 1));
                heading.gap_before = gap;
                blocks.push_back(std::move(heading));
                open = gap = false;
                continue;
            }
        }
        const std::string_view marker = list_marker(body);
        if (open && marker.empty() && !body.starts_with("Copyright") &&
            previous.size() + 1 + first_word_length(body) > kLicenceWrapColumn && !ends_sentence(previous)) {
            // A word cut at a hyphen goes on without a blank: "modifica-" "tion".
            std::string& joined = blocks.back().text;
            const bool hyphenated = joined.size() >= 2 && joined.back() == '-' &&
                                    std::isalpha(static_cast<unsigned char>(joined[joined.size() - 2])) &&
                                    is_lower(body[0]);
            if (!hyphenated) joined += ' ';
            joined += body;
            previous = line;
            continue;
        }
        LicenceBlock block;
        block.kind = marker.empty() ? LicenceBlock::Kind::Paragraph : LicenceBlock::Kind::ListItem;
        block.marker = std::string(marker);
        std::string_view rest = body.substr(marker.size());
        rest.remove_prefix(leading_blanks(rest));
        block.text = std::string(rest);
        block.indent = uint32_t(indent);
        block.gap_before = gap;
        blocks.push_back(std::move(block));
        open = true;
        gap = false;
        previous = line;
    }
    return blocks;
}

}  // namespace app
