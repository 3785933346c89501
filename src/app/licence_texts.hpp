// The two licence texts stored in the program: its own licence agreement and the
// report of the open-source components it is built with, with their licence texts.
#pragma once

#include <string_view>

namespace app {

// The licence agreement of Brevalt Orvisca (plain text).
std::string_view licence_agreement();

// The third-party report: a Markdown document listing every component the program
// links or draws with, each with its copyright lines and licence text.
std::string_view third_party_licences();

}  // namespace app
