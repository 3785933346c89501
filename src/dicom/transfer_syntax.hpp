// The registry of transfer syntaxes: standard name and kind of each UID we know.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dicom {

enum class SyntaxKind {
    Native,                  // plain pixel data
    DataSetCodec,            // the whole data set is deflated; pixel data is plain once inflated
    EncapsulatedDecodable,   // fragments that a decoder of this build turns into pixels
    EncapsulatedNoDecoder,   // fragments that no decoder of this build handles
};

struct TransferSyntax {
    std::string_view uid;
    std::string_view name;
    SyntaxKind kind;
};

// The registry entry of a UID (compared whole), or nothing for an unlisted UID.
std::optional<TransferSyntax> find_transfer_syntax(std::string_view uid);

// A UID value as the program compares it: trailing NULs and spaces removed, then white
// space at both ends. The reader and its survey read the file's transfer syntax so.
std::string trim_uid(std::string_view value);

}  // namespace dicom
