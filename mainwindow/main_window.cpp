// The window made: its controls in their designed places, the keys and focus among them, the
// mask box's check, and the commands that open other windows.

#include "mainwindow/main_window.h"

#include "about/about_dialog.h"
#include "about/app_identity.h"
#include "about/help_content.h"
#include "mainwindow/folder_browse.h"
#include "mainwindow/main_window_parts.h"
#include "mainwindow/marked_text_edit.h"
#include "mainwindow/results_model.h"
#include "platform/document_open.h"
#include "platform/folder_picker.h"
#include "platform/qt_file_facts.h"
#include "run/changes_source.h"
#include "run/input_checks.h"
#include "run/undo_store.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSizeGrip>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QToolTip>

#include <string>
#include <vector>

namespace orvane {

namespace {

// A mask that can never match is marked when typing has paused this long.
constexpr int kMaskCheckPauseMs = 400;

QComboBox *makeCombo(QWidget *parent, const char *name)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(QLatin1String(name));
    combo->setEditable(true);
    // Typed text is used as typed: no inline completion from the list (it would silently add
    // the rest of a matching entry) and nothing typed is added to the list.
    combo->setCompleter(nullptr);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setMaxVisibleItems(12);
    return combo;
}

QPlainTextEdit *makeTextBox(QWidget *parent, const char *name)
{
    auto *box = new MarkedTextEdit(parent);
    box->setObjectName(QLatin1String(name));
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves on to the next control, as in every dialog-like form; the texts searched for
    // rarely hold tabs, and a pasted tab is kept.
    box->setTabChangesFocus(true);
    return box;
}

QLabel *makeLabel(QWidget *parent, const char *name, const char *text)
{
    auto *label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QPushButton *makeButton(QWidget *parent, const char *name, const char *caption)
{
    auto *button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);
    return button;
}

// A frame without caption, as the designed groups are.
QWidget *makeFrame(QWidget *parent, const char *name)
{
    auto *frame = new QGroupBox(parent);
    frame->setObjectName(QLatin1String(name));
    frame->setFlat(false);
    return frame;
}

} // namespace

frmMain::frmMain(std::unique_ptr<platform::FileFacts> facts, QWidget *parent)
    : QMainWindow(parent)
    , m_facts(facts ? std::move(facts) : std::make_unique<platform::QtFileFacts>())
    , m_folderPicker(std::make_unique<platform::DialogFolderPicker>())
    , m_documentOpener(std::make_unique<platform::DesktopDocumentOpener>())
    , m_undo(std::make_unique<UndoStore>())
    , m_changes(std::make_unique<ChangesSource>(*m_undo))
{
    setObjectName(QStringLiteral("frmMain"));
    // The controls are placed by design in twips; a desktop font of 11 points or more would
    // not fit them, so the window keeps to the designed 8 points of the desktop's sans font.
    QFont windowFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    windowFont.setPointSizeF(8);
    setFont(windowFont);

    m_drainTimer.setSingleShot(true);
    connect(&m_drainTimer, &QTimer::timeout, this, &frmMain::drainProgress);

    createControls();
    createMenus();
    createStatusBar();
    Form_Load();

    // The designed client area, status bar included, below the menu bar.
    resize(TwipsToPixels(kDesignClientWidth),
           TwipsToPixels(kDesignClientHeight - kStatusBarDesignHeight)
               + menuBar()->sizeHint().height() + TwipsToPixels(kStatusBarDesignHeight));
}

frmMain::~frmMain()
{
    m_closing = true;
    // Readings of changes give up first.
    endChangesJobs();
    stopAndWait();
    // The workers' jobs use the window's members: they end before those go.
    m_reader.finish();
    m_worker.finish();
}

void frmMain::createControls()
{
    m_central = new QWidget(this);
    m_central->setObjectName(QStringLiteral("frmMainClient"));
    setCentralWidget(m_central);
    // The layout follows the central area, the part of the window the controls live in.
    m_central->installEventFilter(this);

    fraFile = makeFrame(m_central, "fraFile");
    Label3 = makeLabel(fraFile, "Label3", "Mask");
    cboFileMask = makeCombo(fraFile, "cboFileMask");
    Label2 = makeLabel(fraFile, "Label2", "Search Path");
    cboFilePath = makeCombo(fraFile, "cboFilePath");
    cmdFileBrowse = makeButton(fraFile, "cmdFileBrowse", "&Browse...");
    chkFileSubfolder = new QCheckBox(QStringLiteral("Include Subfolders"), fraFile);
    chkFileSubfolder->setObjectName(QStringLiteral("chkFileSubfolder"));

    fraContent = makeFrame(m_central, "fraContent");
    Label5 = makeLabel(fraContent, "Label5", "Text to Find");
    txtFind = makeTextBox(fraContent, "txtFind");
    Label6 = makeLabel(fraContent, "Label6", "Action:");
    QFont boldFont = font();
    // SimSun where installed; otherwise a font that also has the CJK glyphs.
    boldFont.setFamilies({ QStringLiteral("宋体"), QStringLiteral("SimSun"),
                           QStringLiteral("WenQuanYi Micro Hei"),
                           QStringLiteral("Noto Sans CJK SC"), boldFont.family() });
    boldFont.setPointSize(9);
    boldFont.setBold(true);
    Label6->setFont(boldFont);

    static const char *const optionNames[6]
        = { "optAction1", "optAction2", "optAction3", "optAction4", "optAction5", "optAction6" };
    static const char *const optionCaptions[6]
        = { "Replace With", "Before", "After", "Between)", "Delete", "Just Find" };
    for (int i = 0; i < 6; ++i) {
        optAction[i] = new QRadioButton(QString::fromUtf8(optionCaptions[i]), fraContent);
        optAction[i]->setObjectName(QLatin1String(optionNames[i]));
        if (i == 0)
            Label16 = makeLabel(fraContent, "Label16", "Insert(");
    }
    Label7 = makeLabel(fraContent, "Label7", "Replace/Insert by Text");
    txtReplace = makeTextBox(fraContent, "txtReplace");
    Label8 = makeLabel(fraContent, "Label8", "Ending With");
    txtEnd = makeTextBox(fraContent, "txtEnd");
    // The tall replace box covers "Ending With", which shows only while Between shortens it.
    txtReplace->raise();

    fraCommand = makeFrame(m_central, "fraCommand");
    cmdCommandExecute = makeButton(fraCommand, "cmdCommandExecute", "&Execute");
    cmdCommandStop = makeButton(fraCommand, "cmdCommandStop", "&Stop");
    cmdCommandClear = makeButton(fraCommand, "cmdCommandClear", "&Clear");

    lstLog = new QTableView(m_central);
    lstLog->setObjectName(QStringLiteral("lstLog"));
    m_model = new ResultsModel(this);
    lstLog->setModel(m_model);
    // A report list: no row numbers, no grid, one line per row. Fixed row heights let the
    // view skip measuring 100,000 rows.
    lstLog->verticalHeader()->hide();
    lstLog->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    lstLog->verticalHeader()->setDefaultSectionSize(lstLog->fontMetrics().height() + 3);
    lstLog->setShowGrid(false);
    lstLog->setWordWrap(false);
    lstLog->setSortingEnabled(false);
    lstLog->setSelectionBehavior(QAbstractItemView::SelectRows);
    lstLog->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lstLog->setTextElideMode(Qt::ElideRight);
    lstLog->horizontalHeader()->setStretchLastSection(false);
    lstLog->horizontalHeader()->setSectionsMovable(false);
    lstLog->horizontalHeader()->setHighlightSections(false);
    lstLog->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Double-click or Enter (the view's "activated") opens the row's file, as a file manager
    // does; the context menu has the rest.
    lstLog->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lstLog, &QTableView::customContextMenuRequested, this, &frmMain::lstLog_ContextMenu);
    connect(lstLog, &QTableView::activated, this, [this](const QModelIndex &index) {
        if (index.isValid())
            openResultPath(resultFilePath(index.row()));
    });
    m_copyPath = new QAction(QStringLiteral("&Copy Path"), lstLog);
    m_copyPath->setObjectName(QStringLiteral("mnuCopyPath"));
    // The view would copy the current cell's text on Ctrl+C; it copies the paths instead (see
    // eventFilter), and the menu shows the key.
    m_copyPath->setShortcut(QKeySequence::Copy);
    m_copyPath->setShortcutContext(Qt::WidgetShortcut);
    lstLog->addAction(m_copyPath);
    lstLog->installEventFilter(this);
    connect(m_copyPath, &QAction::triggered, this, &frmMain::copySelectedPaths);

    // Designed places; the lefts and widths that follow the window's size come from
    // m_geometry (see applyGeometry).
    Label3->setGeometry(twipsRect(120, 240, 1815, 255));
    cboFileMask->setGeometry(twipsRect(120, 480, 2295, 300));
    Label2->setGeometry(twipsRect(2640, 240, 1815, 255));
    chkFileSubfolder->setGeometry(twipsRect(120, 960, 2295, 255));
    Label5->setGeometry(twipsRect(120, 240, 1215, 255));
    Label6->setGeometry(twipsRect(120, 2040, 735, 255));
    static const int optionLefts[6] = { 960, 3225, 4185, 5025, 6240, 7320 };
    static const int optionWidths[6] = { 1455, 975, 855, 1095, 855, 1215 };
    for (int i = 0; i < 6; ++i)
        optAction[i]->setGeometry(twipsRect(optionLefts[i], 2040, optionWidths[i], 255));
    Label16->setGeometry(twipsRect(2505, 2070, 735, 255));
    Label7->setGeometry(twipsRect(120, 2400, 2175, 255));
    Label8->setGeometry(twipsRect(120, 3600, 1095, 255));
    cmdCommandExecute->setGeometry(twipsRect(240, 1080, 1455, 350));
    cmdCommandStop->setGeometry(twipsRect(240, 1680, 1455, 350));
    cmdCommandClear->setGeometry(twipsRect(240, 2280, 1455, 350));

    connect(cmdCommandExecute, &QPushButton::clicked, this, &frmMain::cmdCommandExecute_Click);
    connect(cmdCommandStop, &QPushButton::clicked, this, &frmMain::cmdCommandStop_Click);
    connect(cmdCommandClear, &QPushButton::clicked, this, &frmMain::cmdCommandClear_Click);
    connect(cmdFileBrowse, &QPushButton::clicked, this, &frmMain::cmdFileBrowse_Click);
    using Handler = void (frmMain::*)();
    static const Handler handlers[6]
        = { &frmMain::optAction1_Click, &frmMain::optAction2_Click, &frmMain::optAction3_Click,
            &frmMain::optAction4_Click, &frmMain::optAction5_Click, &frmMain::optAction6_Click };
    for (int i = 0; i < 6; ++i) {
        // An option's handler runs whenever it becomes selected: by mouse, keyboard or code.
        connect(optAction[i], &QRadioButton::toggled, this, [this, handler = handlers[i]](bool on) {
            if (on)
                (this->*handler)();
        });
    }

    // Tab goes from box to box first, in the order a run is filled in (a hidden "Ending With"
    // box is skipped), then to the check box, the options and the buttons.
    const QList<QWidget *> tabOrder
        = { cboFileMask,      cboFilePath,  txtFind,       txtReplace,        txtEnd,
            chkFileSubfolder, optAction[0], optAction[1],  optAction[2],      optAction[3],
            optAction[4],     optAction[5], cmdFileBrowse, cmdCommandExecute, cmdCommandStop,
            cmdCommandClear,  lstLog };
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // A mask entry that can never match is marked in the box, with what is wrong and the
    // likely fix; the mask itself is used as typed.
    m_maskWarning = cboFileMask->lineEdit()->addAction(
        style()->standardIcon(QStyle::SP_MessageBoxWarning), QLineEdit::TrailingPosition);
    m_maskWarning->setObjectName(QStringLiteral("maskWarning"));
    m_maskWarning->setVisible(false);
    connect(m_maskWarning, &QAction::triggered, this,
            [this] { QToolTip::showText(QCursor::pos(), m_maskWarning->toolTip(), cboFileMask); });
    // A mended mask loses its mark at once; a faulty one is marked once typing pauses, so the
    // mark does not flash up at the "*" of "*.txt".
    m_maskCheckTimer.setSingleShot(true);
    m_maskCheckTimer.setInterval(kMaskCheckPauseMs);
    connect(&m_maskCheckTimer, &QTimer::timeout, this,
            [this] { checkMask(cboFileMask->currentText()); });
    connect(cboFileMask, &QComboBox::editTextChanged, this, [this](const QString &mask) {
        if (CheckMask(mask.toStdString()).empty()) {
            m_maskCheckTimer.stop();
            checkMask(mask);
        } else {
            m_maskCheckTimer.start();
        }
    });
}

void frmMain::checkMask(const QString &mask)
{
    const std::vector<MaskEntryProblem> problems = CheckMask(mask.toStdString());
    QStringList lines;
    for (const MaskEntryProblem &problem : problems) {
        QString line
            = QStringLiteral("\"%1\" can never match: %2.")
                  .arg(QString::fromStdString(problem.entry), QString::fromStdString(problem.why));
        if (!problem.fix.empty())
            line
                += QStringLiteral(" Did you mean \"%1\"?").arg(QString::fromStdString(problem.fix));
        lines.append(line);
    }
    const QString tip = lines.join(QLatin1Char('\n'));
    m_maskWarning->setToolTip(tip);
    m_maskWarning->setVisible(!problems.empty());
    cboFileMask->setToolTip(tip);
}

void frmMain::Form_Load()
{
    setWindowTitle(QGuiApplication::applicationDisplayName());
    setWindowIcon(ProgramIcon());
    chkFileSubfolder->setChecked(true);
    cboFileMask->addItem(QStringLiteral("*.htm,*.html,*.asp,*.txt"));
    cboFileMask->addItem(QStringLiteral("*.htm,*.html,*.asp"));
    cboFileMask->addItem(QStringLiteral("*.txt"));
    cboFileMask->addItem(QStringLiteral("*.*"));
    cboFileMask->setCurrentIndex(0);
    cboFileMask->setEditText(cboFileMask->itemText(0));
    cmdCommandStop->setEnabled(false);
    optAction[0]->setChecked(true);
    for (int column = 0; column < ResultsModel::ColumnCount; ++column)
        lstLog->horizontalHeader()->resizeSection(
            column, TwipsToPixels(ResultsModel::columnWidthTwips(column)));
    applyGeometry();
}

bool frmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_central && event->type() == QEvent::Resize)
        Form_Resize();
    if (watched == lstLog && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy)) {
        copySelectedPaths();
        return true;
    }
    // The grip hides while the window is maximised, and the panels may then use its place.
    const bool barChanged = watched == StatusBar1 && event->type() == QEvent::Resize;
    const bool gripChanged = qobject_cast<QSizeGrip *>(watched)
        && (event->type() == QEvent::Show || event->type() == QEvent::Hide);
    if (barChanged || gripChanged)
        layoutStatusPanels();
    return QMainWindow::eventFilter(watched, event);
}

bool frmMain::focusNextPrevChild(bool next)
{
    const bool moved = QMainWindow::focusNextPrevChild(next);
    // Tab stops once in the options, at the selected one, as in any group of options; the
    // arrow keys move among them.
    auto *option = qobject_cast<QRadioButton *>(focusWidget());
    if (option && !option->isChecked()) {
        for (QRadioButton *selected : optAction) {
            if (selected->isChecked())
                selected->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        }
    }
    return moved;
}

void frmMain::mnuExit_Click()
{
    close();
}

void frmMain::setSearchPath(const QString &path)
{
    cboFilePath->setEditText(path);
}

void frmMain::setFolderPicker(std::unique_ptr<platform::FolderPicker> picker)
{
    m_folderPicker = std::move(picker);
}

void frmMain::setDocumentOpener(std::unique_ptr<platform::DocumentOpener> opener)
{
    m_documentOpener = std::move(opener);
}

void frmMain::cmdFileBrowse_Click()
{
    BrowseForSearchPath(this, cboFilePath, *m_folderPicker);
}

void frmMain::mnuContent_Click()
{
    OpenHelpContent();
}

void frmMain::mnuAbout_Click()
{
    ShowAbout(this);
}

} // namespace orvane
