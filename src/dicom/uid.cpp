// The one trimming of UID texts that the registries compare by.
#include "dicom/uid.hpp"

#include "common/text.hpp"

namespace dicom {

std::string_view normalise_uid(std::string_view uid) { return text::trim_white(text::trim_trailing_nul(uid)); }

std::string_view without_padding(std::string_view value) {
    while (!value.empty() && (value.back() == '\0' || value.back() == ' ')) value.remove_suffix(1);
    return value;
}

}  // namespace dicom
