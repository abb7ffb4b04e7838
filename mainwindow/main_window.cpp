#include "mainwindow/main_window.h"

#include "about/about_dialog.h"
#include "about/app_identity.h"
#include "about/help_content.h"
#include "mainwindow/changes_dialog.h"
#include "mainwindow/folder_browse.h"
#include "mainwindow/marked_text_edit.h"
#include "mainwindow/progress_buffer.h"
#include "mainwindow/results_model.h"
#include "mainwindow/search_path.h"
#include "platform/document_open.h"
#include "platform/file_system.h"
#include "platform/folder_picker.h"
#include "platform/qt_file_facts.h"
#include "run/undo_store.h"
#include "text/mask_check.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSizeGrip>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QTextDocument>
#include <QToolTip>

#include <algorithm>
#include <exception>
#include <functional>
#include <string>

namespace orvane {

namespace {

// Progress reaches the window at most this often; each time costs one list insertion and two
// label updates, whatever the number of files visited meanwhile.
constexpr int kDrainIntervalMs = 100;

// Status panels 2 to 4 share what panel 1 leaves of the width (2880 twips less the frame).
constexpr int kPanelWidthsTwips[4] = { 0, 1200, 720, 720 };
constexpr int kPanelGapPx = 2;
// The panels' sunken frames start this far below the status bar's top edge.
constexpr int kPanelTopPx = 2;

// A failure box names this many failures in its text; the rest are counted, and all are in
// its details.
constexpr int kFailuresNamed = 3;

// An empty replacement deletes: said in the empty box before the click.
constexpr char kEmptyDeletesHint[] = "empty: every match is deleted";
constexpr char kEmptyDeletesBetweenHint[] = "empty: the text between the markers is deleted";

// A mask that can never match is marked when typing has paused this long.
constexpr int kMaskCheckPauseMs = 400;

// Converts a designed rectangle to pixels by its edges, so neighbours that meet in twips still
// meet in pixels.
QRect twipsRect(double left, double top, double width, double height)
{
    const int x = TwipsToPixels(left);
    const int y = TwipsToPixels(top);
    return QRect(x, y, std::max(0, TwipsToPixels(left + width) - x),
                 std::max(0, TwipsToPixels(top + height) - y));
}

QString fromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The box's text as typed. QPlainTextEdit::toPlainText() would turn no-break spaces into
// plain spaces, which would change what is searched for.
std::string typedText(const QPlainTextEdit *box)
{
    QString text = box->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text.toStdString();
}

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

frmMain::frmMain(std::unique_ptr<platform::FileFacts> facts, QWidget *parent)
    : QMainWindow(parent)
    , m_facts(facts ? std::move(facts) : std::make_unique<platform::QtFileFacts>())
    , m_folderPicker(std::make_unique<platform::DialogFolderPicker>())
    , m_documentOpener(std::make_unique<platform::DesktopDocumentOpener>())
    , m_undo(std::make_unique<UndoStore>())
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
    stopAndWait();
    endChangesJobs();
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
        if (FindMaskProblems(mask.toStdString()).empty()) {
            m_maskCheckTimer.stop();
            checkMask(mask);
        } else {
            m_maskCheckTimer.start();
        }
    });
}

void frmMain::checkMask(const QString &mask)
{
    const std::vector<MaskEntryProblem> problems = FindMaskProblems(mask.toStdString());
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

void frmMain::createStatusBar()
{
    auto *bar = StatusBar1 = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("StatusBar1"));
    setStatusBar(bar);
    // As designed, whatever the font: the bar's own layout would add spacing around the panels
    // and grow it by half.
    bar->setFixedHeight(TwipsToPixels(kStatusBarDesignHeight));
    // The panels sit side by side at set widths and are cut off by the window's edge, as a
    // classic status bar's panels are; a layout would instead make them set the window's
    // smallest width. So the strip is placed by hand (layoutStatusPanels), outside the bar's
    // layout, from the left edge to the size grip.
    m_panelStrip = new QWidget(bar);
    m_panelStrip->setObjectName(QStringLiteral("StatusBar1Panels"));
    for (int i = 0; i < 4; ++i) {
        m_panels[i] = new QLabel(m_panelStrip);
        m_panels[i]->setObjectName(QStringLiteral("StatusBar1Panel%1").arg(i + 1));
        // File names may hold anything, '<' included: never read them as rich text.
        m_panels[i]->setTextFormat(Qt::PlainText);
        m_panels[i]->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        m_panels[i]->setIndent(2);
    }
    bar->installEventFilter(this);
    if (auto *grip = bar->findChild<QSizeGrip *>())
        grip->installEventFilter(this);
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

void frmMain::Form_Resize()
{
    const OuterSize outer
        = OuterSizeFromCentral(static_cast<float>(m_central->width() * kTwipsPerPixel),
                               static_cast<float>(m_central->height() * kTwipsPerPixel));
    m_geometry = ArrangeControls(outer.width, outer.height, m_geometry);
    applyGeometry();
}

void frmMain::applyGeometry()
{
    const ArrangedGeometry &g = m_geometry;
    fraFile->setGeometry(twipsRect(0, 0, g.fraFileWidth, 1335));
    cboFilePath->setGeometry(twipsRect(2640, 480, g.cboFilePathWidth, 300));
    cmdFileBrowse->setGeometry(twipsRect(g.cmdFileBrowseLeft, 480, 1455, 350));
    fraContent->setGeometry(twipsRect(0, 1320, g.fraContentWidth, 4815));
    txtFind->setGeometry(twipsRect(120, 480, g.txtFindWidth, 1455));
    txtReplace->setGeometry(twipsRect(120, 2640, g.txtReplaceWidth, m_replaceHeightTwips));
    txtEnd->setGeometry(twipsRect(120, 3840, g.txtEndWidth, 855));
    fraCommand->setGeometry(twipsRect(g.fraCommandLeft, 1320, 1935, 4815));
    lstLog->setGeometry(twipsRect(0, 6240, g.lstLogWidth, g.lstLogHeight));
    layoutStatusPanels();
}

void frmMain::layoutStatusPanels()
{
    QStatusBar *bar = StatusBar1;
    if (!bar)
        return;
    // The bar's layout puts the grip flush with its right edge; this may run before that
    // layout has, so the grip's place is worked out rather than read.
    const QSizeGrip *grip = bar->findChild<QSizeGrip *>();
    const int gripWidth = grip && grip->isVisibleTo(bar) ? grip->sizeHint().width() : 0;
    const int stripWidth = std::max(0, bar->width() - gripWidth);
    m_panelStrip->setGeometry(0, 0, stripWidth, bar->height());

    const int panelHeight = std::max(0, bar->height() - kPanelTopPx);
    int x = 0;
    for (int i = 0; i < 4; ++i) {
        int width = TwipsToPixels(i == 0 ? m_geometry.panel1Width : kPanelWidthsTwips[i]);
        // The last panel ends where the grip begins, so its right edge always shows.
        if (i == 3)
            width = std::clamp(stripWidth - x, 0, width);
        m_panels[i]->setGeometry(x, kPanelTopPx, std::max(0, width - kPanelGapPx), panelHeight);
        x += width;
    }
}

QString frmMain::panelText(int panel) const
{
    return panel >= 1 && panel <= 4 ? m_panels[panel - 1]->text() : QString();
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

void frmMain::cmdCommandExecute_Click()
{
    // Execute is disabled while a walk runs; a click already queued must not start another.
    if (m_worker.joinable())
        return;
    const Validation validation = ValidateRun(cboFileMask->currentText().toStdString(),
                                              cboFilePath->currentText().toStdString());
    if (validation != Validation::Ok) {
        QMessageBox box(QMessageBox::NoIcon, fromUtf8(kValidationTitle),
                        fromUtf8(ValidationMessage(validation)), QMessageBox::Ok, this);
        box.exec();
        return;
    }
    const RunSettings settings = settingsFromControls();
    const bool finds = settings.Action == ActionKind::JustFind;
    m_listed = finds ? Listed::Found : Listed::Written;
    m_listedFind = finds ? settings.FindText : std::string();
    m_listedAnyBreak = settings.AnyLineBreak;
    // A run that writes keeps what it takes to undo it; Just Find leaves the last undo alone.
    UndoStore *undo = finds ? nullptr : m_undo.get();
    startRun(
        [this, settings, undo](ProgressBuffer &progress) {
            WalkRun(settings, m_state, progress, *m_facts, undo);
        },
        settings.SearchPath);
}

void frmMain::mnuUndoLastRun_Click()
{
    if (m_worker.joinable() || m_undo->empty())
        return;
    m_listed = Listed::Restored;
    m_listedFind.clear();
    startRun([this](ProgressBuffer &progress) { m_undo->undo(m_state, progress, *m_facts); },
             std::string());
}

void frmMain::startRun(std::function<void(ProgressBuffer &)> work, const std::string &where)
{
    m_focusBeforeRun = focusWidget();
    cmdCommandStop->setEnabled(true);
    cmdCommandExecute->setEnabled(false);
    // Disabling Execute moved the focus on (to Stop); the run's end gives it back.
    m_focusDuringRun = focusWidget();
    mnuUndoLastRun->setEnabled(false);
    m_model->clear();
    showSkipped(SkipCounts {});

    const quint64 runId = ++m_runId;
    // The walk calls wake on its own thread; widgets may only be touched on this one, so the
    // call is queued to the window's thread rather than made directly.
    m_progress = std::make_shared<ProgressBuffer>([this] {
        QMetaObject::invokeMethod(
            this, [this] { progressPosted(); }, Qt::QueuedConnection);
    });
    m_sinceDrain.invalidate();
    // Running is set here, before the walk's thread exists, so a Stop clicked at any moment
    // from now on holds.
    BeginRun(m_state);
    try {
        m_worker = std::thread([this, work = std::move(work), runId, progress = m_progress] {
            work(*progress);
            // Queued for the same reason: the end of the walk is handled on the window's
            // thread.
            QMetaObject::invokeMethod(
                this, [this, runId] { walkReturned(runId); }, Qt::QueuedConnection);
        });
    } catch (const std::exception &problem) {
        // No thread for the walk (a process or memory limit): the run ends at once with the
        // reason told, as any failure is, rather than take the window down.
        m_progress->failure(
            RunFailure { where, std::string("the run could not start: ") + problem.what() });
        QMetaObject::invokeMethod(
            this, [this, runId] { walkReturned(runId); }, Qt::QueuedConnection);
    }
}

void frmMain::cmdCommandStop_Click()
{
    StopRun(m_state);
    // Execute comes back only when the walk has returned (walkReturned): a second walk must
    // never run beside one that is still finishing its file.
    cmdCommandStop->setEnabled(false);
}

void frmMain::cmdCommandClear_Click()
{
    // What the walk reported before this click goes; what it reports after still arrives.
    if (m_progress)
        m_progress->discardPending();
    m_model->clear();
    m_panels[0]->clear();
    m_panels[1]->clear();
    showSkipped(SkipCounts {});
}

void frmMain::showSkipped(const SkipCounts &skips)
{
    QLabel *panel = m_panels[2];
    if (skips.total() == 0) {
        panel->clear();
        panel->setToolTip(QString());
        return;
    }
    panel->setText(QString::number(skips.total()));
    const std::string causes = SkippedText(
        skips,
        SkipHints { " (Options > Include Binary Files)", " (Options > Include Ignored Files)" });
    panel->setToolTip(QStringLiteral("Left alone: ") + QString::fromStdString(causes));
}

void frmMain::progressPosted()
{
    if (m_drainTimer.isActive())
        return;
    const qint64 since = m_sinceDrain.isValid() ? m_sinceDrain.elapsed() : kDrainIntervalMs;
    if (since >= kDrainIntervalMs)
        drainProgress();
    else
        m_drainTimer.start(static_cast<int>(kDrainIntervalMs - since));
}

void frmMain::drainProgress()
{
    if (!m_progress)
        return;
    ProgressBuffer::Batch batch = m_progress->take();
    m_sinceDrain.start();
    m_model->appendRows(std::move(batch.rows));
    if (batch.panel1)
        m_panels[0]->setText(QString::fromStdString(*batch.panel1));
    if (batch.panel2)
        m_panels[1]->setText(QString::fromStdString(*batch.panel2));
    if (batch.skips)
        showSkipped(*batch.skips);
}

void frmMain::walkReturned(quint64 runId)
{
    if (runId != m_runId || !m_progress)
        return;
    if (m_worker.joinable())
        m_worker.join();
    m_drainTimer.stop();
    // The walk has returned, so this takes its last words: the final texts as it wrote them.
    drainProgress();
    const std::vector<RunFailure> failures = m_progress->takeFailures();
    m_progress.reset();
    // Where the focus was before the run, unless the user has taken it elsewhere meanwhile:
    // it may have been moved only by the run's buttons going grey (Execute, then Stop).
    QWidget *const focusNow = focusWidget();
    const bool focusMovedByRun = !focusNow || focusNow == m_focusDuringRun
        || focusNow == cmdCommandExecute || focusNow == cmdCommandStop
        || focusNow == cmdCommandClear;
    cmdCommandStop->setEnabled(false);
    cmdCommandExecute->setEnabled(true);
    if (focusMovedByRun && m_focusBeforeRun && m_focusBeforeRun->isEnabled()
        && m_focusBeforeRun->isVisible())
        m_focusBeforeRun->setFocus(Qt::OtherFocusReason);
    m_focusBeforeRun = nullptr;
    m_focusDuringRun = nullptr;
    updateUndoItem();
    if (!failures.empty() && !m_closing)
        reportFailures(failures);
    emit runFinished();
}

void frmMain::updateUndoItem()
{
    const UndoStore::Totals held = m_undo->totals();
    const bool available = !m_worker.joinable() && !m_undo->empty();
    mnuUndoLastRun->setEnabled(available);
    // The item says what it would take back, and how much disk that holds until the next run.
    QString text = QStringLiteral("&Undo Last Run");
    if (available) {
        const QLocale locale = QLocale::system();
        text += QStringLiteral(" (%1 %2, %3)")
                    .arg(locale.toString(static_cast<qulonglong>(held.files)),
                         held.files == 1 ? QStringLiteral("file") : QStringLiteral("files"),
                         locale.formattedDataSize(static_cast<qint64>(held.bytes), 1,
                                                  QLocale::DataSizeSIFormat));
    }
    mnuUndoLastRun->setText(text);
}

void frmMain::reportFailures(const std::vector<RunFailure> &failures)
{
    const auto line = [](const RunFailure &failure) {
        return QString::fromStdString(failure.path) + QStringLiteral(": ")
            + QString::fromStdString(failure.reason);
    };
    const int count = static_cast<int>(failures.size());
    // The first few say themselves; the details hold every one, to read or copy.
    QStringList named;
    for (int i = 0; i < std::min(count, kFailuresNamed); ++i)
        named.append(line(failures[static_cast<size_t>(i)]));
    if (count > kFailuresNamed)
        named.append(QStringLiteral("and %1 more").arg(count - kFailuresNamed));
    QString details;
    for (const RunFailure &failure : failures)
        details += line(failure) + QLatin1Char('\n');

    auto *box = new QMessageBox(QMessageBox::Warning, windowTitle(), named.join(QLatin1Char('\n')),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("runFailures"));
    // Paths may hold anything, '<' included: never read them as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(count == 1 ? QStringLiteral("1 file or folder could not be handled.")
                                       : QStringLiteral("%1 files or folders could not be "
                                                        "handled.")
                                             .arg(count));
    box->setDetailedText(details);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Not exec(): the window stays live while the user reads the list.
    box->open();
}

void frmMain::stopAndWait()
{
    if (!m_worker.joinable())
        return;
    StopRun(m_state);
    // Waits for the file in hand: the walk checks the stop before each file.
    m_worker.join();
    walkReturned(m_runId);
}

void frmMain::closeEvent(QCloseEvent *event)
{
    m_closing = true;
    stopAndWait();
    QMainWindow::closeEvent(event);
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

std::string frmMain::resultFilePath(int row) const
{
    const ResultRow &result = m_model->row(row);
    return platform::joinPath(result.FolderPath, result.FileName);
}

void frmMain::openResultPath(const std::string &path)
{
    const QByteArray bytes = QByteArray::fromStdString(path);
    const QString text = QFile::decodeName(bytes);
    // A name that is not valid UTF-8 comes back as another name (or none): refuse it rather
    // than open something else.
    if (QFile::encodeName(text) != bytes) {
        QMessageBox box(QMessageBox::Warning, windowTitle(),
                        QStringLiteral("\"%1\" cannot be opened: its name is not valid text in "
                                       "the file system's encoding (UTF-8).")
                            .arg(text),
                        QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return;
    }
    m_documentOpener->open(text);
}

void frmMain::lstLog_ContextMenu(const QPoint &position)
{
    const QModelIndex index = lstLog->indexAt(position);
    if (!index.isValid())
        return;
    // A right-click outside the selection selects the row clicked, as file managers do.
    if (!lstLog->selectionModel()->isRowSelected(index.row(), QModelIndex()))
        lstLog->selectRow(index.row());
    lstLog->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);

    // The paths are taken now: a run or Clear may empty the list while the menu is open.
    const std::string file = resultFilePath(index.row());
    const std::string folder = m_model->row(index.row()).FolderPath;

    auto *menu = new QMenu(lstLog);
    menu->setObjectName(QStringLiteral("mnuResults"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    struct Entry
    {
        const char *name;
        const char *text;
        std::function<void()> run;
    };
    const ResultRow row = m_model->row(index.row());
    const Entry entries[] = {
        { "mnuOpen", "&Open", [this, file] { openResultPath(file); } },
        { "mnuOpenFolder", "Open Containing &Folder", [this, folder] { openResultPath(folder); } },
    };
    for (const Entry &entry : entries) {
        QAction *action = menu->addAction(QString::fromUtf8(entry.text));
        action->setObjectName(QLatin1String(entry.name));
        connect(action, &QAction::triggered, this, entry.run);
    }
    // What a double-click does, shown in bold.
    menu->setDefaultAction(menu->actions().constFirst());
    menu->addSeparator();
    menu->addAction(m_copyPath);
    QAction *changes = menu->addAction(QStringLiteral("Show C&hanges..."));
    changes->setObjectName(QStringLiteral("mnuShowChanges"));
    connect(changes, &QAction::triggered, this, [this, row] { showChanges(row); });
    menu->popup(lstLog->viewport()->mapToGlobal(position));
}

void frmMain::copySelectedPaths()
{
    QList<int> rows;
    for (const QModelIndex &index : lstLog->selectionModel()->selectedRows())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    // As the list shows them: a name that is not valid UTF-8 is copied with its stand-in
    // characters, as no text can hold it.
    QString text;
    for (int row : rows)
        text += QFile::decodeName(QByteArray::fromStdString(resultFilePath(row)))
            + QLatin1Char('\n');
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

// What a Show Changes reader hands back: the lines the dialog shows, or why there are none.
struct frmMain::ChangesResult
{
    bool found = false; // Just Find's lines, else a writing run's hunks
    bool ok = false;
    std::string error;
    HunkLines hunks;
    FoundLines lines;
};

void frmMain::showChanges(const ResultRow &row)
{
    const std::string path = platform::joinPath(row.FolderPath, row.FileName);
    const QString shownPath = QFile::decodeName(QByteArray::fromStdString(path));
    auto say = [this](const QString &text) {
        QMessageBox box(QMessageBox::Information, windowTitle(), text, QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("changesMessage"));
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };

    // Runs on the reader's thread: it may use only what it was given, never the window or
    // the store.
    std::function<void(ChangesResult &, const std::atomic<bool> &)> work;
    switch (m_listed) {
    case Listed::Written: {
        // Under the store's lock only what the reader needs is taken (its own descriptor of
        // the content from before): the next run or an undo may release the store meanwhile.
        auto held = std::make_shared<UndoStore::HeldContent>();
        std::string error;
        if (!m_undo->takeHeld(row.FolderPath, row.FileName, *held, error)) {
            say(shownPath + QStringLiteral("\n\n") + QString::fromStdString(error));
            return;
        }
        work = [held](ChangesResult &result, const std::atomic<bool> &keepGoing) {
            std::string hunks;
            result.ok = UndoStore::changesFrom(*held, hunks, result.error, &keepGoing);
            result.hunks = LimitHunks(std::move(hunks));
        };
        break;
    }
    case Listed::Found:
        work = [folderPath = row.FolderPath, name = row.FileName, find = m_listedFind,
                encoding = row.TextEncoding, anyBreak = m_listedAnyBreak](
                   ChangesResult &result, const std::atomic<bool> &keepGoing) {
            result.found = true;
            // The file as it is now (a listed link: the file it leads to, as the run read it).
            platform::Folder folder;
            platform::FileReader reader;
            platform::FsError error;
            if (!folder.open(folderPath, error)
                || !reader.read(folder, name.c_str(), error, platform::Links::Follow, &keepGoing)) {
                result.error = error.path + ": " + error.reason;
                return;
            }
            // Shown decoded, with the find text in the file's line breaks where the run
            // matched it so.
            std::string decoded;
            std::string_view text = reader.content();
            if (encoding != Encoding::Utf8 && encoding != Encoding::Bytes) {
                decoded = DecodeForDisplay(text, encoding);
                text = decoded;
            }
            result.lines = FindLines(
                text,
                anyBreak ? WithLineBreaks(find, DetectLineBreak(text, Encoding::Utf8)) : find);
            result.ok = true;
        };
        break;
    case Listed::Restored:
    case Listed::Nothing:
        say(shownPath
            + QStringLiteral("\n\nThis file was given back its content from before the last "
                             "run: there are no changes of a run to show."));
        return;
    }

    auto *dialog = new ChangesDialog(QStringLiteral("Changes - %1").arg(shownPath), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->showReading();
    auto keepGoing = std::make_shared<std::atomic<bool>>(true);
    // A dialog closed meanwhile wants no result: its reader may give up.
    connect(dialog, &QObject::destroyed, this, [keepGoing] { keepGoing->store(false); });
    ChangesJob job;
    job.id = ++m_lastChangesJob;
    job.keepGoing = keepGoing;
    job.dialog = dialog;
    job.shownPath = shownPath;
    try {
        job.thread = std::thread([this, id = job.id, work = std::move(work), keepGoing]() mutable {
            auto result = std::make_shared<ChangesResult>();
            work(*result, *keepGoing);
            work = nullptr; // its descriptor and the bytes it read go now
            // Queued: the dialog belongs to the window's thread and may be closed meanwhile,
            // so the result goes to the window (which joins this thread before it goes) and
            // is taken there. A window that goes before it is taken drops the call and the
            // result with it.
            QMetaObject::invokeMethod(
                this, [this, id, result] { changesArrived(id, result); }, Qt::QueuedConnection);
        });
    } catch (const std::exception &problem) {
        // No thread to read it on (a process or memory limit): said, not fatal.
        delete dialog;
        say(shownPath + QStringLiteral("\n\n")
            + QString::fromStdString(std::string("The changes could not be read: ")
                                     + problem.what()));
        return;
    }
    m_changesJobs.push_back(std::move(job));
    dialog->open();
}

void frmMain::changesArrived(quint64 id, const std::shared_ptr<ChangesResult> &result)
{
    const auto found = std::find_if(m_changesJobs.begin(), m_changesJobs.end(),
                                    [id](const ChangesJob &job) { return job.id == id; });
    if (found == m_changesJobs.end())
        return;
    ChangesJob job = std::move(*found);
    m_changesJobs.erase(found);
    // Its last act was to post this call: the join returns at once.
    job.thread.join();
    ChangesDialog *dialog = job.dialog.data();
    if (!dialog)
        return; // closed meanwhile: the result goes with this call
    if (!result->ok) {
        delete dialog;
        const QString text = result->found
            ? QString::fromStdString(result->error)
            : job.shownPath + QStringLiteral("\n\n") + QString::fromStdString(result->error);
        // Not exec(): this arrives from the event loop, which keeps serving the window.
        auto *box
            = new QMessageBox(QMessageBox::Information, windowTitle(), text, QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("changesMessage"));
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    if (result->found)
        dialog->showFound(result->lines);
    else
        dialog->showHunks(result->hunks);
}

void frmMain::endChangesJobs()
{
    for (ChangesJob &job : m_changesJobs)
        job.keepGoing->store(false);
    // Each gives up at its next read; what it posts is dropped with the window.
    for (ChangesJob &job : m_changesJobs)
        job.thread.join();
    m_changesJobs.clear();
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
