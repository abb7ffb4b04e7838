// Encodings: what decides a file's encoding, the labels users type, conversion for display,
// and line breaks. Matching in each encoding is checked against Python's codecs by
// encoding_oracle.py.

#include "text/file_rewriters.h"
#include "text/text_encoding.h"

#include <gtest/gtest.h>

#include <clocale>

namespace orvane {
namespace {

using namespace std::string_literals;

TEST(TextEncoding, AFileSaysItsOwnEncodingElseTheLegacyChoiceDecides)
{
    struct Case
    {
        const char *name;
        std::string bytes;
        Encoding legacy;
        Encoding expected;
    } cases[] = {
        { "ascii", "plain", Encoding::Gb18030, Encoding::Utf8 },
        { "valid UTF-8", "caf\xc3\xa9", Encoding::Windows1252, Encoding::Utf8 },
        { "UTF-8 BOM",
          "\xef\xbb\xbf"
          "caf\xe9",
          Encoding::Windows1252, Encoding::Utf8 },
        { "UTF-16LE BOM",
          "\xff\xfe"
          "a\0"s,
          Encoding::Bytes, Encoding::Utf16LE },
        { "UTF-16BE BOM", "\xfe\xff\0a"s, Encoding::Bytes, Encoding::Utf16BE },
        { "UTF-32LE BOM before UTF-16LE", "\xff\xfe\0\0a\0\0\0"s, Encoding::Bytes,
          Encoding::Utf32LE },
        { "UTF-32BE BOM", "\0\0\xfe\xff\0\0\0a"s, Encoding::Bytes, Encoding::Utf32BE },
        { "not UTF-8: the legacy choice", "caf\xe9", Encoding::Windows1252, Encoding::Windows1252 },
        { "not UTF-8, no choice: as UTF-8 bytes", "caf\xe9", Encoding::Bytes, Encoding::Utf8 },
        { "overlong form is not UTF-8", "\xc0\xaf", Encoding::Gb18030, Encoding::Gb18030 },
        { "surrogate is not UTF-8", "\xed\xa0\x80", Encoding::Gb18030, Encoding::Gb18030 },
        { "cut short at the end", "abcdefghij\xe4\xb8", Encoding::Big5, Encoding::Big5 },
        { "4-byte UTF-8", "x\xf0\x9f\x98\x80y", Encoding::Big5, Encoding::Utf8 },
    };
    for (const Case &c : cases)
        EXPECT_EQ(DetectEncoding(c.bytes, c.legacy), c.expected) << c.name;
}

TEST(TextEncoding, LabelsAndTheLocale)
{
    const std::pair<const char *, Encoding> labels[] = {
        { "none", Encoding::Bytes },       { "GBK", Encoding::Gb18030 },
        { "gb2312", Encoding::Gb18030 },   { "Shift_JIS", Encoding::ShiftJis },
        { "sjis", Encoding::ShiftJis },    { "windows-31j", Encoding::ShiftJis },
        { "euc-kr", Encoding::EucKr },     { "CP1252", Encoding::Windows1252 },
        { "latin1", Encoding::Iso8859_1 }, { "ISO_8859-15", Encoding::Iso8859_15 },
        { "koi8-r", Encoding::Koi8R },     { "big5-hkscs", Encoding::Big5 },
    };
    for (const auto &[label, encoding] : labels)
        EXPECT_EQ(LegacyEncodingFromLabel(label), encoding) << label;
    // Told by a file's own bytes, never a legacy choice.
    for (const char *label : { "utf-8", "utf-16", "", "ebcdic" })
        EXPECT_FALSE(LegacyEncodingFromLabel(label)) << label;
    for (const Encoding encoding : LegacyEncodings())
        EXPECT_EQ(LegacyEncodingFromLabel(EncodingName(encoding)), encoding);

    // Scripts and tests in the C locale see no change.
    std::setlocale(LC_CTYPE, "C");
    EXPECT_EQ(LocaleLegacyEncoding(), Encoding::Bytes);
}

TEST(TextEncoding, DisplayDecodesAndMarksWhatDoesNotDecode)
{
    EXPECT_EQ(DecodeForDisplay("\x95\x5c\\", Encoding::ShiftJis), "\xe8\xa1\xa8\\");
    EXPECT_EQ(DecodeForDisplay("\xff\xfe"
                               "a\0"s,
                               Encoding::Utf16LE),
              "\xef\xbb\xbf"
              "a");
    // An invalid byte and a character cut short at the end: one U+FFFD each, the rest kept.
    EXPECT_EQ(DecodeForDisplay("a\xff"
                               "b\x81",
                               Encoding::Gb18030),
              "a\xef\xbf\xbd"
              "b\xef\xbf\xbd");
    EXPECT_EQ(DecodeForDisplay("caf\xe9", Encoding::Utf8), "caf\xe9") << "shown as it is";
    std::string out;
    EXPECT_FALSE(EncodeText("\xe4\xb8\xad", Encoding::Windows1252, out));
    EXPECT_FALSE(EncodeText("\xff", Encoding::Utf16LE, out)) << "not UTF-8 to begin with";
    ASSERT_TRUE(EncodeText("\xf0\x9f\x98\x80", Encoding::Utf16BE, out));
    EXPECT_EQ(out, "\xd8\x3d\xde\x00"s);
}

TEST(TextEncoding, LineBreaksOfAFile)
{
    EXPECT_EQ(DetectLineBreak("a\r\nb\n", Encoding::Utf8), LineBreak::CRLF);
    EXPECT_EQ(DetectLineBreak("a\rb\r\n", Encoding::Gb18030), LineBreak::CR);
    EXPECT_EQ(DetectLineBreak("a\nb\r\n", Encoding::Utf8), LineBreak::LF);
    EXPECT_EQ(DetectLineBreak("none", Encoding::Utf8), LineBreak::LF);
    EXPECT_EQ(DetectLineBreak("a\r", Encoding::Utf8), LineBreak::CR);
    // Whole code units only: U+0D0A is no line break.
    EXPECT_EQ(DetectLineBreak("\xff\xfe\x0a\x0d"
                              "a\0\r\0\n\0"s,
                              Encoding::Utf16LE),
              LineBreak::CRLF);
    EXPECT_EQ(DetectLineBreak("\xfe\xff\0\r\0x"s, Encoding::Utf16BE), LineBreak::CR);
    EXPECT_EQ(WithLineBreaks("a\nb\r\nc\rd", LineBreak::CRLF), "a\r\nb\r\nc\r\nd");
    EXPECT_EQ(WithLineBreaks("a\r\n\n", LineBreak::LF), "a\n\n");
}

// A byte match that begins inside a character is no match, and the search goes on from the
// byte after it, since a true one may begin inside the false one.
TEST(TextEncoding, FalseMatchesInsideCharactersAreSkipped)
{
    // In GB18030 "中" is D6 D0, and D0 D6 is a character too.
    const FileRewriters rewriters(ActionKind::ReplaceWith, "\xe4\xb8\xad", "X", {},
                                  { Encoding::Gb18030, false });
    const std::string text = "\xd6\xd0\xd0\xd6\xd0";
    const auto choice = rewriters.forText(text);
    EXPECT_EQ(choice.encoding, Encoding::Gb18030);
    EXPECT_EQ(choice.rewriter->apply(text).newText, "X\xd0\xd6\xd0");
    // A long line of D0 D6 characters, with no byte that is a character of its own: every
    // byte match of D6 D0 is false but the last, which follows them aligned.
    std::string line;
    for (int i = 0; i < 20000; ++i)
        line += "\xd0\xd6";
    line += "\xd6\xd0";
    EXPECT_EQ(rewriters.forText(line).rewriter->countFinds(line), 1);
    EXPECT_EQ(rewriters.forText("a" + line).rewriter->countFinds("a" + line), 1);
}

// With line breaks of any style, a line break in the find text matches CRLF, LF or CR, a
// CR LF always as one; one in the inserted text is written as the file's first.
TEST(TextEncoding, LineBreaksOfAnyStyleMatch)
{
    struct Case
    {
        const char *name;
        std::string find, insert, text, expected;
        Encoding legacy = Encoding::Bytes;
    } cases[] = {
        { "each style, written as the first", "a\nb", "1\n2", "a\r\nb a\nb a\rb a\n\rb",
          "1\r\n2 1\r\n2 1\r\n2 a\n\rb" },
        { "a pasted CRLF matches LF", "a\r\nb", "X", "a\nb", "X" },
        { "a leading break takes the whole CR LF", "\nb", "|", "a\r\nb\nb", "a||" },
        { "a trailing break takes the whole CR LF", "a\n", "|", "a\r\na\r", "||" },
        { "two breaks are not one CR LF", "a\n\nb", "X", "a\r\nb a\n\rb a\r\n\r\nb", "a\r\nb X X" },
        { "UTF-16: whole code units", "a\nb", "\n",
          "\xff\xfe"
          "a\0\r\0\n\0b\0\n\0a\0\n\0b\0"s,
          "\xff\xfe\r\0\n\0\n\0\r\0\n\0"s },
        { "GB18030", "\xe4\xb8\xad\n", "", "\xd6\xd0\r\xd6\xd0\r\nx", "x", Encoding::Gb18030 },
    };
    for (const Case &c : cases) {
        const FileRewriters rewriters(ActionKind::ReplaceWith, c.find, c.insert, {},
                                      { c.legacy, true });
        EXPECT_EQ(rewriters.forText(c.text).rewriter->apply(c.text).newText, c.expected) << c.name;
    }
    // Exact line breaks: a line break matches only itself.
    const FileRewriters exact(ActionKind::ReplaceWith, "a\nb", "X", {}, {});
    EXPECT_EQ(exact.forText("a\r\nb a\nb").rewriter->apply("a\r\nb a\nb").newText, "a\r\nb X");
}

} // namespace
} // namespace orvane
