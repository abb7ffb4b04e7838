/*
 * Checks the search-path history and the folder picking around it. UpdatePathHistory is tried on
 * plain lists. BrowseForSearchPath is then driven on an editable combo box by a ScriptedPicker
 * that returns queued FolderPick answers, while the fixture collects every path reported as
 * unusable. Real folders whose names are and are not valid UTF-8 test FolderPathUsable and
 * ClassifyPickedFolder. A last test checks the title, start folder and mode of the dialog that
 * MakeFolderDialog builds.
 */
#include "mainwindow/folder_browse.h"
#include "mainwindow/path_history.h"
#include "platform/folder_picker.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <sys/stat.h>

namespace orvane {
namespace {

using platform::FolderPick;

// Each pickFolder call hands back the oldest queued answer, drops it and ignores the owner. The
// queue must hold one answer for every browse, since front() on an empty deque is not allowed.
class ScriptedPicker final : public platform::FolderPicker
{
public:
    std::deque<FolderPick> answers;
    FolderPick pickFolder(QWidget *) override
    {
        FolderPick next = answers.front();
        answers.pop_front();
        return next;
    }
};

// Replays the picks on an empty list, oldest first, so the result is the history as it stands
// after the last pick.
QStringList afterPicks(const QStringList &picks)
{
    QStringList items;
    for (const QString &pick : picks)
        UpdatePathHistory(items, pick);
    return items;
}

TEST(PathHistory, Sequences)
{
    struct Row
    {
        const char *name;
        QStringList picks;
        QStringList expected;
    };
    // A repeated pick moves to the top and the rest keep their order: /a, /b, /c, /b gives /b, /c,
    // /a. Items compare as exact text, so a case change or a trailing slash makes a second item,
    // and the empty pick is kept once like any other text.
    const Row rows[] = {
        { "first pick", { "/a" }, { "/a" } },
        { "earlier pick moves up, others keep order",
          { "/a", "/b", "/c", "/b" },
          { "/b", "/c", "/a" } },
        { "top picked again", { "/a", "/a" }, { "/a" } },
        { "oldest picked again", { "/a", "/b", "/c", "/a" }, { "/a", "/c", "/b" } },
        { "case differs: two items", { "/Data", "/data" }, { "/data", "/Data" } },
        { "empty pick is one item however often", { "/a", "", "/b", "" }, { "", "/b", "/a" } },
        { "trailing slash is a different text", { "/a", "/a/" }, { "/a/", "/a" } },
    };
    for (const Row &row : rows)
        EXPECT_EQ(afterPicks(row.picks), row.expected) << row.name;
}

TEST(PathHistory, ReportsWhichItemWentAway)
{
    QStringList items { "/c", "/b", "/a" };
    EXPECT_EQ(UpdatePathHistory(items, QStringLiteral("/b")), 2);
    // A pick not yet in the list reports -1 and goes on top of the three items already there.
    EXPECT_EQ(UpdatePathHistory(items, QStringLiteral("/new")), -1);
    EXPECT_EQ(items, (QStringList { "/new", "/b", "/c", "/a" }));
}

struct Browse : ::testing::Test
{
    QComboBox cboFilePath;
    ScriptedPicker picker;
    QStringList reported;

    Browse()
    {
        // NoInsert keeps Enter in the box from adding typed text as an item, so only
        // BrowseForSearchPath changes the list.
        cboFilePath.setEditable(true);
        cboFilePath.setInsertPolicy(QComboBox::NoInsert);
    }
    void pick(FolderPick::Outcome outcome, const QString &path = {})
    {
        // One answer is queued for exactly one browse. The callback records a path reported as
        // unusable instead of showing anything.
        picker.answers.push_back({ outcome, path });
        BrowseForSearchPath(nullptr, &cboFilePath, picker,
                            [this](QWidget *, const QString &p) { reported.append(p); });
    }
    void pick(const QString &path) { pick(FolderPick::Outcome::Picked, path); }
    QStringList items() const
    {
        QStringList list;
        for (int i = 0; i < cboFilePath.count(); ++i)
            list.append(cboFilePath.itemText(i));
        return list;
    }
};

TEST_F(Browse, PicksBuildTheHistoryNewestFirst)
{
    pick(QStringLiteral("/a"));
    EXPECT_EQ(items(), QStringList { "/a" });
    EXPECT_EQ(cboFilePath.currentText(), QStringLiteral("/a"));
    pick(QStringLiteral("/b"));
    pick(QStringLiteral("/c"));
    pick(QStringLiteral("/b"));
    EXPECT_EQ(items(), (QStringList { "/b", "/c", "/a" }));
    EXPECT_EQ(cboFilePath.currentText(), QStringLiteral("/b"));
}

// Regression: after picks of A then B the box showed B but the drop-down's current item was
// still A, so the opened list highlighted A and Enter switched the search to A.
TEST_F(Browse, DropDownsCurrentItemFollowsThePick)
{
    for (const char *path : { "/a", "/b", "/c", "/a" }) {
        pick(QString::fromLatin1(path));
        // After every pick, including a repeated /a, the current index must be 0, the item just
        // picked.
        EXPECT_EQ(cboFilePath.currentIndex(), 0) << path;
        EXPECT_EQ(cboFilePath.itemText(cboFilePath.currentIndex()), QString::fromLatin1(path));
    }
    // What the opened list offers and Enter takes: the box's own text.
    cboFilePath.showPopup();
    QAbstractItemView *list = cboFilePath.view();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->currentIndex().row(), 0);
    // Enter in the opened list takes its current row, so a stale index here would switch the box's
    // text.
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(cboFilePath.currentText(), QStringLiteral("/a"));
}

TEST_F(Browse, CancelKeepsTypedTextAndList)
{
    pick(QStringLiteral("/a"));
    cboFilePath.setEditText(QStringLiteral("/typed/by hand"));
    pick(FolderPick::Outcome::Cancelled);
    EXPECT_EQ(items(), QStringList { "/a" });
    EXPECT_EQ(cboFilePath.currentText(), QStringLiteral("/typed/by hand"));

    // The next pick replaces typed text, which never enters the list.
    pick(QStringLiteral("/b"));
    EXPECT_EQ(items(), (QStringList { "/b", "/a" }));
    EXPECT_EQ(cboFilePath.currentText(), QStringLiteral("/b"));
}

TEST_F(Browse, UnusableNameIsReportedNotUsed)
{
    pick(QStringLiteral("/a"));
    // The replacement character marks a name that could not be decoded; such a pick goes only to
    // the callback.
    pick(FolderPick::Outcome::Unusable, QStringLiteral("/x\uFFFD"));
    EXPECT_EQ(reported, QStringList { "/x\uFFFD" });
    EXPECT_EQ(items(), QStringList { "/a" });
    EXPECT_EQ(cboFilePath.currentText(), QStringLiteral("/a"));
}

TEST(FolderPathUsable, OnlyNamesThatSurviveTheEncoding)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QByteArray base = QFile::encodeName(root.path());
    // encodeName gives the path's bytes. good appends valid UTF-8, and bad appends a lone 0xff
    // byte, which is not valid UTF-8.
    const QByteArray good = base + "/caf\xc3\xa9 folder";
    const QByteArray bad = base
        + "/bad\xff"
          "name";
    // Both folders are made from raw bytes, so each exists and only its name's encoding decides
    // the outcomes below.
    ASSERT_EQ(::mkdir(good.constData(), 0700), 0);
    ASSERT_EQ(::mkdir(bad.constData(), 0700), 0);

    // A picker hands back text: the bad byte arrives as a replacement character, and that
    // text names no folder (or, worse, could name another one).
    const QString badAsText = QFile::decodeName(bad);
    EXPECT_TRUE(badAsText.contains(QChar(0xFFFD)));
    EXPECT_FALSE(platform::FolderPathUsable(badAsText));
    EXPECT_EQ(platform::ClassifyPickedFolder(badAsText).outcome, FolderPick::Outcome::Unusable);

    EXPECT_TRUE(platform::FolderPathUsable(QFile::decodeName(good)));
    EXPECT_EQ(platform::ClassifyPickedFolder(QFile::decodeName(good)).outcome,
              FolderPick::Outcome::Picked);

    // A well-formed name of a folder that does not exist is not usable either.
    EXPECT_FALSE(platform::FolderPathUsable(root.path() + QStringLiteral("/missing")));
    // A lone surrogate has no UTF-8 form at all.
    EXPECT_FALSE(platform::FolderPathUsable(root.path() + QStringLiteral("/") + QChar(0xD800)));
    // Empty text classifies as Cancelled, not as Unusable.
    EXPECT_EQ(platform::ClassifyPickedFolder(QString()).outcome, FolderPick::Outcome::Cancelled);

    // Qt cannot list, and so cannot remove, a name it cannot decode.
    ::rmdir(bad.constData());
}

TEST(FolderPicker, DialogStartsAtTheTopWithItsTitle)
{
    // The dialog is owned here and deleted at the end of the test; it is only built, never shown.
    std::unique_ptr<QFileDialog> dialog(platform::MakeFolderDialog(nullptr));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Browsing is limited to: "));
    EXPECT_EQ(dialog->directory().absolutePath(), QStringLiteral("/"));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
}

} // namespace
} // namespace orvane
