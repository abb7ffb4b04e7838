#pragma once

// The program's one window: the run's settings, the six actions, Execute / Stop / Clear, the
// results list and the status bar. The walk runs on the window's worker thread so the window
// never freezes; its progress comes back through a ProgressBuffer.
//
// Its parts, each in a file of its own: the controls (main_window.cpp), the menus and the
// settings they give a run (main_window_menus.cpp), places and status texts
// (main_window_status.cpp), the run control (main_window_run.cpp), and the results list with
// Show Changes (main_window_changes.cpp).

#include "mainwindow/window_layout.h"
#include "mainwindow/window_worker.h"
#include "platform/file_facts.h"
#include "run/batch_run.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTableView;

namespace orvane {

namespace platform {
class DocumentOpener;
class FolderPicker;
} // namespace platform

class ChangesDialog;
class ChangesSource;
class ProgressBuffer;
class ResultsModel;
class UndoStore;

class frmMain final : public QMainWindow
{
    Q_OBJECT

public:
    // facts: where type and date texts come from; the desktop's (QtFileFacts) when null.
    explicit frmMain(std::unique_ptr<platform::FileFacts> facts = nullptr,
                     QWidget *parent = nullptr);
    ~frmMain() override;

    bool isRunning() const { return m_runTicket != 0; }
    const ResultsModel &results() const { return *m_model; }
    // Status panels 1 to 4.
    QString panelText(int panel) const;
    ArrangedGeometry arrangedGeometry() const { return m_geometry; }
    // Browse asks this picker; the desktop's folder dialog unless replaced (tests).
    void setFolderPicker(std::unique_ptr<platform::FolderPicker> picker);
    // The results list opens files and folders through this; the desktop's unless replaced.
    void setDocumentOpener(std::unique_ptr<platform::DocumentOpener> opener);
    // The search path box's text, as a folder given on the command line sets it.
    void setSearchPath(const QString &path);
    // What Edit > Undo Last Run would take back.
    const UndoStore &undoStore() const { return *m_undo; }

signals:
    // The walk of a run has returned and the window shows its final texts.
    void runFinished();

public slots:
    void cmdCommandExecute_Click();
    void cmdCommandStop_Click();
    void cmdCommandClear_Click();
    void cmdFileBrowse_Click();
    void mnuExit_Click();
    void mnuUndoLastRun_Click();
    void mnuContent_Click();
    void mnuAbout_Click();
    void optAction1_Click();
    void optAction2_Click();
    void optAction3_Click();
    void optAction4_Click();
    void optAction5_Click();
    void optAction6_Click();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void createControls();
    void createMenus();
    void createStatusBar();
    void Form_Load();
    void Form_Resize();
    void applyGeometry();
    // emptyHint: what an empty replace box does, where it deletes; shown in the empty box.
    void setReplaceBoxes(bool replaceEnabled, int replaceHeightTwips, bool endVisible,
                         const char *emptyHint);
    void checkMask(const QString &mask);
    ActionKind selectedAction() const;
    RunSettings settingsFromControls() const;

    void progressPosted();
    void drainProgress();
    // Runs `work` on the walk's thread as a run of the window: Execute and Stop, the list
    // and the status bar behave as for Execute.
    void startRun(std::function<void(ProgressBuffer &)> work, const std::string &where);
    void walkReturned(quint64 runId);
    void updateUndoItem();
    void stopAndWait();
    void reportFailures(const std::vector<RunFailure> &failures);

    void layoutStatusPanels();
    // Status panel 3: how many files and folders the run left alone, the causes in its tooltip.
    void showSkipped(const SkipCounts &skips);
    // The results list's own commands: open a row's file or folder, copy the selected paths.
    void lstLog_ContextMenu(const QPoint &position);
    void openResultPath(const std::string &path);
    void copySelectedPaths();
    void showChanges(const ResultRow &row);
    struct ChangesResult;
    void changesArrived(quint64 job, const std::shared_ptr<ChangesResult> &result);
    void endChangesJobs();
    std::string resultFilePath(int row) const;

    std::unique_ptr<platform::FileFacts> m_facts;
    std::unique_ptr<platform::FolderPicker> m_folderPicker;
    std::unique_ptr<platform::DocumentOpener> m_documentOpener;
    RunState m_state;
    std::unique_ptr<UndoStore> m_undo;
    // What the rows in the list come from, and their changes for Show Changes.
    std::unique_ptr<ChangesSource> m_changes;
    // Show Changes reads and compares on the worker, so that a large file never freezes the
    // window; a dialog closed meanwhile, or the window going, tells its reading to give up.
    struct ChangesJob
    {
        quint64 id = 0;
        std::shared_ptr<std::atomic<bool>> keepGoing;
        QPointer<ChangesDialog> dialog; // gone when the user closed it meanwhile
        QString shownPath;
    };
    std::vector<ChangesJob> m_changesJobs;
    quint64 m_lastChangesJob = 0;
    std::shared_ptr<ProgressBuffer> m_progress;
    // Runs and undo, one after another; Show Changes' readings on a worker of their own, so
    // a dialog opened during a long run fills at once and a slow reading never holds a run.
    WindowWorker m_worker;
    WindowWorker m_reader;
    std::uint64_t m_runTicket = 0; // the worker's ticket of the run going on; 0: none
    QTimer m_drainTimer;
    QElapsedTimer m_sinceDrain;
    quint64 m_runId = 0;
    int m_replaceHeightTwips = 2055;
    bool m_closing = false;
    // The focus before a run, and where the run's disabled Execute sent it.
    QPointer<QWidget> m_focusBeforeRun;
    QPointer<QWidget> m_focusDuringRun;
    ArrangedGeometry m_geometry;

    QWidget *m_central = nullptr;
    QWidget *fraFile = nullptr;
    QLabel *Label3 = nullptr;
    QComboBox *cboFileMask = nullptr;
    QAction *m_maskWarning = nullptr;
    QTimer m_maskCheckTimer;
    QLabel *Label2 = nullptr;
    QComboBox *cboFilePath = nullptr;
    QPushButton *cmdFileBrowse = nullptr;
    QCheckBox *chkFileSubfolder = nullptr;
    QWidget *fraContent = nullptr;
    QLabel *Label5 = nullptr;
    QPlainTextEdit *txtFind = nullptr;
    QLabel *Label6 = nullptr;
    std::array<QRadioButton *, 6> optAction {};
    QLabel *Label16 = nullptr;
    QLabel *Label7 = nullptr;
    QPlainTextEdit *txtReplace = nullptr;
    QLabel *Label8 = nullptr;
    QPlainTextEdit *txtEnd = nullptr;
    QWidget *fraCommand = nullptr;
    QPushButton *cmdCommandExecute = nullptr;
    QPushButton *cmdCommandStop = nullptr;
    QPushButton *cmdCommandClear = nullptr;
    QTableView *lstLog = nullptr;
    ResultsModel *m_model = nullptr;
    QAction *m_copyPath = nullptr;
    QStatusBar *StatusBar1 = nullptr;
    std::array<QLabel *, 4> m_panels {};
    QWidget *m_panelStrip = nullptr;
    QMenu *mnuFile = nullptr;
    QAction *mnuExit = nullptr;
    QMenu *mnuEdit = nullptr;
    QAction *mnuUndoLastRun = nullptr;
    // What a run leaves alone unless told otherwise; kept for the window's life.
    QMenu *mnuOptions = nullptr;
    QAction *mnuIncludeBinary = nullptr;
    QAction *mnuIncludeIgnored = nullptr;
    QAction *mnuEditHardLinks = nullptr;
    QMenu *mnuEncoding = nullptr;
    QActionGroup *m_encodings = nullptr; // one checked: the legacy encoding
    QAction *mnuLineBreaksAny = nullptr;
    QMenu *mnuHelp = nullptr;
    QAction *mnuContent = nullptr;
    QAction *mnuAbout = nullptr;
};

} // namespace orvane
