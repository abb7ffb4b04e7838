#pragma once

// Window geometry is designed in twips, 1440 to the inch: 15 to a device-independent pixel at
// 96 dpi. Qt scales pixels for high-dpi screens, so one factor serves every window.

namespace orvane {

inline constexpr int kTwipsPerPixel = 15;

// Rounds half away from zero, so a designed edge lands on the nearest pixel on either side of 0.
inline constexpr int TwipsToPixels(double twips)
{
    const double px = twips / kTwipsPerPixel;
    return static_cast<int>(px < 0 ? px - 0.5 : px + 0.5);
}

} // namespace orvane
