#pragma once

// Who the program says it is: title, version and icon, set once on the application object.

#include <QIcon>
#include <QString>

class QApplication;

namespace orvane {

inline constexpr char kApplicationTitle[] = "Orvane Replace";
// The id the desktop knows the program by (its desktop entry, metainfo and icon are named so).
inline constexpr char kDesktopId[] = "example.orvane.Replace";

// Sets the application name (the title every window shows), the version from the build, the
// program icon as the default icon of every window and the desktop entry the windows belong to
// (so a Wayland desktop shows the entry's icon and name for them). Call once, right after the
// QApplication is made.
void SetUpApplication(QApplication &app);

// The 32 x 32 program icon, from the embedded pictures.
QIcon ProgramIcon();
// The application title, fixed for the build.
QString ApplicationTitle();
// Registers the embedded pictures (":/orvane/..."); safe to call any number of times.
void EnsureAboutResources();

} // namespace orvane
