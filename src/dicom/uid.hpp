// How a UID text is trimmed before a registry compares it: the transfer syntaxes
// (dicom/transfer_syntax.hpp) and the SOP classes (dicom/sop_class.hpp) compare whole
// UIDs, and every caller that trims one trims it here.
#pragma once

#include <string_view>

namespace dicom {

// A UID as every comparison takes it: trailing NULs removed one by one, then white space
// from both ends (a NUL standing before trailing white space stays).
std::string_view normalise_uid(std::string_view uid);

// A string value as DCMTK keeps it: its padding (trailing NULs and spaces, in any order)
// removed. The reader takes the file's Transfer Syntax UID as normalise_uid of this.
std::string_view without_padding(std::string_view value);

}  // namespace dicom
