// Mask entries that can never pass what they were meant for. The mask test itself is the
// oracle: a flagged entry's meant name must fail the mask, and pass once the fix is put in.

#include "text/mask_check.h"
#include "text/text_rewrite.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(MaskCheck, NamesEachEntryThatCanNeverMatchAndItsFix)
{
    struct Row
    {
        const char *mask;
        const char *entry; // the one entry flagged
        const char *fix;
        const char *meant; // a name the user meant the entry to pass
    };
    const Row rows[] = {
        { "*.txt;*.html", "*.txt;*.html", "*.txt,*.html", "a.txt" },
        { "*.txt ,*.html", "*.txt ", "*.txt", "a.txt" },
        { "*.htm,txt", "txt", "*.txt", "a.txt" },
        { "*", "*", "*.*", "a.txt" },
        { "*.txt,*.*", "*.*", "*.*", "a.c" },
        { "*.htm*", "*.htm*", "", "a.html" },
        { "*. txt", "*. txt", "*.txt", "a.txt" },
        { "*.txt\t", "*.txt\t", "*.txt", "a.txt" },
    };
    for (const Row &row : rows) {
        const std::vector<MaskEntryProblem> problems = FindMaskProblems(row.mask);
        ASSERT_EQ(problems.size(), 1u) << row.mask;
        EXPECT_EQ(problems[0].entry, row.entry) << row.mask;
        EXPECT_EQ(problems[0].fix, row.fix) << row.mask;
        EXPECT_FALSE(MaskMatches(row.meant, row.mask)) << row.mask << " passes " << row.meant;
        if (*row.fix == '\0')
            continue;
        std::string fixed = row.mask;
        fixed.replace(fixed.find(row.entry), std::string(row.entry).size(), row.fix);
        // "*.*" is all files only as the whole mask: the fix stands for the mask then.
        if (std::string(row.fix) == "*.*")
            fixed = "*.*";
        EXPECT_TRUE(MaskMatches(row.meant, fixed)) << row.mask << " fixed as " << fixed;
    }
}

TEST(MaskCheck, EveryEntryOfAGoodMaskPassesSomeName)
{
    for (const char *mask : { "*.htm,*.html,*.asp,*.txt", "*.htm,*.html,*.asp", "*.txt", "*.*",
                              "*.txt, *.md", "*.txt,", ".c,x.h", "*.tar.gz", "" }) {
        EXPECT_TRUE(FindMaskProblems(mask).empty()) << mask;
    }
}

TEST(MaskCheck, SeveralProblemsInEntryOrderAndOneLineEach)
{
    const std::vector<MaskEntryProblem> problems = FindMaskProblems("txt,*.md,html ,*");
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_EQ(problems[0].entry, "txt");
    EXPECT_EQ(problems[1].entry, "html ");
    EXPECT_EQ(problems[1].fix, "*.html");
    EXPECT_EQ(problems[2].entry, "*");
    EXPECT_EQ(DescribeMaskProblem(problems[0]),
              "mask entry \"txt\" can never match: it has no dot, so it passes no name with an "
              "extension; did you mean \"*.txt\"?");
}

} // namespace
} // namespace orvane
