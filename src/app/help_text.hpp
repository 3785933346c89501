// The texts of the Help / About window and the maker's web address. Plain data: the
// window (windows.cpp) lays them out.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace app {

inline constexpr std::string_view kAppName = "Brevalt Orvisca";
inline constexpr std::string_view kAppVersion = "2.0.0";

// One heading with its bullet list.
struct HelpSection {
    std::string_view heading;
    std::span<const std::string_view> bullets;
};

// The help contents below the about block, top to bottom.
struct HelpContents {
    std::string_view introduction;
    std::span<const HelpSection> sections;  // mouse tools and keys, new in version 2, supported
    std::string_view not_supported_heading;
    std::string_view not_supported;         // one paragraph
    std::string_view decoding_note;         // which components decode what
    std::string_view licence_note;          // not a medical device; where the licence is
};
const HelpContents& help_contents();

// The three small lines of the about block: who holds the rights, the terms of use,
// passing the program on.
std::span<const std::string_view> rights_lines();

// The maker's web site: the full address the link opens and the host name it shows.
struct WebAddress {
    std::string full;
    std::string host;
    bool operator==(const WebAddress&) const = default;
};

// The address used when BREVALT_WEB_ADDRESS does not name another one. A reserved
// domain: it never points at anyone's real site.
inline constexpr std::string_view kDefaultWebAddress = "https://brevalt-orvisca.example/";

// An http or https address with a host name, else nothing (the link never hands a
// file path or another scheme to the default application).
std::optional<WebAddress> parse_web_address(std::string_view address);

// BREVALT_WEB_ADDRESS when it is set and valid, else kDefaultWebAddress.
WebAddress maker_web_address();

// The closing line of the help, with the web address.
std::string help_closing_line(const WebAddress& address);

// What the web link does: hands the full address to the default application. A
// failure is dropped: there is nothing useful to show for it.
void open_maker_site(const WebAddress& address);

}  // namespace app
