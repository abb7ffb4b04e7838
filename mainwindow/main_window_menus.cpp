// The menus, the action options and the settings they give a run.

#include "mainwindow/main_window.h"

#include "mainwindow/main_window_parts.h"
#include "mainwindow/search_path.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTextDocument>

#include <string>

namespace orvane {

namespace {

// An empty replacement deletes: said in the empty box before the click.
constexpr char kEmptyDeletesHint[] = "empty: every match is deleted";
constexpr char kEmptyDeletesBetweenHint[] = "empty: the text between the markers is deleted";

// The box's text as typed. QPlainTextEdit::toPlainText() would turn no-break spaces into
// plain spaces, which would change what is searched for.
std::string typedText(const QPlainTextEdit *box)
{
    QString text = box->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text.toStdString();
}

// A legacy encoding as the Options menu shows it: the scripts it serves, then its name.
const char *EncodingMenuText(Encoding encoding)
{
    switch (encoding) {
    case Encoding::Bytes:
        return "None: &Bytes as They Are";
    case Encoding::Gb18030:
        return "Chinese Simplified (&GB18030, GBK, GB2312)";
    case Encoding::Big5:
        return "Chinese Traditional (Big&5)";
    case Encoding::ShiftJis:
        return "Japanese (&Shift_JIS)";
    case Encoding::EucJp:
        return "Japanese (&EUC-JP)";
    case Encoding::EucKr:
        return "&Korean (EUC-KR)";
    case Encoding::Windows1250:
        return "Central European (windows-125&0)";
    case Encoding::Windows1251:
        return "Cyrillic (windows-125&1)";
    case Encoding::Windows1252:
        return "Western (&windows-1252)";
    case Encoding::Iso8859_1:
        return "Western (&ISO-8859-1)";
    case Encoding::Iso8859_2:
        return "Central European (ISO-8859-&2)";
    case Encoding::Iso8859_15:
        return "Western (ISO-8859-15)";
    case Encoding::Koi8R:
        return "Cyrillic (K&OI8-R)";
    default:
        return "";
    }
}

} // namespace

void frmMain::createMenus()
{
    mnuFile = menuBar()->addMenu(QStringLiteral("&File"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    mnuExit = mnuFile->addAction(QStringLiteral("&Exit"));
    mnuExit->setObjectName(QStringLiteral("mnuExit"));
    connect(mnuExit, &QAction::triggered, this, &frmMain::mnuExit_Click);

    // Alt+E stays Execute's: the menu answers to Alt+D.
    mnuEdit = menuBar()->addMenu(QStringLiteral("E&dit"));
    mnuEdit->setObjectName(QStringLiteral("mnuEdit"));
    mnuUndoLastRun = mnuEdit->addAction(QStringLiteral("&Undo Last Run"));
    mnuUndoLastRun->setObjectName(QStringLiteral("mnuUndoLastRun"));
    mnuUndoLastRun->setEnabled(false);
    connect(mnuUndoLastRun, &QAction::triggered, this, &frmMain::mnuUndoLastRun_Click);

    mnuOptions = menuBar()->addMenu(QStringLiteral("&Options"));
    mnuOptions->setObjectName(QStringLiteral("mnuOptions"));
    const auto addOption = [this](const char *objectName, const char *text) {
        QAction *option = mnuOptions->addAction(QString::fromUtf8(text));
        option->setObjectName(QString::fromUtf8(objectName));
        option->setCheckable(true);
        option->setChecked(false);
        return option;
    };
    mnuIncludeBinary = addOption("mnuIncludeBinary", "Include &Binary Files");
    mnuIncludeIgnored = addOption("mnuIncludeIgnored", "Include &Ignored Files");
    mnuEditHardLinks = addOption("mnuEditHardLinks", "Edit &Every Name of a Hard Link");
    mnuOptions->addSeparator();
    // Files with a byte-order mark, or valid UTF-8, say their own encoding; the rest are
    // read in the one chosen here, by default the locale's when it is a legacy one.
    mnuEncoding = mnuOptions->addMenu(QStringLiteral("E&ncoding of Non-UTF-8 Files"));
    mnuEncoding->setObjectName(QStringLiteral("mnuEncoding"));
    auto *encodings = new QActionGroup(mnuEncoding);
    encodings->setExclusive(true);
    const Encoding localeEncoding = LocaleLegacyEncoding();
    for (const Encoding encoding : LegacyEncodings()) {
        QAction *choice = mnuEncoding->addAction(QString::fromUtf8(EncodingMenuText(encoding)));
        choice->setObjectName(QStringLiteral("mnuEncoding_")
                              + QString::fromUtf8(EncodingName(encoding)));
        choice->setData(int(encoding));
        choice->setCheckable(true);
        choice->setChecked(encoding == localeEncoding);
        encodings->addAction(choice);
        if (encoding == Encoding::Bytes)
            mnuEncoding->addSeparator();
    }
    m_encodings = encodings;
    // What a user pressing Enter in a box means: a line break, whatever the file's style.
    mnuLineBreaksAny = addOption("mnuLineBreaksAny", "&Line Breaks Match Any Style");
    mnuLineBreaksAny->setChecked(true);

    mnuHelp = menuBar()->addMenu(QStringLiteral("&Help"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    mnuContent = mnuHelp->addAction(QStringLiteral("&Content"));
    mnuContent->setObjectName(QStringLiteral("mnuContent"));
    mnuHelp->addSeparator();
    mnuAbout = mnuHelp->addAction(QStringLiteral("&About.."));
    mnuAbout->setObjectName(QStringLiteral("mnuAbout"));
    connect(mnuContent, &QAction::triggered, this, &frmMain::mnuContent_Click);
    connect(mnuAbout, &QAction::triggered, this, &frmMain::mnuAbout_Click);
}

void frmMain::setReplaceBoxes(bool replaceEnabled, int replaceHeightTwips, bool endVisible,
                              const char *emptyHint)
{
    txtReplace->setEnabled(replaceEnabled);
    txtReplace->setPlaceholderText(QString::fromUtf8(emptyHint));
    // "Window background" is the colour of an editable box (Qt's Base role); "button face" is
    // the colour of buttons (Button role). Set for every state, so the disabled look is ours.
    const QPalette standard = QApplication::palette(txtReplace);
    QPalette palette = txtReplace->palette();
    palette.setColor(QPalette::Base,
                     standard.color(replaceEnabled ? QPalette::Base : QPalette::Button));
    txtReplace->setPalette(palette);
    m_replaceHeightTwips = replaceHeightTwips;
    txtReplace->setGeometry(twipsRect(120, 2640, m_geometry.txtReplaceWidth, m_replaceHeightTwips));
    txtEnd->setVisible(endVisible);
    // Hidden while the tall replace box covers it: at fractional scales its edge would show
    // beside the box.
    Label8->setVisible(endVisible);
}

void frmMain::optAction1_Click()
{
    setReplaceBoxes(true, 2055, false, kEmptyDeletesHint);
}

void frmMain::optAction2_Click()
{
    setReplaceBoxes(true, 2055, false, "");
}

void frmMain::optAction3_Click()
{
    setReplaceBoxes(true, 2055, false, "");
}

void frmMain::optAction4_Click()
{
    setReplaceBoxes(true, 855, true, kEmptyDeletesBetweenHint);
}

void frmMain::optAction5_Click()
{
    setReplaceBoxes(false, 2055, false, "");
}

void frmMain::optAction6_Click()
{
    setReplaceBoxes(false, 2055, false, "");
}

ActionKind frmMain::selectedAction() const
{
    static const ActionKind kinds[6]
        = { ActionKind::ReplaceWith,   ActionKind::InsertBefore, ActionKind::InsertAfter,
            ActionKind::InsertBetween, ActionKind::Delete,       ActionKind::JustFind };
    for (int i = 0; i < 6; ++i) {
        if (optAction[i]->isChecked())
            return kinds[i];
    }
    return ActionKind::ReplaceWith;
}

RunSettings frmMain::settingsFromControls() const
{
    RunSettings settings;
    settings.Mask = cboFileMask->currentText().toStdString();
    settings.SearchPath = ExpandHomeFolder(cboFilePath->currentText().toStdString());
    settings.IncludeSubfolders = chkFileSubfolder->isChecked();
    settings.Action = selectedAction();
    settings.FindText = typedText(txtFind);
    switch (settings.Action) {
    case ActionKind::InsertBetween:
        settings.EndText = typedText(txtEnd);
        [[fallthrough]];
    case ActionKind::ReplaceWith:
    case ActionKind::InsertBefore:
    case ActionKind::InsertAfter:
        settings.InsertText = typedText(txtReplace);
        break;
    case ActionKind::Delete:
    case ActionKind::JustFind:
        break;
    }
    settings.IncludeBinary = mnuIncludeBinary->isChecked();
    settings.IncludeIgnored = mnuIncludeIgnored->isChecked();
    settings.HardLinks = mnuEditHardLinks->isChecked() ? HardLinkMode::Through : HardLinkMode::Copy;
    if (const QAction *encoding = m_encodings->checkedAction())
        settings.LegacyEncoding = static_cast<Encoding>(encoding->data().toInt());
    settings.AnyLineBreak = mnuLineBreaksAny->isChecked();
    return settings;
}

} // namespace orvane
