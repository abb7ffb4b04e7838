// Drives the real window offscreen: controls found by object name, text typed into the boxes,
// buttons clicked, runs over temporary folders.

#include "mainwindow/changes_dialog.h"
#include "mainwindow/main_window.h"
#include "mainwindow/results_model.h"
#include "platform/document_open.h"
#include "platform/fault_point.h"
#include "platform/folder_picker.h"
#include "platform/qt_file_facts.h"
#include "run/undo_store.h"
#include "tests/support/temp_tree.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSizeGrip>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace orvane {
namespace {

using test::TempTree;

// Upper bound in milliseconds for every wait in these tests; each wait ends sooner once its
// condition holds.
constexpr int kRunTimeoutMs = 15000;

// The desktop's facts, except that each listed file waits in typeDescription() until the test
// lets it pass: the walk has then written that file and not yet listed it.
class GatedFacts final : public platform::FileFacts
{
public:
    // Each call is counted first, then blocks until the gate is open or a permit is left. A permit
    // is used up only while the gate is closed, so after permit(2) two files pass and the third
    // call stays held. The mutex is released before the inner call, so the test thread's permit(),
    // open() and calls() never wait on it.
    std::string typeDescription(const std::string &path) const override
    {
        std::unique_lock lock(m_mutex);
        ++m_calls;
        // The predicate form rechecks the state on every wakeup, so a spurious wakeup lets nothing
        // through.
        m_changed.wait(lock, [this] { return m_open || m_permits > 0; });
        if (!m_open)
            --m_permits;
        lock.unlock();
        return m_inner.typeDescription(path);
    }
    std::string shortDate(std::int64_t seconds) const override
    {
        return m_inner.shortDate(seconds);
    }
    std::string thousandsSeparator() const override { return m_inner.thousandsSeparator(); }

    // Adds to the permits and wakes every waiter; each waiter rechecks, and only as many pass as
    // there are permits.
    void permit(int count)
    {
        std::lock_guard lock(m_mutex);
        m_permits += count;
        m_changed.notify_all();
    }
    // Opens the gate for good: every held and later call passes, and permits are no longer used
    // up.
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // The count includes a call still held, so calls() == 3 after permit(2) means two files passed
    // and the third waits.
    int calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    platform::QtFileFacts m_inner;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    // Mutable because typeDescription, which changes them, is const.
    mutable int m_calls = 0;
    mutable int m_permits = 0;
    // Not mutable: only open(), which is not const, sets it.
    bool m_open = false;
};

// Records what the window asks the desktop to open; never starts a program.
class RecordingOpener final : public platform::DocumentOpener
{
public:
    // The list is borrowed, not owned. Each test keeps it on its stack, where it outlives the
    // window that holds the opener.
    explicit RecordingOpener(QStringList *opened)
        : m_opened(opened)
    {
    }
    void open(const QString &path) override { m_opened->append(path); }

private:
    QStringList *m_opened;
};

class WindowTest : public ::testing::Test
{
protected:
    // With nullptr facts the window starts with its default facts, not a gate.
    void SetUp() override { makeWindow(nullptr); }

    void TearDown() override
    {
        // Opening the gate first lets a walk held in typeDescription return, so destroying the
        // window does not wait on a call that nothing would release.
        if (m_gate)
            m_gate->open();
        m_window.reset();
    }

    void makeWindow(std::unique_ptr<platform::FileFacts> facts)
    {
        // The old window is destroyed before the new one is built, so at most one window lives at
        // a time.
        m_window.reset();
        m_window = std::make_unique<frmMain>(std::move(facts));
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }

    GatedFacts &useGatedWindow()
    {
        // The window takes ownership of the facts, and m_gate keeps a raw pointer to them. The
        // pointer is valid only while that window lives, which is why TearDown opens the gate
        // before resetting the window.
        auto facts = std::make_unique<GatedFacts>();
        m_gate = facts.get();
        makeWindow(std::move(facts));
        return *m_gate;
    }

    template<class T> T *child(const char *name) const
    {
        // EXPECT rather than ASSERT, so a missing control is reported by its name and the caller
        // gets null.
        T *found = m_window->findChild<T *>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    static void typeInto(QComboBox *combo, const QString &text)
    {
        // Select all and Delete before typing, so the new text replaces whatever the box held;
        // typing an empty text just clears it.
        combo->lineEdit()->selectAll();
        QTest::keyClick(combo->lineEdit(), Qt::Key_Delete);
        QTest::keyClicks(combo->lineEdit(), text);
    }
    static void typeInto(QPlainTextEdit *box, const QString &text)
    {
        // The same for a multi-line box: select all, delete, then type key by key.
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Delete);
        QTest::keyClicks(box, text);
    }
    // As the window system delivers one: press, release, press, double-click, release.
    static void doubleClick(QWidget *widget, QPoint at)
    {
        // The first full click comes before the press and double-click events, so the widget sees
        // a finished click before the second press.
        QTest::mouseClick(widget, Qt::LeftButton, {}, at);
        QTest::mousePress(widget, Qt::LeftButton, {}, at);
        QTest::mouseDClick(widget, Qt::LeftButton, {}, at);
        QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
    }
    void click(const char *button)
    {
        // A real mouse click on the button, so a disabled button ignores it.
        QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton);
    }

    void enterRun(const QString &mask, const fs::path &path, const QString &find,
                  const QString &replacement)
    {
        // Each box is filled through the keyboard, as a user would fill it.
        typeInto(child<QComboBox>("cboFileMask"), mask);
        typeInto(child<QComboBox>("cboFilePath"), QString::fromStdString(path.string()));
        typeInto(child<QPlainTextEdit>("txtFind"), find);
        typeInto(child<QPlainTextEdit>("txtReplace"), replacement);
    }

    bool waitForRunEnd(QSignalSpy &finished)
    {
        // The run may have ended before the wait starts. The spy has then already counted the
        // signal, and wait() alone would time out.
        return finished.count() > 0 || finished.wait(kRunTimeoutMs);
    }

    // Row count of the window's result model, which the list shows.
    int rows() const { return m_window->results().rowCount(); }

    // Clicks OK on the modal box that the next action opens; returns its texts.
    struct SeenBox
    {
        // What the box showed, and whether a box was seen at all.
        QString text, title;
        QMessageBox::StandardButtons buttons;
        QMessageBox::Icon icon = QMessageBox::Warning;
        bool seen = false;
    };
    void dismissNextModalBox(SeenBox &seen)
    {
        // The click that opens a modal box blocks in the box's event loop until it closes. A
        // zero-delay timer queued before that click runs inside that loop, finds the box and
        // clicks OK. With no modal box up at that moment it does nothing, and seen stays false.
        QTimer::singleShot(0, [&seen] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Texts, buttons and icon are read before the click that closes the box.
            seen = { box->text(), box->windowTitle(), box->standardButtons(), box->icon(), true };
            box->button(QMessageBox::Ok)->click();
        });
    }

    std::unique_ptr<frmMain> m_window;
    GatedFacts *m_gate = nullptr;
};

TEST_F(WindowTest, StartsWithTheDefaults)
{
    EXPECT_EQ(m_window->windowTitle(), QStringLiteral("Orvane Replace"));

    auto *mask = child<QComboBox>("cboFileMask");
    EXPECT_TRUE(mask->isEditable());
    EXPECT_EQ(mask->currentText(), QStringLiteral("*.htm,*.html,*.asp,*.txt"));
    const QStringList presets
        = { "*.htm,*.html,*.asp,*.txt", "*.htm,*.html,*.asp", "*.txt", "*.*" };
    ASSERT_EQ(mask->count(), presets.size());
    for (int i = 0; i < mask->count(); ++i)
        EXPECT_EQ(mask->itemText(i), presets[i]);

    auto *path = child<QComboBox>("cboFilePath");
    EXPECT_TRUE(path->isEditable());
    EXPECT_TRUE(path->currentText().isEmpty());
    EXPECT_EQ(path->count(), 0);
    EXPECT_TRUE(child<QCheckBox>("chkFileSubfolder")->isChecked());
    EXPECT_TRUE(child<QRadioButton>("optAction1")->isChecked());
    EXPECT_FALSE(child<QPushButton>("cmdCommandStop")->isEnabled());
    EXPECT_TRUE(child<QPushButton>("cmdCommandExecute")->isEnabled());
    EXPECT_TRUE(child<QPushButton>("cmdCommandClear")->isEnabled());

    auto *replace = child<QPlainTextEdit>("txtReplace");
    EXPECT_TRUE(replace->isEnabled());
    // The height is the difference of the box's two edges, 2640 and 2640 + 2055 twips, each
    // converted to pixels on its own, so the rounding of both edges counts.
    EXPECT_EQ(replace->height(), TwipsToPixels(2640 + 2055) - TwipsToPixels(2640));
    EXPECT_FALSE(child<QPlainTextEdit>("txtEnd")->isVisible());
    // "Ending With" lies under the tall replace box.
    auto *endLabel = child<QLabel>("Label8");
    // childAt gives the widget on top at the label's centre. With Replace With selected it must be
    // the replace box or one of its children, so the label is covered.
    QWidget *top = endLabel->parentWidget()->childAt(endLabel->geometry().center());
    EXPECT_TRUE(top == replace || replace->isAncestorOf(top));

    // Captions and access keys as designed.
    const std::pair<const char *, const char *> captions[] = {
        { "cmdFileBrowse", "&Browse..." },
        { "cmdCommandExecute", "&Execute" },
        { "cmdCommandStop", "&Stop" },
        { "cmdCommandClear", "&Clear" },
    };
    for (const auto &[name, caption] : captions)
        EXPECT_EQ(child<QPushButton>(name)->text(), QLatin1String(caption)) << name;
    const std::pair<const char *, const char *> options[] = {
        { "optAction1", "Replace With" }, { "optAction2", "Before" }, { "optAction3", "After" },
        { "optAction4", "Between)" },     { "optAction5", "Delete" }, { "optAction6", "Just Find" },
    };
    for (const auto &[name, caption] : options)
        EXPECT_EQ(child<QRadioButton>(name)->text(), QLatin1String(caption)) << name;
    EXPECT_EQ(child<QLabel>("Label16")->text(), QStringLiteral("Insert("));
    EXPECT_TRUE(child<QLabel>("Label6")->font().bold());

    auto *menuFile = child<QMenu>("mnuFile");
    auto *menuHelp = child<QMenu>("mnuHelp");
    EXPECT_EQ(menuFile->title(), QStringLiteral("&File"));
    EXPECT_EQ(menuHelp->title(), QStringLiteral("&Help"));
    const QList<QAction *> helpItems = menuHelp->actions();
    ASSERT_EQ(helpItems.size(), 3);
    EXPECT_EQ(helpItems[0]->text(), QStringLiteral("&Content"));
    EXPECT_TRUE(helpItems[1]->isSeparator());
    EXPECT_EQ(helpItems[2]->text(), QStringLiteral("&About.."));
    EXPECT_EQ(child<QAction>("mnuExit")->text(), QStringLiteral("&Exit"));

    auto *list = child<QTableView>("lstLog");
    const QStringList headers = { "Name", "Path", "Size", "Type", "Date" };
    // Designed column widths in twips, in the order of the headers.
    const int widths[] = { 1200, 3000, 1000, 1000, 1000 };
    ASSERT_EQ(list->model()->columnCount(), 5);
    for (int column = 0; column < 5; ++column) {
        EXPECT_EQ(list->model()->headerData(column, Qt::Horizontal).toString(), headers[column]);
        EXPECT_EQ(list->horizontalHeader()->sectionSize(column), TwipsToPixels(widths[column]));
    }
    EXPECT_FALSE(list->isSortingEnabled());
    // Panels are numbered from 1, and all four start empty.
    for (int panel = 1; panel <= 4; ++panel)
        EXPECT_TRUE(m_window->panelText(panel).isEmpty());

    // The list runs down to the status bar and across the window, 2 px short of its edge.
    QWidget *central = m_window->centralWidget();
    // bottom() and right() are the last pixel, hence + 1 to get the edge.
    EXPECT_EQ(list->geometry().bottom() + 1, central->height());
    EXPECT_EQ(list->geometry().right() + 1, central->width() - 2);
    // The central widget's height is the designed client height less the status bar's, both in
    // twips.
    EXPECT_EQ(central->height(), TwipsToPixels(kDesignClientHeight - kStatusBarDesignHeight));
}

TEST_F(WindowTest, OptionsReshapeTheBoxesAndKeepTheirTexts)
{
    struct OptionCase
    {
        const char *option;
        bool replaceEnabled;
        int replaceHeight;
        bool endVisible;
        const char *emptyHint; // what the empty box says it does
    };
    // The hints the empty replace box shows, for Between and for Replace With.
    const char *const between = "empty: the text between the markers is deleted";
    const char *const replaceWith = "empty: every match is deleted";
    // Rows run in order, each starting from the state the previous one left. optAction4 comes back
    // twice in a row to show that choosing the selected option again changes nothing.
    const OptionCase cases[] = {
        { "optAction4", true, 855, true, between },
        { "optAction5", false, 2055, false, "" },
        { "optAction1", true, 2055, false, replaceWith },
        { "optAction2", true, 2055, false, "" },
        { "optAction6", false, 2055, false, "" },
        { "optAction3", true, 2055, false, "" },
        { "optAction4", true, 855, true, between },
        { "optAction4", true, 855, true, between },
    };
    auto *replace = child<QPlainTextEdit>("txtReplace");
    auto *end = child<QPlainTextEdit>("txtEnd");
    // Texts set once before the loop must survive every reshaping.
    replace->setPlainText(QStringLiteral("new words"));
    end->setPlainText(QStringLiteral("</b>"));
    // The application's palette for this widget. An enabled box must paint its Base colour and a
    // disabled one the Button colour, in both the Active and the Disabled group.
    const QPalette standard = QApplication::palette(replace);
    for (const OptionCase &c : cases) {
        SCOPED_TRACE(c.option);
        QTest::mouseClick(child<QRadioButton>(c.option), Qt::LeftButton);
        EXPECT_TRUE(child<QRadioButton>(c.option)->isChecked());
        EXPECT_EQ(replace->isEnabled(), c.replaceEnabled);
        EXPECT_EQ(replace->height(), TwipsToPixels(2640 + c.replaceHeight) - TwipsToPixels(2640));
        EXPECT_EQ(end->isVisible(), c.endVisible);
        const QColor expected
            = standard.color(c.replaceEnabled ? QPalette::Base : QPalette::Button);
        EXPECT_EQ(replace->palette().color(QPalette::Active, QPalette::Base), expected);
        EXPECT_EQ(replace->palette().color(QPalette::Disabled, QPalette::Base), expected);
        EXPECT_EQ(replace->toPlainText(), QStringLiteral("new words"));
        EXPECT_EQ(end->toPlainText(), QStringLiteral("</b>"));
        EXPECT_EQ(replace->placeholderText().toStdString(), c.emptyHint);
    }
    // "Ending With" shows above the box it names while Between is selected.
    auto *endLabel = child<QLabel>("Label8");
    // With Between selected, the label is on top at its own centre and no longer covered.
    EXPECT_EQ(endLabel->parentWidget()->childAt(endLabel->geometry().center()), endLabel);
}

TEST_F(WindowTest, RefusesAnEmptyMaskOrPathAndChangesNothing)
{
    TempTree tree;
    tree.write("a.txt", "hello");
    struct ValidationCase
    {
        const char *name;
        QString mask, path, message;
    };
    const QString somePath = QString::fromStdString(tree.root());
    // With both boxes empty the mask's message comes, so the mask is checked before the path.
    const ValidationCase cases[] = {
        { "no mask", "", somePath, "Please specify any mask!" },
        { "no path", "*.txt", "", "Please specify any path!" },
        { "neither", "", "", "Please specify any mask!" },
    };
    for (const ValidationCase &c : cases) {
        SCOPED_TRACE(c.name);
        typeInto(child<QComboBox>("cboFileMask"), c.mask);
        typeInto(child<QComboBox>("cboFilePath"), c.path);
        typeInto(child<QPlainTextEdit>("txtFind"), "hello");
        SeenBox seen;
        // Queued before the click, which blocks until the box is closed.
        dismissNextModalBox(seen);
        click("cmdCommandExecute");
        ASSERT_TRUE(seen.seen);
        EXPECT_EQ(seen.text, c.message);
        EXPECT_EQ(seen.title, QStringLiteral("Message!"));
        EXPECT_EQ(seen.buttons, QMessageBox::Ok);
        EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
        EXPECT_TRUE(child<QPushButton>("cmdCommandExecute")->isEnabled());
        EXPECT_FALSE(child<QPushButton>("cmdCommandStop")->isEnabled());
        // Refused input starts no run, and Execute stays the enabled button.
        EXPECT_FALSE(m_window->isRunning());
    }
    // The file that would have matched keeps its text.
    EXPECT_EQ(tree.read("a.txt"), "hello");
    EXPECT_TRUE(m_window->panelText(1).isEmpty());
}

TEST_F(WindowTest, RunTypedIntoTheBoxesRewritesListsAndSummarises)
{
    TempTree tree;
    tree.write("a.txt", "say hello, hello");
    tree.write("b.txt", "nothing here");
    tree.write("page.htm", "hello page");
    tree.write("sub/c.txt", "hello again");
    QSignalSpy finished(m_window.get(), &frmMain::runFinished);

    // The mask takes only *.txt files, so page.htm is not touched though it holds the word.
    // sub/c.txt is found because Include Subfolders starts checked.
    enterRun("*.txt", tree.root(), "hello", "bye");
    click("cmdCommandExecute");
    ASSERT_TRUE(waitForRunEnd(finished));

    EXPECT_EQ(tree.read("a.txt"), "say bye, bye");
    EXPECT_EQ(tree.read("b.txt"), "nothing here");
    EXPECT_EQ(tree.read("page.htm"), "hello page");
    EXPECT_EQ(tree.read("sub/c.txt"), "bye again");

    // The folder's own files come before its subfolder's.
    ASSERT_EQ(rows(), 2);
    const ResultRow &first = m_window->results().row(0);
    const ResultRow &second = m_window->results().row(1);
    EXPECT_EQ(first.FileName, "a.txt");
    EXPECT_EQ(first.FolderPath, tree.root());
    // A 12-byte file is listed as 1KB.
    EXPECT_EQ(first.SizeText, "1KB");
    EXPECT_FALSE(first.TypeText.empty());
    EXPECT_FALSE(first.DateText.empty());
    EXPECT_EQ(second.FileName, "c.txt");
    EXPECT_EQ(second.FolderPath, tree.path("sub"));
    auto *list = child<QTableView>("lstLog");
    EXPECT_EQ(list->model()->index(1, 0).data().toString(), QStringLiteral("c.txt"));

    // The mask matched 3 files (a, b and sub/c) and 2 were changed; panel 2 holds that same count
    // of 2.
    EXPECT_EQ(m_window->panelText(1), QStringLiteral("Replaced 2 files in 3 files"));
    EXPECT_EQ(m_window->panelText(2), QStringLiteral("2"));
    EXPECT_TRUE(child<QPushButton>("cmdCommandExecute")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("cmdCommandStop")->isEnabled());

    // Just Find lists without writing; the replace box's text is not used.
    QTest::mouseClick(child<QRadioButton>("optAction6"), Qt::LeftButton);
    // Searching for "bye" finds the two files the first run wrote.
    typeInto(child<QPlainTextEdit>("txtFind"), "bye");
    finished.clear();
    click("cmdCommandExecute");
    ASSERT_TRUE(waitForRunEnd(finished));
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(m_window->panelText(1), QStringLiteral("Found 2 files in 3 files"));
    // Just Find wrote nothing, so a.txt keeps the first run's text.
    EXPECT_EQ(tree.read("a.txt"), "say bye, bye");
}

// The Options menu, between Edit and Help, decides what a run leaves alone; status panel 3
// counts what was skipped, its tooltip says why and which option includes it.
TEST_F(WindowTest, OptionsMenuSaysWhatARunLeavesAloneAndPanel3CountsIt)
{
    const QList<QAction *> menus = m_window->menuBar()->actions();
    // File, Edit, Options and Help.
    ASSERT_EQ(menus.size(), 4);
    EXPECT_EQ(menus[2]->text(), QStringLiteral("&Options"));
    EXPECT_EQ(menus[3]->text(), QStringLiteral("&Help"));
    const std::pair<const char *, const char *> items[] = {
        { "mnuIncludeBinary", "Include &Binary Files" },
        { "mnuIncludeIgnored", "Include &Ignored Files" },
        { "mnuEditHardLinks", "Edit &Every Name of a Hard Link" },
    };
    for (const auto &[name, text] : items) {
        auto *item = child<QAction>(name);
        EXPECT_EQ(item->text(), QLatin1String(text));
        EXPECT_TRUE(item->isCheckable());
        // Every option starts off.
        EXPECT_FALSE(item->isChecked()) << name;
    }

    TempTree tree;
    TempTree outside;
    tree.write("a.txt", "hello");
    // A NUL byte makes bin.txt count as a binary file.
    tree.write("bin.txt", std::string("hello\0", 6));
    // A file inside a .git folder counts as inside a version-control folder.
    tree.write(".git/x.txt", "hello");
    outside.write("shared.txt", "hello");
    // s.txt and outside/shared.txt are two names of one file.
    ASSERT_EQ(::link(outside.path("shared.txt").c_str(), tree.path("s.txt").c_str()), 0);
    QSignalSpy finished(m_window.get(), &frmMain::runFinished);
    enterRun("*.txt", tree.root(), "hello", "bye");
    click("cmdCommandExecute");
    ASSERT_TRUE(waitForRunEnd(finished));
    EXPECT_EQ(tree.read("a.txt"), "bye");
    EXPECT_EQ(tree.read("s.txt"), "bye");
    // With hard-link editing off, s.txt gets the new text but the outside name keeps "hello", so
    // after the run the two names no longer share their content.
    EXPECT_EQ(outside.read("shared.txt"), "hello") << "the other name keeps its text";
    EXPECT_EQ(tree.read("bin.txt"), std::string("hello\0", 6));
    EXPECT_EQ(tree.read(".git/x.txt"), "hello");
    // "in 2 files" means a.txt and s.txt. The binary file and the .git folder are left out of the
    // count, and panel 3 counts these 2.
    EXPECT_EQ(m_window->panelText(1), QStringLiteral("Replaced 2 files in 2 files"));
    EXPECT_EQ(m_window->panelText(3), QStringLiteral("2"));
    auto *panel3 = child<QLabel>("StatusBar1Panel3");
    EXPECT_EQ(panel3->toolTip(),
              QStringLiteral("Left alone: 1 binary file (Options > Include Binary Files), 1 "
                             "version-control folder (Options > Include Ignored Files)"));

    // Every option on: the same files edited as before these options existed.
    for (const auto &[name, text] : items)
        child<QAction>(name)->trigger();
    // The loop above toggled all three options on. A new pair of linked names holds the "bye" that
    // the run after next replaces.
    outside.write("again.txt", "bye");
    ASSERT_EQ(::link(outside.path("again.txt").c_str(), tree.path("t.txt").c_str()), 0);
    typeInto(child<QPlainTextEdit>("txtFind"), "hello");
    finished.clear();
    click("cmdCommandExecute");
    ASSERT_TRUE(waitForRunEnd(finished));
    // The binary file is now edited: "hello" becomes "bye" and the NUL after it stays, so 6 bytes
    // become 4.
    EXPECT_EQ(tree.read("bin.txt"), std::string("bye\0", 4));
    EXPECT_EQ(tree.read(".git/x.txt"), "bye");
    // Nothing was left alone, so panel 3 and its tooltip are empty.
    EXPECT_TRUE(m_window->panelText(3).isEmpty());
    EXPECT_TRUE(panel3->toolTip().isEmpty());
    typeInto(child<QPlainTextEdit>("txtFind"), "bye");
    typeInto(child<QPlainTextEdit>("txtReplace"), "ciao");
    finished.clear();
    click("cmdCommandExecute");
    ASSERT_TRUE(waitForRunEnd(finished));
    // With hard-link editing on, the name outside the searched folder sees the change too.
    EXPECT_EQ(outside.read("again.txt"), "ciao") << "every name edited in place";
    for (const auto &[name, text] : items)
        EXPECT_TRUE(child<QAction>(name)->isChecked()) << "kept for the window's life";
}

// The find text must match byte for byte, so a no-break space matches only itself. A typed Enter
// matches a line feed, or any line-break style while that option is on.
TEST_F(WindowTest, TypedTextIsSearchedExactlyAsTyped)
{
    TempTree tree;
    // One file for each spelling of the first line's gap and break: a UTF-8 no-break space with
    // LF, a plain space with LF, and a no-break space with CRLF.
    tree.write("nbsp.txt", "one\xc2\xa0two\nthree");
    tree.write("space.txt", "one two\nthree");
    tree.write("crlf.txt", "one\xc2\xa0two\r\nthree");
    QSignalSpy finished(m_window.get(), &frmMain::runFinished);
    QTest::mouseClick(child<QRadioButton>("optAction6"), Qt::LeftButton);
    // The find text holds U+00A0 itself, not a space.
    enterRun("*.txt", tree.root(), QStringLiteral("one\u00a0two"), QString());
    // Enter in the box is a line feed, as in the files of this system; with line breaks
    // exact it matches only a line feed.
    QTest::keyClick(child<QPlainTextEdit>("txtFind"), Qt::Key_Return);
    QTest::keyClicks(child<QPlainTextEdit>("txtFind"), QStringLiteral("three"));
    auto *anyBreak = child<QAction>("mnuLineBreaksAny");
    // The option starts checked, so one trigger turns it off.
    anyBreak->trigger();
    ASSERT_FALSE(anyBreak->isChecked());
    click("cmdCommandExecute");
    ASSERT_TRUE(waitForRunEnd(finished));
    ASSERT_EQ(rows(), 1);
    // Only nbsp.txt matches: space.txt has a plain space and crlf.txt a CRLF.
    EXPECT_EQ(m_window->results().row(0).FileName, "nbsp.txt");
    // As the window starts, a typed line break also matches the CRLF file's; the no-break
    // space still matches only itself.
    anyBreak->trigger();
    finished.clear();
    click("cmdCommandExecute");
    ASSERT_TRUE(waitForRunEnd(finished));
    // With any break style on, the CRLF file matches too; space.txt still does not.
    ASSERT_EQ(rows(), 2);
    QStringList names { QString::fromStdString(m_window->results().row(0).FileName),
                        QString::fromStdString(m_window->results().row(1).FileName) };
    // The order of results is not assumed, so the names are sorted before comparing.
    names.sort();
    EXPECT_EQ(names, (QStringList { "crlf.txt", "nbsp.txt" }));
}

// Stop lets the file in hand finish and ends the walk after it.
TEST_F(WindowTest, StopEndsTheRunAfterTheFileInHand)
{
    GatedFacts &gate = useGatedWindow();
    TempTree tree;
    for (int i = 0; i < 20; ++i)
        tree.write("f" + std::to_string(i) + ".txt", "x");
    QSignalSpy finished(m_window.get(), &frmMain::runFinished);
    enterRun("*.txt", tree.root(), "x", "y");

    // Two permits: the first two files are listed, and the third is written and then held in
    // typeDescription.
    gate.permit(2);
    click("cmdCommandExecute");
    // The third file is written and waits to be listed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.calls() == 3; }, kRunTimeoutMs));
    // Rows come from the walk through the event loop, so waiting on the count lets them in.
    EXPECT_TRUE(QTest::qWaitFor([&] { return rows() == 2; }, kRunTimeoutMs));
    click("cmdCommandStop");
    // Stop greys out at once.
    EXPECT_FALSE(child<QPushButton>("cmdCommandStop")->isEnabled());
    // Execute waits for the walk to return, so no second walk can start beside it.
    EXPECT_FALSE(child<QPushButton>("cmdCommandExecute")->isEnabled());
    // Opening the gate lets the held file be listed and the walk see the stop.
    gate.open();
    ASSERT_TRUE(waitForRunEnd(finished));
    EXPECT_TRUE(child<QPushButton>("cmdCommandExecute")->isEnabled());

    int changed = 0;
    for (int i = 0; i < 20; ++i)
        changed += tree.read("f" + std::to_string(i) + ".txt") == "y";
    // 3 changed: the two listed and the one in hand when Stop came. The other 17 keep "x".
    EXPECT_EQ(changed, 3);
    EXPECT_EQ(rows(), 3);
    // Panel 2 counts the same 3.
    EXPECT_EQ(m_window->panelText(2), QStringLiteral("3"));
}

// Clear during a run empties the list and panels, while rows of later files still arrive.
TEST_F(WindowTest, ClearDuringARunEmptiesListAndPanelsAndLaterRowsStillArrive)
{
    GatedFacts &gate = useGatedWindow();
    TempTree tree;
    for (int i = 0; i < 10; ++i)
        tree.write("f" + std::to_string(i) + ".txt", "x");
    QSignalSpy finished(m_window.get(), &frmMain::runFinished);
    enterRun("*.txt", tree.root(), "x", "y");

    gate.permit(2);
    click("cmdCommandExecute");
    // Two files listed and the third held.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.calls() == 3 && rows() == 2; }, kRunTimeoutMs));
    // Panel 1 already shows a running summary before the third file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_window->panelText(1).isEmpty(); }, kRunTimeoutMs));
    // Let the third file be listed while the window handles no events, so its row and panel
    // texts are still on their way when Clear is clicked.
    gate.permit(1);
    // sleep_for, unlike qWait, handles no events, so the third file's row and panel texts stay
    // queued when Clear is clicked. calls() reaching 4 means the third file got its description
    // and the fourth is held.
    for (int waited = 0; gate.calls() < 4 && waited < kRunTimeoutMs; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(gate.calls(), 4);
    // click() acts at once without a mouse event, so nothing queued is delivered first.
    child<QPushButton>("cmdCommandClear")->click();
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(m_window->panelText(1).isEmpty());
    EXPECT_TRUE(m_window->panelText(2).isEmpty());
    // What was reported before the click does not come back with the next update.
    QTest::qWait(250);
    // By now 250 ms of event handling has delivered what was queued, and none of it may come back.
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(m_window->panelText(1).isEmpty());

    gate.open();
    ASSERT_TRUE(waitForRunEnd(finished));
    // 7 rows: the 10 files less the 3 reported before Clear. The panels still give the whole run's
    // totals, 10 of 10.
    EXPECT_EQ(rows(), 7);
    EXPECT_EQ(m_window->panelText(1), QStringLiteral("Replaced 10 files in 10 files"));
    EXPECT_EQ(m_window->panelText(2), QStringLiteral("10"));
}

TEST_F(WindowTest, ClosingDuringARunStopsItAndWaitsForTheFileInHand)
{
    GatedFacts &gate = useGatedWindow();
    TempTree tree;
    for (int i = 0; i < 10; ++i)
        tree.write("f" + std::to_string(i) + ".txt", "x");
    enterRun("*.txt", tree.root(), "x", "y");

    // One permit: the first file passes and the second is held, so calls() reaches 2.
    gate.permit(1);
    click("cmdCommandExecute");
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.calls() == 2; }, kRunTimeoutMs));
    // The file in hand is let go only after the close has begun waiting for it.
    std::thread release([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        gate.open();
    });
    // The checks right after this, made with no event handling in between, require that the close
    // has already waited for the walk to end.
    child<QAction>("mnuExit")->trigger();
    // Joined only after the trigger has returned, by which point the release thread has opened the
    // gate.
    release.join();
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_FALSE(m_window->isRunning());
    int changed = 0;
    for (int i = 0; i < 10; ++i)
        changed += tree.read("f" + std::to_string(i) + ".txt") == "y";
    // 2 changed: the one permitted and the one in hand when Exit came; no other file was started.
    EXPECT_EQ(changed, 2);
}

// A run on a missing folder gives one failure and one box.
TEST_F(WindowTest, FailuresAreReportedOnceWithTheirDetails)
{
    TempTree tree;
    const fs::path missing = tree.path("no such folder");
    QSignalSpy finished(m_window.get(), &frmMain::runFinished);
    // The path names no folder, so the walk fails at its start.
    enterRun("*.txt", missing, "x", "y");
    click("cmdCommandExecute");
    ASSERT_TRUE(waitForRunEnd(finished));

    // Found by object name. There must be exactly one such box, so the failure is reported once.
    const QList<QMessageBox *> boxes = m_window->findChildren<QMessageBox *>("runFailures");
    ASSERT_EQ(boxes.size(), 1);
    QMessageBox *box = boxes.front();
    EXPECT_TRUE(box->isVisible());
    // One failure says itself: the path and the reason are the message.
    const QString path = QString::fromStdString(missing.string());
    // With one failure the main text is that failure: the path, a colon and the system's text for
    // ENOENT.
    EXPECT_EQ(box->text(), path + QStringLiteral(": ") + QString::fromUtf8(std::strerror(ENOENT)));
    // Plain text, so a path is shown as it is and never read as markup.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->informativeText(), QStringLiteral("1 file or folder could not be handled."));
    // The details hold the path too.
    EXPECT_TRUE(box->detailedText().contains(path));
    box->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(child<QPushButton>("cmdCommandExecute")->isEnabled());
}

// With many failures the box names the first few and counts the rest.
TEST_F(WindowTest, ManyFailuresNameTheFirstFewAndCountTheRest)
{
    struct Case
    {
        int files;
        int lines; // in the main text
        QString last; // its last line
    };
    // 3 files give 3 lines, each naming one file. 5 files give 3 named lines plus "and 2 more", so
    // 4 lines.
    const Case cases[] = {
        { 3, 3, QString() },
        { 5, 4, QStringLiteral("and 2 more") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.files);
        TempTree tree;
        // Names that begin with "<b>". As plain text, each line must start with root + "/<b>"
        // literally.
        for (int i = 0; i < c.files; ++i)
            tree.write("<b>" + std::to_string(i) + ".txt", "x");
        QSignalSpy finished(m_window.get(), &frmMain::runFinished);
        enterRun("*.txt", tree.root(), "x", "y");
        {
            // Every file fails to open, as on a failing disk.
            platform::FailDevice device(platform::FaultOp::OpenRead, 1, EIO, true);
            click("cmdCommandExecute");
            ASSERT_TRUE(waitForRunEnd(finished));
        }
        // The device fault ended with its block, before the box is looked at.
        QMessageBox *box = m_window->findChild<QMessageBox *>("runFailures");
        ASSERT_NE(box, nullptr);
        const QStringList lines = box->text().split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), c.lines) << box->text().toStdString();
        // Only the first three lines name files, and each ends in the system's text for EIO.
        for (int i = 0; i < std::min(c.files, 3); ++i) {
            EXPECT_TRUE(lines[i].startsWith(QString::fromStdString(tree.root()) + "/<b>"))
                << lines[i].toStdString();
            EXPECT_TRUE(lines[i].endsWith(QString::fromUtf8(std::strerror(EIO))));
        }
        if (!c.last.isEmpty()) {
            EXPECT_EQ(lines.back(), c.last);
        }
        EXPECT_EQ(box->informativeText(),
                  QStringLiteral("%1 files or folders could not be handled.").arg(c.files));
        // The details have one line per failure, each ended by a line feed.
        EXPECT_EQ(box->detailedText().count(QLatin1Char('\n')), c.files);
        box->button(QMessageBox::Ok)->click();
        // Lets the box go before the next case looks for "runFailures" again.
        QApplication::processEvents();
    }
}

TEST_F(WindowTest, ResultRowsOpenTheirFilesAndCopyTheirPaths)
{
    QStringList opened;
    // Replaces the desktop opener for this window.
    m_window->setDocumentOpener(std::make_unique<RecordingOpener>(&opened));
    TempTree tree;
    tree.write("a.txt", "find me");
    tree.write("sub/b.txt", "find me");
    QSignalSpy finished(m_window.get(), &frmMain::runFinished);
    QTest::mouseClick(child<QRadioButton>("optAction6"), Qt::LeftButton);
    enterRun("*.txt", tree.root(), "find", QString());
    click("cmdCommandExecute");
    ASSERT_TRUE(waitForRunEnd(finished));
    ASSERT_EQ(rows(), 2);
    const QString root = QString::fromStdString(tree.root());
    const QString a = root + "/a.txt";
    const QString b = root + "/sub/b.txt";

    auto *list = child<QTableView>("lstLog");
    // The centre of a row's first cell, in viewport coordinates.
    const auto rowCentre
        = [list](int row) { return list->visualRect(list->model()->index(row, 0)).center(); };
    // Double-click and Enter open the row's file.
    doubleClick(list->viewport(), rowCentre(1));
    EXPECT_EQ(opened, QStringList { b });
    list->setFocus();
    // Enter opens the current row, here row 0, which is a.txt.
    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(opened, (QStringList { b, a }));

    // The context menu acts on the row clicked, which it selects.
    const auto contextMenuOn = [&](QPoint at) -> QMenu * {
        // Sent straight to the viewport, as a right-click would arrive, with the point in both
        // viewport and global coordinates.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &event);
        // Menus closed before are deleted later; the one just opened is the visible one.
        for (QMenu *menu : m_window->findChildren<QMenu *>("mnuResults")) {
            if (menu->isVisible())
                return menu;
        }
        return nullptr;
    };
    const auto trigger = [](QMenu *menu, const char *name) {
        for (QAction *action : menu->actions()) {
            if (action->objectName() == QLatin1String(name)) {
                action->trigger();
                return true;
            }
        }
        return false;
    };
    QMenu *menu = contextMenuOn(rowCentre(1));
    ASSERT_NE(menu, nullptr);
    QStringList names;
    for (const QAction *action : menu->actions())
        names.append(action->isSeparator() ? QStringLiteral("-") : action->objectName());
    // Open, Open Folder, a separator, then Copy Path and Show Changes.
    EXPECT_EQ(names,
              (QStringList { "mnuOpen", "mnuOpenFolder", "-", "mnuCopyPath", "mnuShowChanges" }));
    // Right-clicking an unselected row selects it alone.
    EXPECT_EQ(list->selectionModel()->selectedRows().size(), 1);
    EXPECT_TRUE(list->selectionModel()->isRowSelected(1, {}));
    EXPECT_TRUE(trigger(menu, "mnuOpenFolder"));
    // Open Folder opens the folder that holds the row's file, root + "/sub".
    EXPECT_EQ(opened.back(), root + "/sub");
    menu->close();
    // Events are handled before the next menu opens, so the closed one is no longer visible.
    QApplication::processEvents();
    menu = contextMenuOn(rowCentre(1));
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(trigger(menu, "mnuOpen"));
    EXPECT_EQ(opened.back(), b);
    menu->close();
    // 4 opened: b by double-click, a by Enter, the folder, then b by Open.
    EXPECT_EQ(opened.size(), 4);

    // Copy Path: every selected row, in list order, one full path a line; Ctrl+C does the same.
    list->selectAll();
    // Everything was selected before the right-click; a click on a row already selected keeps the
    // rest selected. The clipboard is cleared so the text checked below comes from this copy.
    QGuiApplication::clipboard()->clear();
    menu = contextMenuOn(rowCentre(1));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(list->selectionModel()->selectedRows().size(), 2) << "a selected row keeps the rest";
    EXPECT_TRUE(trigger(menu, "mnuCopyPath"));
    // Paths come in list order, each ended by a line feed, the last one too.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), a + "\n" + b + "\n");
    menu->close();
    list->selectRow(1);
    // Ctrl+C copies the selection in the same form, here only b.
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), b + "\n");

    // Below the last row there is nothing to act on.
    QApplication::processEvents();
    // A point 2 px above the viewport's bottom lies below both rows, so no menu opens and nothing
    // is opened.
    EXPECT_EQ(contextMenuOn(QPoint(5, list->viewport()->height() - 2)), nullptr);
    EXPECT_EQ(opened.size(), 4);
}

TEST_F(WindowTest, ARowWhoseNameIsNotTextIsNeverOpenedAsAnotherPath)
{
    QStringList opened;
    m_window->setDocumentOpener(std::make_unique<RecordingOpener>(&opened));
    TempTree tree;
    // A name with a 0xff byte, which is not valid UTF-8.
    tree.write("bad\xff.txt", "find me");
    QSignalSpy finished(m_window.get(), &frmMain::runFinished);
    QTest::mouseClick(child<QRadioButton>("optAction6"), Qt::LeftButton);
    enterRun("*.txt", tree.root(), "find", QString());
    click("cmdCommandExecute");
    ASSERT_TRUE(waitForRunEnd(finished));
    ASSERT_EQ(rows(), 1);
    auto *list = child<QTableView>("lstLog");
    SeenBox seen;
    dismissNextModalBox(seen);
    // The double-click shows a message box instead, and the opener gets no path.
    doubleClick(list->viewport(), list->visualRect(list->model()->index(0, 0)).center());
    EXPECT_TRUE(seen.seen);
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(WindowTest, LineBreaksAndTrailingBlanksCarryMarks)
{
    auto *box = child<QPlainTextEdit>("txtReplace");
    // Whether anything is painted on the first line over the characters from..to, or, when
    // they are the same, just after the text position from, where a line break's mark goes.
    const auto inkBetween = [box](int from, int to) {
        QTextCursor cursor(box->document());
        cursor.setPosition(from);
        const QRect start = box->cursorRect(cursor);
        cursor.setPosition(to);
        const int end = box->cursorRect(cursor).left();
        const int left = from == to ? start.left() + 2 : start.left() + 1;
        const int right = from == to
            ? start.left() + box->fontMetrics().horizontalAdvance(QChar(0xB6))
            : end - 1;
        // grab() paints the viewport anew, so the picture shows the marks as they are drawn now.
        const QImage image = box->viewport()->grab().toImage();
        const QRgb background = box->palette().color(QPalette::Base).rgb();
        for (int y = start.top() + 1; y < start.bottom(); ++y) {
            for (int x = left; x <= right; ++x) {
                if (image.pixel(x, y) != background)
                    return true;
            }
        }
        return false;
    };
    struct Case
    {
        const char *name;
        QString typed;
        int from, to;
        bool marked;
    };
    // from and to are character positions on the first line. The blank of "2026 " is at 4..5,
    // while the blank of "20 26" at 2..3 is inside the text and stays unmarked.
    const Case cases[] = {
        { "no line break", "2026", 4, 4, false },
        { "a typed Enter", "2026\n", 4, 4, true },
        { "a blank at the end", "2026 ", 4, 5, true },
        { "a tab at the end", "2026\t", 4, 5, true },
        { "a no-break space at the end", QStringLiteral("2026\u00a0"), 4, 5, true },
        { "a blank inside the text", "20 26", 2, 3, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied first, then each character is entered the way a user would make it.
        typeInto(box, QString());
        for (const QChar ch : c.typed) {
            if (ch == QLatin1Char('\n'))
                QTest::keyClick(box, Qt::Key_Return);
            else if (ch == QLatin1Char('\t'))
                box->insertPlainText(QStringLiteral("\t")); // Tab itself moves the focus on
            else
                QTest::keyClicks(box, QString(ch));
        }
        // No blinking cursor in the picture.
        box->clearFocus();
        // The marks are painted, never typed.
        EXPECT_EQ(box->document()->toRawText().replace(QChar::ParagraphSeparator, u'\n'), c.typed);
        EXPECT_EQ(inkBetween(c.from, c.to), c.marked);
    }

    // What the run gets is what was typed: the Enter, and nothing of its mark.
    TempTree tree;
    tree.write("a.txt", "(c) 2025 Example");
    QSignalSpy finished(m_window.get(), &frmMain::runFinished);
    enterRun("*.txt", tree.root(), "2025", "2026");
    // Enter at the end of the replace box makes the replacement "2026\n", which the file then
    // holds in place of "2025".
    QTest::keyClick(box, Qt::Key_Return);
    click("cmdCommandExecute");
    ASSERT_TRUE(waitForRunEnd(finished));
    EXPECT_EQ(tree.read("a.txt"), "(c) 2026\n Example");
}

TEST_F(WindowTest, StatusBarIsAsDesignedAndItsLastPanelShowsWhole)
{
    QStatusBar *bar = m_window->statusBar();
    // The bar keeps its designed height in twips at every width below.
    EXPECT_EQ(bar->height(), TwipsToPixels(kStatusBarDesignHeight));
    auto *panel4 = child<QLabel>("StatusBar1Panel4");
    const auto *grip = bar->findChild<QSizeGrip *>();
    // 702 is the narrowest width tried.
    for (int width : { 702, 900, 1200 }) {
        SCOPED_TRACE(width);
        m_window->resize(width, m_window->height());
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar->width() == width; }, 2000));
        EXPECT_EQ(bar->height(), TwipsToPixels(kStatusBarDesignHeight));
        // Panel 4's rectangle in the bar's coordinates.
        const QRect panel(panel4->mapTo(bar, QPoint(0, 0)), panel4->size());
        EXPECT_GT(panel.width(), 0);
        EXPECT_LE(panel.bottom(), bar->height() - 1);
        // With a visible size grip the panel must end left of it; otherwise it must end inside the
        // bar.
        if (grip && grip->isVisible())
            EXPECT_LT(panel.right(), grip->geometry().left());
        else
            EXPECT_LT(panel.right(), bar->width());
    }
}

TEST_F(WindowTest, BrowseAndAboutOpenFromTheWindow)
{
    class FixedPicker final : public platform::FolderPicker
    {
    public:
        platform::FolderPick pickFolder(QWidget *owner) override
        {
            owner_ = owner;
            return { platform::FolderPick::Outcome::Picked, QStringLiteral("/srv/www") };
        }
        QWidget *owner_ = nullptr;
    };
    auto picker = std::make_unique<FixedPicker>();
    FixedPicker *seen = picker.get();
    m_window->setFolderPicker(std::move(picker));
    click("cmdFileBrowse");
    // The window now owns the picker and passes itself as the owner of the dialog.
    EXPECT_EQ(seen->owner_, m_window.get());
    auto *path = child<QComboBox>("cboFilePath");
    EXPECT_EQ(path->currentText(), QStringLiteral("/srv/www"));
    // The pick becomes the box's text and its only item.
    ASSERT_EQ(path->count(), 1);

    QString aboutTitle;
    // The About box is modal. The queued timer runs inside its loop, records its title and closes
    // it.
    QTimer::singleShot(0, [&aboutTitle] {
        if (QWidget *dialog = QApplication::activeModalWidget()) {
            aboutTitle = dialog->windowTitle();
            dialog->close();
        }
    });
    child<QAction>("mnuAbout")->trigger();
    EXPECT_TRUE(aboutTitle.endsWith(QStringLiteral("Orvane Replace"))) << aboutTitle.toStdString();
}

TEST_F(WindowTest, ResizingArrangesTheControls)
{
    QWidget *central = m_window->centralWidget();
    const auto expectArranged = [&] {
        // Turns the central widget's pixels into twips at 15 a pixel, then into the outer size
        // that ArrangeControls lays out. The window's stored geometry must equal what that layout
        // gives.
        const OuterSize outer
            = OuterSizeFromCentral(central->width() * 15.0f, central->height() * 15.0f);
        EXPECT_EQ(m_window->arrangedGeometry(),
                  ArrangeControls(outer.width, outer.height, m_window->arrangedGeometry()));
    };

    m_window->resize(900, m_window->height() + 150);
    ASSERT_TRUE(QTest::qWaitFor([&] { return central->width() == 900; }, 2000));
    expectArranged();
    const ArrangedGeometry wide = m_window->arrangedGeometry();
    // 900 * 15 + 120 is taken as the outer width in twips for a 900 px central widget. fraFile is
    // 150 twips narrower than that, and Browse stands 1845 twips in from the outer edge.
    EXPECT_EQ(child<QWidget>("fraFile")->width(), TwipsToPixels(900 * 15 + 120 - 150));
    // The command frame ends 2 px short of the central widget's edge, like the list.
    EXPECT_EQ(child<QWidget>("fraCommand")->geometry().right() + 1, 900 - 2);
    EXPECT_EQ(child<QPushButton>("cmdFileBrowse")->x(), TwipsToPixels(900 * 15 + 120 - 1845));
    auto *list = child<QTableView>("lstLog");
    EXPECT_EQ(list->geometry().bottom() + 1, central->height());
    EXPECT_EQ(list->width(), 900 - 2);
    // Status panel 1 takes the outer width less 2880 twips (less the gap between panels).
    auto *panel1 = child<QLabel>("StatusBar1Panel1");
    // Panel 1 is the outer width less 2880 twips, then 2 px less for the gap between panels.
    EXPECT_EQ(panel1->width(), TwipsToPixels(900 * 15 + 120 - 2880) - 2);

    // Narrower than 4950 twips: the upper controls keep their places, list and panel follow.
    m_window->resize(300, m_window->height());
    // 300 px gives 300 * 15 + 120 = 4620 twips, less than 4950, so fraFile keeps the width it had
    // at 900 px.
    ASSERT_TRUE(QTest::qWaitFor([&] { return central->width() == 300; }, 2000));
    expectArranged();
    EXPECT_EQ(m_window->arrangedGeometry().fraFileWidth, wide.fraFileWidth);
    EXPECT_EQ(child<QWidget>("fraFile")->width(), TwipsToPixels(wide.fraFileWidth));
    EXPECT_EQ(list->width(), 300 - 2);
    EXPECT_EQ(panel1->width(), TwipsToPixels(300 * 15 + 120 - 2880) - 2);
}

// Opens the results list's context menu on a row and triggers one of its entries.
static bool triggerRowMenu(frmMain &window, int row, const char *name)
{
    // The same steps as contextMenuOn in the row test: right-click the row's first cell, then find
    // the visible results menu.
    auto *list = window.findChild<QTableView *>(QStringLiteral("lstLog"));
    const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &event);
    // Menus closed earlier may still exist until deleted, so only a visible one is used.
    for (QMenu *menu : window.findChildren<QMenu *>(QStringLiteral("mnuResults"))) {
        if (!menu->isVisible())
            continue;
        for (QAction *action : menu->actions()) {
            if (action->objectName() == QLatin1String(name)) {
                action->trigger();
                // Closed after triggering, so the next call finds only its own menu visible.
                menu->close();
                return true;
            }
        }
    }
    return false;
}

// What a Show Changes dialog shows until its lines arrive.
static const QString kReading = QStringLiteral("Reading...");

// The Show Changes dialog now open: its text once its lines have arrived, and it is closed.
static QString takeChangesText(frmMain &window)
{
    QString text;
    for (ChangesDialog *dialog : window.findChildren<ChangesDialog *>()) {
        if (dialog->isVisible()) {
            // Waits for each visible dialog to leave "Reading...", takes its text and closes it;
            // handling events afterwards lets the closes take effect.
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return dialog->shownText() != kReading; }, kRunTimeoutMs));
            text = dialog->shownText();
            dialog->close();
        }
    }
    QApplication::processEvents();
    return text;
}

// Options > Encoding of Non-UTF-8 Files and Line Breaks Match Any Style: each file matched in
// its own encoding and line breaks, and the list and Show Changes say which encoding it was.
TEST_F(WindowTest, EachFileInItsOwnEncodingAndLineBreaks)
{
    using namespace std::string_literals;
    auto *encodingMenu = child<QMenu>("mnuEncoding");
    ASSERT_NE(encodingMenu, nullptr);
    EXPECT_EQ(encodingMenu->title(), QStringLiteral("E&ncoding of Non-UTF-8 Files"));
    const QList<QAction *> choices = encodingMenu->actions();
    // At least 13 choices; only the first, None, is checked by its text.
    ASSERT_GE(choices.size(), 13);
    EXPECT_EQ(choices[0]->text(), QStringLiteral("None: &Bytes as They Are"));
    EXPECT_TRUE(choices[0]->isChecked()) << "the C locale has no legacy encoding";
    auto *anyBreak = child<QAction>("mnuLineBreaksAny");
    EXPECT_EQ(anyBreak->text(), QStringLiteral("&Line Breaks Match Any Style"));
    EXPECT_TRUE(anyBreak->isChecked());

    TempTree tree;
    // 表, ソ and 能 end in 0x5C in Shift_JIS, each followed by a real backslash.
    tree.write("sj.txt", "\x95\x5c\\\x83\x5c\\\x94\x5c\\\r\n"s);
    tree.write("u16.txt", "\xff\xfeh\0e\0l\0l\0o\0 \0w\0o\0r\0l\0d\0\r\0\n\0"s);
    tree.write("crlf.txt", "<p>one\r\ntwo</p>\r\n");
    QSignalSpy finished(m_window.get(), &frmMain::runFinished);

    // What broke: replacing \ with / changed 6 bytes where the user sees 3 backslashes.
    child<QAction>("mnuEncoding_Shift_JIS")->trigger();
    // Choosing Shift_JIS unchecks None, so the choices act as one group.
    EXPECT_FALSE(choices[0]->isChecked());
    // A lone backslash in the find box.
    enterRun("*.txt", tree.root(), "\\", "/");
    click("cmdCommandExecute");
    ASSERT_TRUE(waitForRunEnd(finished));
    // Only the three real backslashes became slashes; the 0x5C second byte of each character
    // stayed.
    EXPECT_EQ(tree.read("sj.txt"), "\x95\x5c/\x83\x5c/\x94\x5c/\r\n"s);
    ASSERT_EQ(rows(), 1);
    // The Type column names the encoding the file was read in.
    EXPECT_TRUE(QString::fromStdString(m_window->results().row(0).TypeText)
                    .endsWith(QStringLiteral(" (Shift_JIS)")));
    ASSERT_TRUE(triggerRowMenu(*m_window, 0, "mnuShowChanges"));
    // Show Changes shows the file decoded, with its CR shown as the mark U+240D.
    EXPECT_EQ(takeChangesText(*m_window),
              QStringLiteral("@@ -1 +1 @@\n-表\\ソ\\能\\\u240D\n+表/ソ/能/\u240D"));

    // What broke: not even an ASCII word was found in a UTF-16 file.
    enterRun("*.txt", tree.root(), "world", "there");
    // An ASCII word is now looked for in the UTF-16LE file.
    finished.clear();
    click("cmdCommandExecute");
    ASSERT_TRUE(waitForRunEnd(finished));
    // Written back in UTF-16LE, with the byte order mark first and two bytes per character.
    EXPECT_EQ(tree.read("u16.txt"), "\xff\xfeh\0e\0l\0l\0o\0 \0t\0h\0e\0r\0e\0\r\0\n\0"s);
    ASSERT_EQ(rows(), 1);
    EXPECT_TRUE(QString::fromStdString(m_window->results().row(0).TypeText)
                    .endsWith(QStringLiteral(" (UTF-16LE)")));

    // What broke: text copied from a CRLF file and pasted into the box (where its line break
    // becomes LF) never matched that very file.
    enterRun("*.txt", tree.root(), QString(), QStringLiteral("1"));
    // The find box was left empty above; the paste below fills it.
    QApplication::clipboard()->setText(QStringLiteral("one\r\ntwo"));
    auto *find = child<QPlainTextEdit>("txtFind");
    find->setFocus();
    QTest::keyClick(find, Qt::Key_V, Qt::ControlModifier);
    // The pasted CRLF arrives in the box as a single LF.
    ASSERT_EQ(find->toPlainText(), QStringLiteral("one\ntwo"));
    // With the option off, the LF in the box must match an LF in the file, and crlf.txt has CRLF.
    anyBreak->trigger(); // off: exact bytes, as before
    finished.clear();
    click("cmdCommandExecute");
    ASSERT_TRUE(waitForRunEnd(finished));
    EXPECT_EQ(rows(), 0);
    // Back on, the typed LF also matches the file's CRLF, so "one\r\ntwo" is replaced by "1".
    anyBreak->trigger();
    finished.clear();
    click("cmdCommandExecute");
    ASSERT_TRUE(waitForRunEnd(finished));
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(tree.read("crlf.txt"), "<p>1</p>\r\n");
}

TEST_F(WindowTest, EditMenuUndoesTheLastRunAndShowChangesShowsWhatItDid)
{
    QStringList menus;
    for (const QAction *menu : m_window->menuBar()->actions())
        menus.append(menu->text());
    // Edit sits between File and Options, with D as its access key.
    EXPECT_EQ(menus, (QStringList { "&File", "E&dit", "&Options", "&Help" }))
        << "Alt+E stays Execute's";
    auto *undo = child<QAction>("mnuUndoLastRun");
    EXPECT_FALSE(undo->isEnabled()) << "nothing to undo yet";

    TempTree tree;
    const std::string crlf = "first\r\nfoo here\r\nlast\r\n";
    tree.write("crlf.txt", crlf);
    tree.write("sub/b.txt", "foo");
    tree.write("c.txt", "nothing");
    ::chmod(tree.path("crlf.txt").c_str(), 0640);
    ::chmod(tree.path("sub/b.txt").c_str(), 0604);
    // The modes set just above, 0640 and 0604, are checked again after the undo.
    QSignalSpy finished(m_window.get(), &frmMain::runFinished);
    enterRun("*.txt", tree.root(), "foo", "BAR");
    click("cmdCommandExecute");
    ASSERT_TRUE(waitForRunEnd(finished));
    ASSERT_EQ(rows(), 2);
    ASSERT_EQ(tree.read("crlf.txt"), "first\r\nBAR here\r\nlast\r\n");
    EXPECT_TRUE(undo->isEnabled());
    // The menu text counts the files the run changed.
    EXPECT_TRUE(undo->text().startsWith(QStringLiteral("&Undo Last Run (2 files, ")))
        << undo->text().toStdString();

    // Show Changes on the CRLF file: its one hunk, the CRs shown, not lost.
    const int crlfRow = m_window->results().row(0).FileName == "crlf.txt" ? 0 : 1;
    ASSERT_TRUE(triggerRowMenu(*m_window, crlfRow, "mnuShowChanges"));
    // Unchanged lines start with a blank, removed lines with "-" and added lines with "+"; each CR
    // shows as U+240D.
    EXPECT_EQ(takeChangesText(*m_window),
              QStringLiteral("@@ -1,3 +1,3 @@\n first\u240D\n-foo here\u240D\n+BAR here\u240D\n "
                             "last\u240D"));

    undo->trigger();
    // Greyed out at once while the undo runs; runFinished marks its end.
    EXPECT_FALSE(undo->isEnabled()) << "disabled while it runs";
    finished.clear();
    ASSERT_TRUE(waitForRunEnd(finished));
    // Panel 1 reports the undo the way it reports a run.
    EXPECT_EQ(m_window->panelText(1), QStringLiteral("Restored 2 files in 2 files"));
    EXPECT_EQ(m_window->panelText(2), QStringLiteral("2"));
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(tree.read("crlf.txt"), crlf);
    EXPECT_EQ(tree.read("sub/b.txt"), "foo");
    struct stat info
    {
    };
    ASSERT_EQ(::stat(tree.path("crlf.txt").c_str(), &info), 0);
    // Only the permission bits are compared: the undo restores the modes as well as the bytes.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    ASSERT_EQ(::stat(tree.path("sub/b.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    EXPECT_FALSE(undo->isEnabled()) << "nothing more to undo";
    // Back to the plain text once there is nothing to undo.
    EXPECT_EQ(undo->text(), QStringLiteral("&Undo Last Run"));

    // A restored row has no run's change left to show, and says so.
    SeenBox seen;
    dismissNextModalBox(seen);
    // After the undo the row has no run's changes, and a message box says so instead of a dialog
    // opening.
    ASSERT_TRUE(triggerRowMenu(*m_window, 0, "mnuShowChanges"));
    EXPECT_TRUE(seen.seen);
    EXPECT_TRUE(seen.text.contains(QStringLiteral("no changes of a run to show")));
}

TEST_F(WindowTest, UndoWaitsForRunsAndJustFindLeavesItAndShowsItsLines)
{
    GatedFacts &gate = useGatedWindow();
    TempTree tree;
    tree.write("a.txt", "one\nfoo two foo\nthree\nfour foo\n");
    QSignalSpy finished(m_window.get(), &frmMain::runFinished);
    enterRun("*.txt", tree.root(), "foo", "foo!");
    // The only file passes, so the run finishes and leaves something to undo.
    gate.permit(1);
    click("cmdCommandExecute");
    ASSERT_TRUE(waitForRunEnd(finished));
    auto *undo = child<QAction>("mnuUndoLastRun");
    ASSERT_TRUE(undo->isEnabled());

    // Just Find: disabled while it runs, and what it held is still there after.
    QTest::mouseClick(child<QRadioButton>("optAction6"), Qt::LeftButton);
    typeInto(child<QPlainTextEdit>("txtFind"), QStringLiteral("foo!"));
    finished.clear();
    click("cmdCommandExecute");
    // The second call is held, so Just Find is still running while Undo is checked.
    QTRY_COMPARE_WITH_TIMEOUT(gate.calls(), 2, kRunTimeoutMs);
    EXPECT_FALSE(undo->isEnabled());
    gate.permit(1);
    ASSERT_TRUE(waitForRunEnd(finished));
    // Just Find changed nothing, so Undo still covers the replace run.
    EXPECT_TRUE(undo->isEnabled());

    // Its Show Changes: the lines holding the find text, numbered.
    ASSERT_EQ(rows(), 1);
    ASSERT_TRUE(triggerRowMenu(*m_window, 0, "mnuShowChanges"));
    // Just Find's view: each line holding the find text, with its line number.
    EXPECT_EQ(takeChangesText(*m_window), QStringLiteral("2: foo! two foo!\n4: four foo!"));

    // Opened before the undo, so any later listing passes without permits.
    gate.open();
    finished.clear();
    undo->trigger();
    ASSERT_TRUE(waitForRunEnd(finished));
    // The file is back to its text from before the replace run.
    EXPECT_EQ(tree.read("a.txt"), "one\nfoo two foo\nthree\nfour foo\n");
}

// Broke: with one worker for runs and readings, Show Changes opened while a run went on
// stayed "Reading..." until the whole run was over. A listed file's lines show at once.
TEST_F(WindowTest, ShowChangesDuringARunFillsAtOnce)
{
    GatedFacts &gate = useGatedWindow();
    TempTree tree;
    tree.write("a.txt", "one\nfoo\n");
    tree.write("b.txt", "two\nfoo\n");
    QSignalSpy finished(m_window.get(), &frmMain::runFinished);
    QTest::mouseClick(child<QRadioButton>("optAction6"), Qt::LeftButton);
    enterRun("*.txt", tree.root(), "foo", "");
    gate.permit(1);
    click("cmdCommandExecute");
    // The first file is listed; the run waits at the second.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.calls() == 2 && rows() == 1; }, kRunTimeoutMs));
    // The first file is listed and the second held, so the run is still going when the dialog
    // opens.
    ASSERT_TRUE(m_window->isRunning());
    ASSERT_TRUE(triggerRowMenu(*m_window, 0, "mnuShowChanges"));
    // The dialog fills while the run is still held.
    EXPECT_EQ(takeChangesText(*m_window), QStringLiteral("2: foo"));
    EXPECT_TRUE(m_window->isRunning());
    gate.open();
    ASSERT_TRUE(waitForRunEnd(finished));
    EXPECT_EQ(rows(), 2);
}

TEST_F(WindowTest, UndoAfterStopPutsBackExactlyWhatWasWritten)
{
    GatedFacts &gate = useGatedWindow();
    TempTree tree;
    for (int i = 0; i < 20; ++i)
        tree.write("f" + std::to_string(i) + ".txt", "x");
    QSignalSpy finished(m_window.get(), &frmMain::runFinished);
    enterRun("*.txt", tree.root(), "x", "y");
    gate.permit(2);
    click("cmdCommandExecute");
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.calls() == 3; }, kRunTimeoutMs));
    // Stop comes after the third file is written and held.
    click("cmdCommandStop");
    gate.open();
    ASSERT_TRUE(waitForRunEnd(finished));
    auto *undo = child<QAction>("mnuUndoLastRun");
    ASSERT_TRUE(undo->isEnabled());
    // 3 files: the two listed and the one in hand.
    EXPECT_TRUE(undo->text().startsWith(QStringLiteral("&Undo Last Run (3 files, ")));

    finished.clear();
    undo->trigger();
    ASSERT_TRUE(waitForRunEnd(finished));
    // Undo puts back the three written files, and the 17 never touched still hold "x".
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(tree.read("f" + std::to_string(i) + ".txt"), "x") << i;
    EXPECT_EQ(m_window->panelText(1), QStringLiteral("Restored 3 files in 3 files"));
    EXPECT_EQ(rows(), 3);
}

// A file of 64 MB with three lines far apart for a run to change.
static void writeLargeFile(const TempTree &tree)
{
    std::string text;
    const std::string filler(63, 'x');
    text.reserve(std::size_t(64) << 20);
    for (int line = 0; line < (1 << 20); ++line) {
        if (line == 10 || line == 500000 || line == (1 << 20) - 5)
            text += "foo " + std::to_string(line) + "\n";
        else
            text += filler + "\n";
    }
    tree.write("large.txt", text);
}

// The Show Changes dialogs now visible; closed ones may still exist until they are deleted.
static std::vector<ChangesDialog *> openChangesDialogs(frmMain &window)
{
    std::vector<ChangesDialog *> open;
    for (ChangesDialog *dialog : window.findChildren<ChangesDialog *>()) {
        if (dialog->isVisible())
            open.push_back(dialog);
    }
    return open;
}

TEST_F(WindowTest, ShowChangesOfALargeFileLeavesTheWindowResponsive)
{
    TempTree tree;
    writeLargeFile(tree);
    QSignalSpy finished(m_window.get(), &frmMain::runFinished);
    enterRun("*.txt", tree.root(), "foo", "BAR");
    click("cmdCommandExecute");
    ASSERT_TRUE(waitForRunEnd(finished));
    ASSERT_EQ(rows(), 1);

    // The dialog opens at once, and the event loop keeps turning while it fills.
    int ticks = 0;
    // A zero-interval timer fires on every turn of the event loop, so ticks grows only while
    // events are being handled.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(0);
    ASSERT_TRUE(triggerRowMenu(*m_window, 0, "mnuShowChanges"));
    const std::vector<ChangesDialog *> open = openChangesDialogs(*m_window);
    ASSERT_EQ(open.size(), 1u);
    // Right after the trigger the dialog still says "Reading...", and its lines arrive later.
    EXPECT_EQ(open[0]->shownText(), kReading) << "read on the window's thread";
    const int ticksBefore = ticks;
    ASSERT_TRUE(QTest::qWaitFor([&] { return open[0]->shownText() != kReading; }, kRunTimeoutMs));
    // The timer fired while the dialog waited, so the loop kept turning.
    EXPECT_GT(ticks, ticksBefore);

    const QString text = takeChangesText(*m_window);
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Three hunks: the changed lines are far enough apart that no two share one.
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^@@ "))).size(), 3) << text.size();
    for (const char *line : { "500000", "10", "1048571" }) {
        EXPECT_TRUE(lines.contains(QStringLiteral("-foo %1").arg(QLatin1String(line)))) << line;
        EXPECT_TRUE(lines.contains(QStringLiteral("+BAR %1").arg(QLatin1String(line)))) << line;
    }
}

TEST_F(WindowTest, ShowChangesClosedBeforeItsLinesArriveIsSafe)
{
    TempTree tree;
    writeLargeFile(tree);
    QSignalSpy finished(m_window.get(), &frmMain::runFinished);
    enterRun("*.txt", tree.root(), "foo", "BAR");
    click("cmdCommandExecute");
    ASSERT_TRUE(waitForRunEnd(finished));
    ASSERT_EQ(rows(), 1);

    // Two dialogs at once; the first closed before its lines could arrive (no event was
    // handled in between), the second still fills.
    ASSERT_TRUE(triggerRowMenu(*m_window, 0, "mnuShowChanges"));
    ASSERT_TRUE(triggerRowMenu(*m_window, 0, "mnuShowChanges"));
    const std::vector<ChangesDialog *> open = openChangesDialogs(*m_window);
    ASSERT_EQ(open.size(), 2u);
    // A QPointer turns null once its dialog is deleted, so the checks below can see whether each
    // dialog still exists.
    const QPointer<ChangesDialog> closed = open[0];
    const QPointer<ChangesDialog> kept = open[1];
    EXPECT_EQ(closed->shownText(), kReading);
    closed->close();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return kept && kept->shownText() != kReading; }, kRunTimeoutMs));
    // Closing deleted the first dialog before its lines could land in it.
    EXPECT_TRUE(closed.isNull());
    EXPECT_TRUE(kept->shownText().startsWith(QStringLiteral("@@ -8,7 +8,7 @@\n")))
        << kept->shownText().left(200).toStdString();

    // A run that begins meanwhile releases what the store held: the reader has its own.
    ASSERT_TRUE(triggerRowMenu(*m_window, 0, "mnuShowChanges"));
    ASSERT_EQ(openChangesDialogs(*m_window).size(), 2u);
    finished.clear();
    // Called directly, with no click: the same find and replace runs again.
    m_window->cmdCommandExecute_Click();
    ASSERT_TRUE(waitForRunEnd(finished));
    // The earlier run replaced every foo, so this one lists nothing.
    EXPECT_EQ(rows(), 0) << "nothing left to replace";
    // Each dialog fills with the changes of the run it was opened on.
    for (ChangesDialog *dialog : openChangesDialogs(*m_window)) {
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return dialog->shownText() != kReading; }, kRunTimeoutMs));
        // Both dialogs were opened on the earlier run, so both show its hunk though a later run
        // began.
        EXPECT_TRUE(dialog->shownText().startsWith(QStringLiteral("@@ -8,7 +8,7 @@\n")));
        dialog->close();
    }
    QApplication::processEvents();

    // The window goes while a reader still reads (Just Find's, of the whole file): it is told
    // to give up and joined; its result is dropped with the window.
    QTest::mouseClick(child<QRadioButton>("optAction6"), Qt::LeftButton);
    // Just Find for "BAR" finds the file, and its Show Changes reads the whole 64 MB file.
    typeInto(child<QPlainTextEdit>("txtFind"), QStringLiteral("BAR"));
    finished.clear();
    click("cmdCommandExecute");
    ASSERT_TRUE(waitForRunEnd(finished));
    ASSERT_EQ(rows(), 1);
    ASSERT_TRUE(triggerRowMenu(*m_window, 0, "mnuShowChanges"));
    ASSERT_EQ(openChangesDialogs(*m_window).size(), 1u);
    // Closed and destroyed while that reader still reads; the test needs only that the destruction
    // returns.
    m_window->close();
    m_window.reset();
}

// A file that cannot be read when its lines are wanted: the dialog gives way to the reason.
TEST_F(WindowTest, ShowChangesOfAFileGoneSinceTheRunSaysWhy)
{
    TempTree tree;
    tree.write("a.txt", "one foo\n");
    QSignalSpy finished(m_window.get(), &frmMain::runFinished);
    enterRun("*.txt", tree.root(), "foo", QString());
    QTest::mouseClick(child<QRadioButton>("optAction6"), Qt::LeftButton);
    click("cmdCommandExecute");
    ASSERT_TRUE(waitForRunEnd(finished));
    ASSERT_EQ(rows(), 1);
    // The file is removed after the run and before its lines are asked for.
    fs::remove(tree.path("a.txt"));

    ASSERT_TRUE(triggerRowMenu(*m_window, 0, "mnuShowChanges"));
    QMessageBox *box = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Polled by object name until the message box is up.
            box = m_window->findChild<QMessageBox *>(QStringLiteral("changesMessage"));
            return box && box->isVisible();
        },
        kRunTimeoutMs));
    EXPECT_TRUE(box->text().contains(QStringLiteral("a.txt"))) << box->text().toStdString();
    EXPECT_TRUE(box->text().contains(QString::fromUtf8(std::strerror(ENOENT))))
        << box->text().toStdString();
    // No Show Changes dialog stays open beside the message.
    EXPECT_TRUE(openChangesDialogs(*m_window).empty());
    box->button(QMessageBox::Ok)->click();
}

// The control that has the focus, by the name a user would give it: a combo box for its line
// edit.
QString focusName(const QWidget *window)
{
    // Null when nothing in the window has the focus.
    const QWidget *focus = window->focusWidget();
    if (!focus)
        return QStringLiteral("<none>");
    // An editable combo box's focus sits in its line edit, so the combo box's name is given
    // instead.
    if (qobject_cast<const QComboBox *>(focus->parentWidget()))
        focus = focus->parentWidget();
    return focus->objectName();
}

// Regression: Tab from "Text to Find" went to the "Replace With" option, so the replacement
// typed after Tab went nowhere.
TEST_F(WindowTest, TabGoesFromBoxToBoxThenToTheOptionsAndButtons)
{
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    struct Row
    {
        const char *option;
        QStringList order;
    };
    // After the boxes: the subfolder check box, then the selected option, then the buttons and the
    // list.
    const QStringList tail
        = { "chkFileSubfolder", "cmdFileBrowse", "cmdCommandExecute", "cmdCommandClear", "lstLog" };
    const Row rows[] = {
        { "optAction1", QStringList { "cboFileMask", "cboFilePath", "txtFind", "txtReplace" } },
        { "optAction4",
          QStringList { "cboFileMask", "cboFilePath", "txtFind", "txtReplace", "txtEnd" } },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.option);
        child<QRadioButton>(row.option)->setChecked(true);
        child<QComboBox>("cboFileMask")->setFocus(Qt::OtherFocusReason);
        QStringList seen { focusName(m_window.get()) };
        // At most 16 Tabs, stopping once 12 names are collected.
        for (int i = 0; i < 16 && seen.size() < 12; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            seen.append(focusName(m_window.get()));
        }
        // Of the options, Tab stops at the selected one (the arrows move between them).
        QStringList expected = row.order;
        // Expected: the option's boxes, the check box, the selected option, then the rest of tail.
        expected.append(tail.first());
        expected.append(QLatin1String(row.option));
        expected.append(tail.mid(1));
        EXPECT_EQ(seen.mid(0, expected.size()), expected)
            << seen.join(QLatin1Char(' ')).toStdString();
        // Shift+Tab from the buttons comes back to the selected option.
        child<QPushButton>("cmdFileBrowse")->setFocus(Qt::OtherFocusReason);
        // Backtab from Browse goes back to the selected option.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(focusName(m_window.get()).toStdString(), row.option);
    }
    // Typing after Tab from the find box lands in the replace box.
    child<QRadioButton>("optAction1")->setChecked(true);
    auto *find = child<QPlainTextEdit>("txtFind");
    find->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(find, Qt::Key_Tab);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("new"));
    // Tab from the find box goes to the replace box, and the typed text lands there.
    EXPECT_EQ(child<QPlainTextEdit>("txtReplace")->toPlainText(), QStringLiteral("new"));
}

// Regression: after Execute the focus landed on Clear (Execute and then Stop went grey under
// it); it now returns where it was, unless the user moved it meanwhile.
TEST_F(WindowTest, AfterARunTheFocusReturnsWhereItWas)
{
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    TempTree tree;
    tree.write("a.txt", "hello");
    QSignalSpy finished(m_window.get(), &frmMain::runFinished);
    QTest::mouseClick(child<QRadioButton>("optAction6"), Qt::LeftButton);
    enterRun("*.txt", tree.root(), "hello", QString());

    auto *execute = child<QPushButton>("cmdCommandExecute");
    // The focus is put on Execute, and Space presses it.
    execute->setFocus(Qt::TabFocusReason);
    QTest::keyClick(execute, Qt::Key_Space);
    ASSERT_TRUE(waitForRunEnd(finished));
    // After the run the focus is back on Execute.
    EXPECT_EQ(focusName(m_window.get()).toStdString(), "cmdCommandExecute");
    EXPECT_EQ(rows(), 1);

    // Started from the find box with Alt+E: the focus stays in the box.
    auto *find = child<QPlainTextEdit>("txtFind");
    find->setFocus(Qt::OtherFocusReason);
    finished.clear();
    // Alt+E, Execute's access key, pressed from inside the find box.
    QTest::keyClick(find, Qt::Key_E, Qt::AltModifier);
    ASSERT_TRUE(waitForRunEnd(finished));
    EXPECT_EQ(focusName(m_window.get()).toStdString(), "txtFind");
}

TEST_F(WindowTest, AnEmptyReplaceBoxSaysThatMatchesAreDeleted)
{
    auto *replace = child<QPlainTextEdit>("txtReplace");
    replace->clear();
    const auto looks = [&](const char *option) {
        QTest::mouseClick(child<QRadioButton>(option), Qt::LeftButton);
        // Clicks the option and takes a picture of the replace box as it then looks.
        return replace->grab().toImage();
    };
    // Before and After insert nothing when the box is empty: no words in it then.
    const QImage before = looks("optAction2");
    // Before shows no hint in the empty box, so its picture is the blank box to compare against.
    const QImage replaceWith = looks("optAction1");
    EXPECT_NE(replaceWith, before) << "no placeholder painted in the empty box";
    replace->setPlainText(QStringLiteral("x"));
    replace->clear();
    // Typing into the box and clearing it brings back the same picture.
    EXPECT_EQ(looks("optAction1"), replaceWith);
    EXPECT_EQ(replace->toPlainText(), QString()) << "the placeholder is never text";
}

// Regression: "~/newsite" was searched as "<working folder>/~/newsite".
TEST_F(WindowTest, ALeadingTildeInTheSearchPathIsTheHomeFolder)
{
    TempTree tree;
    tree.write("newsite/a.txt", "hello");
    const QByteArray oldHome = qgetenv("HOME");
    // HOME points at the tree root for this run, so "~/newsite" names the tree's newsite folder.
    qputenv("HOME", QByteArray::fromStdString(tree.root()));
    QSignalSpy finished(m_window.get(), &frmMain::runFinished);
    QTest::mouseClick(child<QRadioButton>("optAction6"), Qt::LeftButton);
    typeInto(child<QComboBox>("cboFileMask"), QStringLiteral("*.txt"));
    typeInto(child<QComboBox>("cboFilePath"), QStringLiteral("~/newsite"));
    typeInto(child<QPlainTextEdit>("txtFind"), QStringLiteral("hello"));
    click("cmdCommandExecute");
    const bool ended = waitForRunEnd(finished);
    // HOME is restored before the ASSERT, so a failed run does not leave it changed for later
    // tests.
    qputenv("HOME", oldHome);
    ASSERT_TRUE(ended);
    ASSERT_EQ(rows(), 1) << m_window->panelText(1).toStdString();
    EXPECT_EQ(m_window->results().row(0).FolderPath, tree.path("newsite"));
    // The box keeps the text as typed; only the search uses the home folder.
    EXPECT_EQ(child<QComboBox>("cboFilePath")->currentText(), QStringLiteral("~/newsite"));
}

TEST_F(WindowTest, TheMaskBoxMarksAnEntryThatCanNeverMatch)
{
    auto *mask = child<QComboBox>("cboFileMask");
    auto *warning = child<QAction>("maskWarning");
    ASSERT_TRUE(warning);
    // All four presets are valid, so nothing is marked at the start.
    EXPECT_FALSE(warning->isVisible()) << "the presets are all good";
    struct Row
    {
        const char *mask;
        QStringList said; // in the tooltip; none: no mark
    };
    // Each row gives a mask and the parts its tooltip must contain; for example "txt,html"
    // suggests "*.txt" and "*.html". An empty list means no mark.
    const Row rows[] = {
        { "*.txt;*.html", { "\"*.txt;*.html\"", "\"*.txt,*.html\"" } },
        { "*.txt ,*.html", { "\"*.txt \"", "Did you mean \"*.txt\"?" } },
        { "txt,html", { "\"txt\"", "\"*.txt\"", "\"html\"", "\"*.html\"" } },
        { "*", { "\"*.*\"" } },
        { "*.txt,*.html", {} },
        { "*.*", {} },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.mask);
        typeInto(mask, QString::fromLatin1(row.mask));
        // Marked once typing pauses; a good mask at once.
        EXPECT_FALSE(warning->isVisible());
        // For a good mask, 600 ms show that no mark appears later either; a bad one is waited for
        // up to 2 s.
        if (row.said.isEmpty())
            QTest::qWait(600); // longer than the pause the mark waits for
        else
            EXPECT_TRUE(QTest::qWaitFor([&] { return warning->isVisible(); }, 2000));
        EXPECT_EQ(warning->isVisible(), !row.said.isEmpty());
        for (const QString &part : row.said)
            EXPECT_TRUE(warning->toolTip().contains(part)) << warning->toolTip().toStdString();
        // The mask box's own tooltip carries the same text.
        EXPECT_EQ(mask->toolTip(), warning->toolTip());
    }
    // Picking a preset clears the mark.
    typeInto(mask, QStringLiteral("txt"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return warning->isVisible(); }, 2000));
    // Index 2 is the "*.txt" preset.
    mask->setCurrentIndex(2);
    EXPECT_FALSE(warning->isVisible());
}

// Texts cut at the designed column widths ("HTML do...") can still be read whole.
TEST_F(WindowTest, ResultColumnsShowCutTextsWholeAndFitOnADoubleClick)
{
    TempTree tree;
    tree.write("page.html", "hello");
    QSignalSpy finished(m_window.get(), &frmMain::runFinished);
    QTest::mouseClick(child<QRadioButton>("optAction6"), Qt::LeftButton);
    enterRun("*.html", tree.root(), "hello", QString());
    click("cmdCommandExecute");
    ASSERT_TRUE(waitForRunEnd(finished));
    ASSERT_EQ(rows(), 1);

    auto *list = child<QTableView>("lstLog");
    QHeaderView *header = list->horizontalHeader();
    const int column = ResultsModel::TypeColumn;
    const QString type = QString::fromStdString(m_window->results().row(0).TypeText);
    // The Type text must be wider than its column, or there would be nothing cut to show.
    ASSERT_GT(list->fontMetrics().horizontalAdvance(type), header->sectionSize(column))
        << type.toStdString() << " fits its column: the test shows nothing";

    // The tooltip over the cut cell holds the whole text.
    const QRect cell = list->visualRect(list->model()->index(0, column));
    // A tooltip request sent straight to the viewport at the cell's centre.
    QHelpEvent help(QEvent::ToolTip, cell.center(), list->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(list->viewport(), &help);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), type);
    QToolTip::hideText();

    // A double-click on the column's right edge fits it to its text.
    const int edge = header->sectionViewportPosition(column) + header->sectionSize(column) - 1;
    // The last pixel of the column's section, where a double-click fits the column to its text.
    doubleClick(header->viewport(), QPoint(edge, header->height() / 2));
    EXPECT_GE(header->sectionSize(column), list->fontMetrics().horizontalAdvance(type));
}

// Regression: at 150 % a 1 x 13 px piece of the covered "Ending With" label showed at the
// tall replace box's left edge. CTest runs this at 150 % too (window_at_150_percent).
TEST_F(WindowTest, NothingShowsBesideTheTallReplaceBox)
{
    // Replace With, Delete, Between and Before, each in turn.
    for (const char *option : { "optAction1", "optAction5", "optAction4", "optAction2" }) {
        SCOPED_TRACE(option);
        QTest::mouseClick(child<QRadioButton>(option), Qt::LeftButton);
        auto *label = child<QLabel>("Label8");
        // The label's visibility is kept so it can be restored after the second picture.
        const bool shown = label->isVisible();
        const QImage asShown = m_window->grab().toImage();
        label->hide();
        const QImage withoutLabel = m_window->grab().toImage();
        // Two pictures of the window, one with the label as it stands and one with it hidden;
        // equal pictures mean the label left no pixel.
        label->setVisible(shown);
        // Under the tall box the label must leave no trace; above txtEnd it must show.
        EXPECT_EQ(asShown == withoutLabel, std::string(option) != "optAction4")
            << "at a pixel ratio of " << m_window->devicePixelRatioF();
    }
}

} // namespace
} // namespace orvane
