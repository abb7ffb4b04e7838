// The results list's own commands: open a row's file or folder, copy the selected paths, and
// Show Changes, whose reading is done on the window's worker.

#include "mainwindow/main_window.h"

#include "mainwindow/changes_dialog.h"
#include "mainwindow/results_model.h"
#include "platform/document_open.h"
#include "platform/file_system.h"
#include "run/changes_source.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMessageBox>
#include <QTableView>

#include <algorithm>
#include <exception>
#include <functional>
#include <string>

namespace orvane {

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

// What a Show Changes reading hands back: the lines the dialog shows, or why there are none.
struct frmMain::ChangesResult
{
    bool ok = false;
    FileChanges changes;
    platform::FsError error;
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

    // Taken now, on this thread: the next run or an undo may release the store meanwhile.
    auto reading = std::make_shared<ChangesReading>();
    platform::FsError error;
    switch (m_changes->prepare(row, *reading, error)) {
    case ChangesSource::Prepared::Reading:
        break;
    case ChangesSource::Prepared::Failed:
        say(shownPath + QStringLiteral("\n\n") + QString::fromStdString(error.reason));
        return;
    case ChangesSource::Prepared::NothingToShow:
        say(shownPath
            + QStringLiteral("\n\nThis file was given back its content from before the last "
                             "run: there are no changes of a run to show."));
        return;
    }

    auto *dialog = new ChangesDialog(QStringLiteral("Changes - %1").arg(shownPath), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->showReading();
    auto keepGoing = std::make_shared<std::atomic<bool>>(true);
    // A dialog closed meanwhile wants no result: its reading may give up.
    connect(dialog, &QObject::destroyed, this, [keepGoing] { keepGoing->store(false); });
    ChangesJob job;
    job.id = ++m_lastChangesJob;
    job.keepGoing = keepGoing;
    job.dialog = dialog;
    job.shownPath = shownPath;
    try {
        // The reading uses only what it was given, never the window or the store.
        m_reader.post([this, id = job.id, reading, keepGoing]() mutable {
            auto result = std::make_shared<ChangesResult>();
            result->ok = reading->read(result->changes, result->error, *keepGoing);
            reading.reset(); // its descriptor goes now
            // Queued: the dialog belongs to the window's thread and may be closed meanwhile,
            // so the result goes to the window (which ends the worker before it goes) and is
            // taken there. A window that goes before it is taken drops the call and the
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
    ChangesDialog *dialog = job.dialog.data();
    if (!dialog)
        return; // closed meanwhile: the result goes with this call
    if (!result->ok) {
        delete dialog;
        const std::string &reason = result->error.reason;
        const QString text = result->changes.found
            ? QString::fromStdString(result->error.path + ": " + reason)
            : job.shownPath + QStringLiteral("\n\n") + QString::fromStdString(reason);
        // Not exec(): this arrives from the event loop, which keeps serving the window.
        auto *box
            = new QMessageBox(QMessageBox::Information, windowTitle(), text, QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("changesMessage"));
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    if (result->changes.found)
        dialog->showFound(result->changes.lines);
    else
        dialog->showHunks(result->changes.hunks);
}

void frmMain::endChangesJobs()
{
    // Each reading gives up at its next read; what it posts is dropped with the window.
    for (ChangesJob &job : m_changesJobs)
        job.keepGoing->store(false);
    m_changesJobs.clear();
}

} // namespace orvane
