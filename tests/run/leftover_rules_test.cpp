// What a run cut short left, judged on one folder's listing: the failure each leftover gives
// and where it is said, and a restore command that really restores the file.

#include "run/leftover_rules.h"

#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvane {
namespace {

using test::TempTree;

// Pairs an open folder with the listing read from it, so a test can find a leftover's index in
// that listing and pass the folder, listing and index to LeftoverRules together.
struct Listed
{
    platform::Folder folder;
    platform::FolderListing listing;
    std::size_t entry(std::string_view name) const
    {
        for (std::size_t i = 0; i < listing.size(); ++i) {
            if (listing.nameView(i) == name)
                return i;
        }
        // SIZE_MAX means the name is not in the listing; the first test asserts against it before
        // using the index.
        return SIZE_MAX;
    }
};

// The folder must be opened before its listing can be read, since the listing is read through it;
// each failure shows the platform's reason.
void list(const TempTree &tree, Listed &listed)
{
    platform::FsError error;
    ASSERT_TRUE(listed.folder.open(tree.root(), error)) << error.reason;
    ASSERT_TRUE(listed.listing.read(listed.folder, error)) << error.reason;
}

TEST(LeftoverRules, EachLeftoverIsToldOnceWhereTheUserLooks)
{
    // Both leftover names follow one pattern: a dot, the guarded file's name, a tagged suffix, and
    // then .orig for a safety copy or .tmp for a temporary file.
    const std::string copy = ".page.txt.orvane-k3x9q2ab.orig";
    const std::string temp = ".page.txt.orvane-0000zzzz.tmp";
    struct Case
    {
        const char *what;
        std::vector<std::string> files; // besides the leftover
        std::vector<std::string> folders;
        std::string leftover;
        // Values used: 1 puts the run's start one nanosecond after the leftover's change (an older
        // file); 0 makes them equal; -1 puts the start before the change (a file changed since).
        long startAfterNs; // the run started this long after the leftover's last change
        bool goneMeanwhile;
        std::string toldAt; // empty: nothing to tell
        std::string says;
    };
    const Case cases[] = {
        { "a copy beside its file is told at the file",
          { "page.txt" },
          {},
          copy,
          1,
          false,
          "page.txt",
          "cp '" + copy + "' 'page.txt'" },
        { "a copy whose name is a folder's is told at itself",
          {},
          { "page.txt" },
          copy,
          1,
          false,
          copy,
          "whose file is not in this folder" },
        { "a copy alone", { "other.txt" }, {}, copy, 1, false, copy, "not edited, not deleted" },
        { "a temporary file older than the run",
          { "page.txt" },
          {},
          temp,
          1,
          false,
          temp,
          "a temporary file left by an interrupted run" },
        { "a temporary file changed as the run started may be its own",
          {},
          {},
          temp,
          0,
          false,
          "",
          "" },
        { "a temporary file changed since", {}, {}, temp, -1, false, "", "" },
        { "a temporary file gone before it was looked at", {}, {}, temp, 1, true, "", "" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        for (const std::string &file : c.files)
            tree.write(file, "text");
        for (const std::string &folder : c.folders)
            tree.mkdir(folder);
        tree.write(c.leftover, "old text");
        Listed listed;
        // The listing is read before the leftover is unlinked, so in the gone-meanwhile case its
        // entry is still listed while the file is no longer there.
        list(tree, listed);
        const struct stat made = tree.lstat(c.leftover);
        if (c.goneMeanwhile) {
            ASSERT_EQ(::unlink(tree.path(c.leftover).c_str()), 0);
        }

        LeftoverRules rules;
        // The start as the file's change time moved by `startAfterNs`.
        std::int64_t sec = made.st_ctim.tv_sec;
        // Carries across the second boundary: a tv_nsec of 999999999 plus 1 becomes sec+1 with
        // nsec 0, and 0 plus -1 becomes sec-1 with nsec 999999999.
        std::int64_t nsec = made.st_ctim.tv_nsec + c.startAfterNs;
        if (nsec < 0) {
            --sec;
            nsec += 1000000000;
        } else if (nsec >= 1000000000) {
            ++sec;
            nsec -= 1000000000;
        }
        rules.setStart(sec, nsec);
        const std::size_t entry = listed.entry(c.leftover);
        ASSERT_NE(entry, SIZE_MAX);
        // The returned error's path is where the failure is told, which is either the guarded file
        // or the leftover itself.
        const platform::FsError told
            = rules.leftover(listed.folder, listed.listing, entry, tree.path(c.leftover));
        if (c.toldAt.empty()) {
            // An empty toldAt means no failure is expected; on failure the message shows where and
            // why one was told.
            EXPECT_FALSE(told.failed()) << told.path << ": " << told.reason;
            continue;
        }
        EXPECT_EQ(told.path, tree.path(c.toldAt));
        // Only a fragment of the reason is checked, so the rest of the wording may change.
        EXPECT_NE(told.reason.find(c.says), std::string::npos) << told.reason;
    }
}

// The command a guarded file's message suggests is pasted into a shell in the file's folder:
// whatever the file is called, it must put the copy back over that file and touch nothing
// else.
TEST(LeftoverRules, TheSuggestedRestoreCommandRestoresTheFileWhateverItsName)
{
    // Each name tests shell quoting in its own way: a single quote, a leading dash that cp could
    // take as an option, a command substitution, and a double quote with a backtick.
    for (const std::string name : { "it's here.txt", "-rf.txt", "$(touch x).txt", "a\"b`c.txt" }) {
        SCOPED_TRACE(name);
        TempTree tree;
        const std::string copy = "." + name + ".orvane-k3x9q2ab.orig";
        tree.write(name, "old and new text mixed");
        tree.write(copy, "the whole old text");
        Listed listed;
        list(tree, listed);

        const platform::FsError told = LeftoverRules().leftover(
            listed.folder, listed.listing, listed.entry(copy), tree.path(copy));
        ASSERT_EQ(told.path, tree.path(name));
        const std::string from = "restore it in its folder with ";
        const std::size_t start = told.reason.find(from);
        const std::size_t end = told.reason.find(" and then delete the copy");
        ASSERT_NE(start, std::string::npos) << told.reason;
        ASSERT_NE(end, std::string::npos) << told.reason;
        // The command is the text between the two fixed phrases of the reason, taken exactly as it
        // would be pasted.
        const std::string command
            = told.reason.substr(start + from.size(), end - start - from.size());

        const std::string shell = "cd '" + tree.root() + "' && " + command;
        ASSERT_EQ(std::system(shell.c_str()), 0) << command;
        EXPECT_EQ(tree.read(name), "the whole old text") << command;
        // The folder must hold only the restored file and its copy, so no file named x was made
        // and the copy was not moved.
        EXPECT_EQ(tree.listing("").size(), 2u) << command; // nothing made besides
    }
}

} // namespace
} // namespace orvane
