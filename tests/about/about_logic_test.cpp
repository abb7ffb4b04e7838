#include "about/about_logic.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(AboutPlacement, CentredAcrossAndAThirdDown)
{
    // 1024 x 768 pixels is 15360 x 11520 twips; the dialog 5055 x 4500 twips outer.
    const TwipsPoint at = AboutPlacement(15360, 11520, 5055, 4500);
    EXPECT_FLOAT_EQ(at.left, 5152.5f);
    EXPECT_FLOAT_EQ(at.top, 2340.0f);
}

TEST(AboutPlacement, ScreenSmallerThanDialogGivesNegativeOffsets)
{
    const TwipsPoint at = AboutPlacement(3000, 3000, 5055, 4500);
    EXPECT_FLOAT_EQ(at.left, -1027.5f);
    EXPECT_FLOAT_EQ(at.top, -500.0f);

    // Kept in pixels too, and measured from the screen's own corner.
    EXPECT_EQ(AboutPlacementPixels(QRect(0, 0, 200, 200), QSize(329, 272)), QPoint(-65, -24));
    EXPECT_EQ(AboutPlacementPixels(QRect(1920, 0, 1280, 1024), QSize(329, 272)),
              QPoint(1920 + 476, 251));
}

TEST(AboutPlacement, OuterSizeUsesTheOwnersFrameUntilTheDialogHasOne)
{
    const QSize client(329, 272);
    const QMargins titled(4, 30, 4, 4);
    // Framed: its own frame. Not yet framed: the owner's, from the same window manager (the
    // client size alone would misplace it by a third of the frame's height). No window
    // manager at all: no frame.
    EXPECT_EQ(AboutOuterSize(client, QMargins(2, 2, 2, 2), titled), QSize(333, 276));
    EXPECT_EQ(AboutOuterSize(client, QMargins(), titled), QSize(337, 306));
    EXPECT_EQ(AboutOuterSize(client, QMargins(), QMargins()), client);
}

TEST(AboutTexts, CaptionAndVersionLine)
{
    EXPECT_EQ(AboutCaption(QStringLiteral("Orvane Replace")),
              QStringLiteral("关于 Orvane Replace"));
    EXPECT_EQ(VersionLine(1, 10, 0), QStringLiteral("Ver 1.10.0"));
    EXPECT_EQ(VersionLine(0, 0, 7), QStringLiteral("Ver 0.0.7"));
}

TEST(HelpFilePath, ComposedWithoutNormalising)
{
    EXPECT_EQ(HelpFilePath(QStringLiteral("/opt/orvane")), QStringLiteral("/opt/orvane/help.chm"));
    // A folder ending in a separator keeps both: nothing is tidied away.
    EXPECT_EQ(HelpFilePath(QStringLiteral("/opt/orvane/")),
              QStringLiteral("/opt/orvane//help.chm"));
    EXPECT_EQ(HelpFilePath(QStringLiteral("/")), QStringLiteral("//help.chm"));
}

} // namespace
} // namespace orvane
