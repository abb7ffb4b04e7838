#pragma once

// The search-path history behind the path box. A pure function.

#include <QString>
#include <QStringList>

namespace orvane {

// Puts a picked path at the top of the history: it is inserted at 0 and an earlier, exactly
// equal item (case counts) is removed; all others keep their order. Returns the position, in
// the list after the insertion, of the item removed, or -1 when there was none, so a combo box
// can be changed the same way.
inline int UpdatePathHistory(QStringList &items, const QString &path)
{
    items.insert(0, path);
    for (int i = 1; i < items.size(); ++i) {
        if (items.at(i) == path) {
            items.removeAt(i);
            return i;
        }
    }
    return -1;
}

} // namespace orvane
