#include "text/binary_check.h"

#include <array>
#include <cstring>

namespace orvane {

namespace {

using namespace std::string_view_literals;

// Formats whose first bytes may all be printable, or whose NUL may come late.
constexpr std::string_view kSignatures[] = {
    "%PDF-"sv,
    "\x1f\x8b"sv, // gzip
    "PK\x03\x04"sv, // zip, jar, docx, odt, epub
    "PK\x05\x06"sv, // empty zip
    "\x89PNG\r\n\x1a\n"sv,
    "\xff\xd8\xff"sv, // JPEG
    "GIF87a"sv,
    "GIF89a"sv,
    "\xfd"
    "7zXZ\x00"sv, // xz
    "\x28\xb5\x2f\xfd"sv, // zstd
    "BZh"sv, // bzip2: followed by a block size digit and a block magic
    "7z\xbc\xaf\x27\x1c"sv,
    "Rar!\x1a\x07"sv,
    "\x7f"
    "ELF"sv,
};

// The bytes a signature starts with: most text files are let go after one lookup.
constexpr std::array<bool, 256> kStarts = [] {
    std::array<bool, 256> starts {};
    for (std::string_view signature : kSignatures)
        starts[static_cast<unsigned char>(signature[0])] = true;
    return starts;
}();

bool hasSignature(std::string_view head)
{
    if (head.empty() || !kStarts[static_cast<unsigned char>(head[0])])
        return false;
    for (std::string_view signature : kSignatures) {
        if (!head.starts_with(signature))
            continue;
        if (signature == "BZh"sv) {
            // "BZh" alone begins ordinary words; a bzip2 stream goes on with '1'-'9' and the
            // block magic (or the end-of-stream magic of an empty one).
            if (head.size() < 10 || head[3] < '1' || head[3] > '9')
                return false;
            const std::string_view magic = head.substr(4, 6);
            return magic == "1AY&SY"sv || magic == "\x17\x72\x45\x38\x50\x90"sv;
        }
        return true;
    }
    return false;
}

// A UTF-16 or UTF-32 byte-order mark (UTF-32LE's begins with UTF-16LE's).
bool hasWideByteOrderMark(std::string_view head)
{
    return head.starts_with("\xff\xfe"sv) || head.starts_with("\xfe\xff"sv)
        || head.starts_with("\x00\x00\xfe\xff"sv);
}

} // namespace

bool LooksBinary(std::string_view head)
{
    if (head.size() > kBinaryProbeBytes)
        head = head.substr(0, kBinaryProbeBytes);
    // A mark says text, NULs and all.
    if (!head.empty() && (static_cast<unsigned char>(head[0]) >= 0xfe || head[0] == '\0')
        && hasWideByteOrderMark(head))
        return false;
    if (std::memchr(head.data(), 0, head.size()) != nullptr)
        return true;
    return hasSignature(head);
}

} // namespace orvane
