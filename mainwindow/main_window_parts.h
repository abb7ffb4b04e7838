#pragma once

// What the files of the main window share: designed places in twips, and text at the
// window's edge.

#include "mainwindow/window_layout.h"

#include <QRect>
#include <QString>

#include <algorithm>
#include <string_view>

namespace orvane {

// Converts a designed rectangle to pixels by its edges, so neighbours that meet in twips still
// meet in pixels.
inline QRect twipsRect(double left, double top, double width, double height)
{
    const int x = TwipsToPixels(left);
    const int y = TwipsToPixels(top);
    return QRect(x, y, std::max(0, TwipsToPixels(left + width) - x),
                 std::max(0, TwipsToPixels(top + height) - y));
}

inline QString fromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace orvane
