#include "text/binary_check.h"

#include <cstring>

namespace orvane {

namespace {

// Formats whose first bytes may all be printable, or whose NUL may come late.
constexpr std::string_view kSignatures[] = {
    std::string_view("%PDF-", 5),
    std::string_view("\x1f\x8b", 2), // gzip
    std::string_view("PK\x03\x04", 4), // zip, jar, docx, odt, epub
    std::string_view("PK\x05\x06", 4), // empty zip
    std::string_view("\x89PNG\r\n\x1a\n", 8),
    std::string_view("\xff\xd8\xff", 3), // JPEG
    std::string_view("GIF87a", 6),
    std::string_view("GIF89a", 6),
    std::string_view("\xfd"
                     "7zXZ\x00",
                     6), // xz
    std::string_view("\x28\xb5\x2f\xfd", 4), // zstd
    std::string_view("BZh", 3), // bzip2: followed by a block size digit and a block magic
    std::string_view("7z\xbc\xaf\x27\x1c", 6),
    std::string_view("Rar!\x1a\x07", 6),
    std::string_view("\x7f"
                     "ELF",
                     4),
};

bool hasSignature(std::string_view head)
{
    for (std::string_view signature : kSignatures) {
        if (!head.starts_with(signature))
            continue;
        if (signature == "BZh") {
            // "BZh" alone begins ordinary words; a bzip2 stream goes on with '1'-'9' and the
            // block magic (or the end-of-stream magic of an empty one).
            if (head.size() < 10 || head[3] < '1' || head[3] > '9')
                return false;
            const std::string_view magic = head.substr(4, 6);
            return magic == "1AY&SY" || magic == std::string_view("\x17\x72\x45\x38\x50\x90", 6);
        }
        return true;
    }
    return false;
}

} // namespace

bool LooksBinary(std::string_view head)
{
    if (head.size() > kBinaryProbeBytes)
        head = head.substr(0, kBinaryProbeBytes);
    // UTF-32 first: its little-endian mark begins with UTF-16's.
    if (head.starts_with(std::string_view("\xff\xfe\x00\x00", 4))
        || head.starts_with(std::string_view("\x00\x00\xfe\xff", 4)) || head.starts_with("\xff\xfe")
        || head.starts_with("\xfe\xff"))
        return false;
    if (std::memchr(head.data(), 0, head.size()) != nullptr)
        return true;
    return hasSignature(head);
}

} // namespace orvane
