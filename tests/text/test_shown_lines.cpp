// Found lines: the numbers of the lines an occurrence is on, counted across the lines
// between, and the bound on entries, said rather than silently kept.

#include "text/shown_lines.h"

#include <gtest/gtest.h>

#include <string>

using namespace orvane;

namespace {

TEST(FindLines, NumbersEveryOccurrencesLineAndStopsAtTheBound)
{
    // Lines 2 and 5 hold it, twice on 5; line 7 has it at its very end, with no line feed.
    const FoundLines found = FindLines("a\nfoo\nb\nc\nfoo foo\nd\nxfoo", "foo");
    ASSERT_EQ(found.lines.size(), 3u);
    EXPECT_EQ(found.lines[0].number, 2);
    EXPECT_EQ(found.lines[1].number, 5);
    EXPECT_EQ(found.lines[1].endMark - found.lines[1].firstMark, 2u);
    EXPECT_EQ(found.lines[2].number, 7);
    EXPECT_EQ(found.bytes, "foofoo fooxfoo");
    EXPECT_EQ(found.marks, (std::vector<std::size_t> { 0, 3, 7, 11 }));
    EXPECT_FALSE(found.more);

    std::string many;
    for (int i = 0; i <= kMaxShownLines; ++i)
        many += "foo\n";
    const FoundLines bounded = FindLines(many, "foo");
    ASSERT_EQ(bounded.lines.size(), std::size_t(kMaxShownLines));
    EXPECT_EQ(bounded.lines.back().number, kMaxShownLines);
    EXPECT_TRUE(bounded.more);
    EXPECT_FALSE(FindLines(many.substr(4), "foo").more) << "exactly the bound: nothing left out";
}

} // namespace
