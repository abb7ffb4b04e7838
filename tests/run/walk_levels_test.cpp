// Whether a subfolder is entered, decided in one place for the walk and for the folders it
// lists ahead: the cases a whole run cannot easily show (a mount that loops back, the
// program's own state folder, a folder gone since it was listed).

#include "run/walk_levels.h"

#include "tests/run/run_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace orvane {
namespace {

using test::TempTree;
using Way = WalkLevels::Subfolder::Way;

FileId idOf(const TempTree &tree, const char *name)
{
    const struct stat found = tree.lstat(name);
    return { found.st_dev, found.st_ino };
}

TEST(WalkLevels, EverySubfolderGetsOneVerdict)
{
    TempTree tree;
    tree.mkdir(".git");
    tree.write(".gitignore", "build/\n");
    for (const char *name : { "build", "src", "state", "loop", "gone" })
        tree.mkdir(name);
    const RunSettings settings = test::settingsFor(tree.root(), ActionKind::ReplaceWith, "a", "b");
    WalkLevels levels(settings);
    levels.scope().setSearchPath(tree.root());
    platform::Folder root;
    platform::FolderListing listing;
    platform::FsError error;
    ASSERT_TRUE(root.open(tree.root(), error)) << error.reason;
    ASSERT_TRUE(listing.read(root, error)) << error.reason;
    const IgnoreLevel::Ptr rules = levels.scope().levelOf(root, listing, nullptr, {});
    ASSERT_EQ(::rmdir(tree.path("gone").c_str()), 0); // listed, then removed
    levels.begin(idOf(tree, "."), 4, idOf(tree, "state"));
    const FileId looping = idOf(tree, "loop");
    const auto above = [&](const FileId &id) { return id == looping; };

    struct Case
    {
        const char *name;
        Way way;
        SkipCause cause; // for Skip
        const char *says; // in the failure, for Unreadable and Loops
    };
    const Case cases[] = {
        { "src", Way::Enter, {}, nullptr },
        { ".git", Way::Skip, SkipCause::VersionControl, nullptr },
        { "build", Way::Skip, SkipCause::IgnoredFolder, nullptr },
        { "state", Way::OwnState, {}, nullptr },
        { "loop", Way::Loops, {}, "a mount that loops back" },
        { "gone", Way::Unreadable, {}, "No such file" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t entry = SIZE_MAX;
        for (std::size_t i = 0; i < listing.size(); ++i) {
            if (listing.nameView(i) == c.name)
                entry = i;
        }
        ASSERT_NE(entry, SIZE_MAX);
        const WalkLevels::Subfolder judged = levels.judge(root, listing, entry, rules.get(), above);
        EXPECT_EQ(judged.way, c.way);
        if (c.way == Way::Skip) {
            EXPECT_EQ(judged.cause, c.cause);
        }
        if (c.way == Way::Enter) {
            EXPECT_EQ(judged.id, idOf(tree, c.name));
        }
        if (c.says) {
            EXPECT_EQ(judged.error.path, tree.path(c.name));
            EXPECT_NE(judged.error.reason.find(c.says), std::string::npos) << judged.error.reason;
        } else {
            EXPECT_FALSE(judged.error.failed()) << judged.error.reason;
        }
    }
}

} // namespace
} // namespace orvane
