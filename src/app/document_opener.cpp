#include "app/document_opener.hpp"

#include <fmt/format.h>

#include "app/app_texts.hpp"
#include "platform/process.hpp"

namespace app {

std::optional<std::string> open_in_default_application(const std::string& target) {
    if (auto error = platform::open_with_default_application(target))
        return fmt::format(text_of(Text::CannotStartApplication), *error);
    return std::nullopt;
}

}  // namespace app
