// The run control: Execute, Edit > Undo Last Run, Stop and Clear, the run on the window's
// worker and its progress coming back.

#include "mainwindow/main_window.h"

#include "mainwindow/main_window_parts.h"
#include "mainwindow/progress_buffer.h"
#include "mainwindow/results_model.h"
#include "run/changes_source.h"
#include "run/undo_store.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <exception>
#include <string>

namespace orvane {

namespace {

// Progress reaches the window at most this often; each time costs one list insertion and two
// label updates, whatever the number of files visited meanwhile.
constexpr int kDrainIntervalMs = 100;

} // namespace

void frmMain::cmdCommandExecute_Click()
{
    // Execute is disabled while a walk runs; a click already queued must not start another.
    if (isRunning())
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
    m_changes->runBegins(settings);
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
    if (isRunning() || m_undo->empty())
        return;
    m_changes->undoBegins();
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
    // Running is set here, before the walk begins on the worker, so a Stop clicked at any
    // moment from now on holds.
    BeginRun(m_state);
    try {
        m_runTicket = m_worker.post([this, work = std::move(work), runId, progress = m_progress] {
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
    // The walk has returned (its last act was to post this call); what its job held goes
    // before the next job begins.
    m_runTicket = 0;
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

void frmMain::stopAndWait()
{
    if (!isRunning())
        return;
    StopRun(m_state);
    // Waits for the file in hand: the walk checks the stop before each file.
    m_worker.waitFor(m_runTicket);
    walkReturned(m_runId);
}

void frmMain::closeEvent(QCloseEvent *event)
{
    m_closing = true;
    stopAndWait();
    QMainWindow::closeEvent(event);
}

} // namespace orvane
