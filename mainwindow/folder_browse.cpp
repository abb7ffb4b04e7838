/*
 * Runs the Browse command from the picker's answer. Cancel returns at once, an unusable name is
 * reported, and a picked folder goes to the top of the path box's list and into its text.
 * UpdatePathHistory is given the box's current items and returns an index for the box to remove,
 * negative meaning none.
 */
#include "mainwindow/folder_browse.h"

#include "about/app_identity.h"
#include "mainwindow/path_history.h"
#include "platform/folder_picker.h"

#include <QComboBox>
#include <QMessageBox>

namespace orvane {

QString UnusablePathMessage(const QString &path)
{
    return QStringLiteral("The folder \"%1\" cannot be used: its name is not valid text in the "
                          "file system's encoding (UTF-8), so a search would go to a different "
                          "folder or none. Rename the folder, or pick another one.")
        .arg(path);
}

void BrowseForSearchPath(QWidget *owner, QComboBox *cboFilePath, platform::FolderPicker &picker,
                         const UnusablePathReport &report)
{
    const platform::FolderPick pick = picker.pickFolder(owner);
    switch (pick.outcome) {
    case platform::FolderPick::Outcome::Cancelled:
        return;
    case platform::FolderPick::Outcome::Unusable:
        // An empty report falls back to the standard warning box.
        if (report)
            report(owner, pick.path);
        else
            QMessageBox::warning(owner, ApplicationTitle(), UnusablePathMessage(pick.path));
        return;
    case platform::FolderPick::Outcome::Picked:
        break;
    }

    QStringList items;
    for (int i = 0; i < cboFilePath->count(); ++i)
        items.append(cboFilePath->itemText(i));
    const int removed = UpdatePathHistory(items, pick.path);
    // The pick is inserted before the removal, so the returned index is applied to the list that
    // already has the pick at its top.
    cboFilePath->insertItem(0, pick.path);
    if (removed >= 0)
        cboFilePath->removeItem(removed);
    // The drop-down's current item follows the box: left as it was, it would be the item the
    // insertion pushed down, which the opened list highlights and Enter takes.
    cboFilePath->setCurrentIndex(0);
    cboFilePath->setEditText(pick.path);
}

} // namespace orvane
