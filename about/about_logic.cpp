/*
 * Places the About dialog and builds its caption, version line and help path, with no widgets
 * involved. AboutPlacementPixels turns pixel sizes into twips, lets AboutPlacement do the
 * centring, then rounds back to pixels and adds the screen's corner.
 */
#include "about/about_logic.h"

#include <cmath>

namespace orvane {

TwipsPoint AboutPlacement(float screenWidth, float screenHeight, float dialogWidth,
                          float dialogHeight)
{
    return { (screenWidth - dialogWidth) / 2.0f, (screenHeight - dialogHeight) / 3.0f };
}

QPoint AboutPlacementPixels(const QRect &screenGeometry, const QSize &dialogOuterSize)
{
    const float t = kTwipsPerPixel;
    const TwipsPoint at = AboutPlacement(screenGeometry.width() * t, screenGeometry.height() * t,
                                         dialogOuterSize.width() * t, dialogOuterSize.height() * t);
    // For example, a 1920 x 1080 screen at (0, 0) and a 400 x 300 outer size give (1520 / 2, 780 /
    // 3) = (760, 260).
    return screenGeometry.topLeft()
        + QPoint(int(std::lround(at.left / t)), int(std::lround(at.top / t)));
}

QSize AboutOuterSize(const QSize &clientSize, const QMargins &ownFrame, const QMargins &ownerFrame)
{
    return clientSize.grownBy(ownFrame.isNull() ? ownerFrame : ownFrame);
}

QString AboutCaption(const QString &applicationTitle)
{
    return QStringLiteral("关于 ") + applicationTitle;
}

QString VersionLine(int major, int minor, int revision)
{
    return QStringLiteral("Ver %1.%2.%3").arg(major).arg(minor).arg(revision);
}

QString HelpFilePath(const QString &programFolder)
{
    return programFolder + QStringLiteral("/help.chm");
}

} // namespace orvane
