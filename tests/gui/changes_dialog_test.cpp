// Show Changes' text: every byte visible, and never more lines than it promises.

#include "mainwindow/changes_dialog.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane {
namespace {

TEST(ChangesDialog, EveryByteShowsAndTextStaysText)
{
    struct Case
    {
        const char *name;
        std::string bytes;
        QString shown;
    };
    const Case cases[] = {
        { "carriage return and line feed", "a\r\n", QStringLiteral("a\u240D\u2424") },
        { "tab stays", "a\tb", QStringLiteral("a\tb") },
        { "valid UTF-8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
          QStringLiteral("caf\u00e9 \u20ac ") + QString::fromUtf8("\xf0\x9f\x98\x80") },
        { "control byte and NUL", std::string("\x01\0x", 3), QStringLiteral("\\x01\\x00x") },
        { "not UTF-8", "\xff\xfe", QStringLiteral("\\xff\\xfe") },
        { "cut-off sequence", "a\xc3", QStringLiteral("a\\xc3") },
        { "overlong", "\xc0\xaf", QStringLiteral("\\xc0\\xaf") },
        { "surrogate", "\xed\xa0\x80", QStringLiteral("\\xed\\xa0\\x80") },
    };
    for (const Case &c : cases)
        EXPECT_EQ(VisibleBytes(c.bytes), c.shown) << c.name;
}

TEST(ChangesDialog, ShowsAtMostItsLinesOfAHugeChange)
{
    std::string hunks = "@@ -1,30000 +1,30000 @@\n";
    for (int i = 0; i < 30000; ++i)
        hunks += "-old " + std::to_string(i) + "\n+new " + std::to_string(i) + "\n";
    ChangesDialog dialog(QStringLiteral("Changes"));
    dialog.showHunks(hunks);
    const QStringList lines = dialog.shownText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), ChangesDialog::kMaxLines + 1);
    EXPECT_EQ(lines.back(),
              QStringLiteral("... %1 more lines not shown").arg(60001 - ChangesDialog::kMaxLines));

    // Found lines: the same bound, and occurrences that run over a line break stay one entry.
    ChangesDialog found(QStringLiteral("Found"));
    found.showFound("a foo\nbar b\nc\nfoo\nbar\n", "foo\nbar");
    EXPECT_EQ(found.shownText(), QStringLiteral("1: a foo\u2424bar b\n4: foo\u2424bar"));
}

} // namespace
} // namespace orvane
