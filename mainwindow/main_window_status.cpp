// Where the controls go as the window's size changes, and what the status bar and the run's
// end say: the panels, the Edit menu's undo item, the failures.

#include "mainwindow/main_window.h"

#include "mainwindow/main_window_parts.h"
#include "run/undo_store.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSizeGrip>
#include <QStatusBar>
#include <QTableView>

#include <algorithm>

namespace orvane {

namespace {

// Status panels 2 to 4 share what panel 1 leaves of the width (2880 twips less the frame).
constexpr int kPanelWidthsTwips[4] = { 0, 1200, 720, 720 };
constexpr int kPanelGapPx = 2;
// The panels' sunken frames start this far below the status bar's top edge.
constexpr int kPanelTopPx = 2;

// A failure box names this many failures in its text; the rest are counted, and all are in
// its details.
constexpr int kFailuresNamed = 3;

} // namespace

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

void frmMain::updateUndoItem()
{
    const UndoStore::Totals held = m_undo->totals();
    const bool available = !isRunning() && !m_undo->empty();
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

} // namespace orvane
