/*
 * Checks LooksBinary against a table of file heads, each with the expected answer and a reason
 * shown on failure. The cases cover a NUL on either side of the kBinaryProbeBytes boundary and
 * byte order marks that make NULs text. They also cover invalid UTF-8 still counting as text, and
 * format signatures that count only at the start.
 */
#include "text/binary_check.h"

#include <gtest/gtest.h>

#include <string>

using namespace orvane;

namespace {

// Takes a string_view with an explicit length, so embedded NULs survive; a plain literal turned
// into std::string would stop at its first NUL.
std::string bytes(std::string_view text)
{
    return std::string(text);
}

} // namespace

TEST(LooksBinary, Table)
{
    // pastProbe puts the NUL at index kBinaryProbeBytes, just beyond the probe. atProbeEnd puts it
    // at index kBinaryProbeBytes - 1, the last byte examined.
    const std::string pastProbe = std::string(kBinaryProbeBytes, 'a') + '\0';
    const std::string atProbeEnd = std::string(kBinaryProbeBytes - 1, 'a') + '\0';
    const struct
    {
        std::string head;
        bool binary;
        const char *why;
    } cases[] = {
        { "", false, "an empty file is text" },
        { "plain <b>html</b>\r\n", false, "text" },
        { "caf\xc3\xa9 \xe6\x96\x87", false, "UTF-8" },
        { "caf\xe9", false, "invalid UTF-8 is still text (a legacy encoding)" },
        { bytes(std::string_view("a\0b", 3)), true, "a NUL" },
        { pastProbe, false, "a NUL beyond the first 64 KiB is not looked at" },
        { atProbeEnd, true, "the last byte of the probe counts" },
        { bytes(std::string_view("\xff\xfeh\0i\0", 6)), false, "UTF-16LE with its mark" },
        { bytes(std::string_view("\xfe\xff\0h\0i", 6)), false, "UTF-16BE with its mark" },
        { bytes(std::string_view("\xff\xfe\0\0h\0\0\0", 8)), false, "UTF-32LE with its mark" },
        { bytes(std::string_view("\0\0\xfe\xff\0\0\0h", 8)), false, "UTF-32BE with its mark" },
        { bytes(std::string_view("h\0i\0", 4)), true, "UTF-16 without a mark: NULs decide" },
        { "%PDF-1.4\n1 0 obj << >> endobj\ntrailer\n%%EOF\n", true, "an all-ASCII PDF" },
        { "\x1f\x8b\x08\x08\x12\x34", true, "gzip without an early NUL" },
        { "PK\x03\x04\x14\x01", true, "zip" },
        { "GIF89a\x01\x01", true, "GIF" },
        { "\xff\xd8\xff\xe1", true, "JPEG" },
        { "BZh91AY&SY\x12\x34", true, "bzip2" },
        { "BZh is a word\n", false, "bzip2's first letters alone are text" },
        { "BZh9 and more", false, "a digit alone is not the block magic" },
        { "\x28\xb5\x2f\xfd\x24", true, "zstd" },
        { "  %PDF-1.4", false, "a signature counts only at the start" },
    };
    // All rows fail at this one line, so the why text is what names the failing case.
    for (const auto &c : cases)
        EXPECT_EQ(LooksBinary(c.head), c.binary) << c.why;
}
