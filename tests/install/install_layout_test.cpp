// The installed layout: the programs and help.chm in lib/orvane-replace/, relative links to them
// in bin/. The program must find help.chm through the link however it is started, and its
// windows must claim the desktop entry that is installed.

#include "tests/run/run_test_support.h"
#include "tests/support/program_run.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

// Runs `command` (a path, or a bare name looked up in `searchPath` as a desktop launcher
// does) with argv[0] as given, and captures its standard output.
test::ProgramResult runProbe(const std::string &command, const std::string &searchPath)
{
    return test::runProgram({ command }, test::ProgramOptions::searching(searchPath));
}

TEST(InstalledLayout, HelpIsFoundThroughTheLinkInBin)
{
    TempTree prefix;
    const fs::path root = fs::canonical(prefix.root());
    const fs::path pkgdir = root / "bin" / ORVANE_BIN_TO_PKGDIR;
    fs::create_directories(root / "bin");
    fs::create_directories(root / "local/bin");
    fs::create_directories(pkgdir);
    fs::copy_file(ORVANE_PROBE_PATH, pkgdir / "orvane-replace");
    // The same relative link the install puts in bin/, and a link to that link, as an
    // administrator may add in another folder of PATH.
    fs::create_symlink(fs::path(ORVANE_BIN_TO_PKGDIR) / "orvane-replace",
                       root / "bin/orvane-replace");
    fs::create_symlink(root / "bin/orvane-replace", root / "local/bin/orvane-replace");

    const std::string help = fs::weakly_canonical(pkgdir / "help.chm").string();
    EXPECT_EQ(fs::weakly_canonical(pkgdir), root / "lib/orvane-replace");
    struct Case
    {
        const char *name;
        std::string command;
        std::string searchPath;
    } cases[] = {
        { "by name from PATH, as the desktop entry starts it", "orvane-replace",
          (root / "bin").string() },
        { "through the link by its full path", (root / "bin/orvane-replace").string(), "/usr/bin" },
        { "through a link to the link", "orvane-replace", (root / "local/bin").string() },
        { "from its own folder", (pkgdir / "orvane-replace").string(), "/usr/bin" },
    };
    for (const Case &c : cases) {
        const test::ProgramResult result = runProbe(c.command, c.searchPath);
        EXPECT_EQ(result.status, 0) << c.name;
        EXPECT_EQ(result.out, help + "\n" ORVANE_DESKTOP_ID "\n") << c.name;
    }
}

// The windows claim the desktop entry by its id; the entry, the metainfo and the icon must
// carry that same id, or the desktop shows no icon or name for the window.
TEST(InstalledLayout, OneDesktopIdEverywhere)
{
    const fs::path dist = ORVANE_DIST_DIR;
    const std::string id = ORVANE_DESKTOP_ID;
    const auto read = [](const fs::path &path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string entry = read(dist / (id + ".desktop"));
    const std::string metainfo = read(dist / (id + ".metainfo.xml"));
    EXPECT_NE(entry.find("\nIcon=" + id + "\n"), std::string::npos);
    EXPECT_NE(metainfo.find("<id>" + id + "</id>"), std::string::npos);
    EXPECT_NE(metainfo.find("<launchable type=\"desktop-id\">" + id + ".desktop</launchable>"),
              std::string::npos);
    for (const char *size : { "16x16", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256" })
        EXPECT_TRUE(fs::is_regular_file(dist / "../assets/hicolor" / size / "apps" / (id + ".png")))
            << size;
    EXPECT_TRUE(fs::is_regular_file(dist / "../assets/hicolor/scalable/apps" / (id + ".svg")));
}

// The desktop's icon is the window's icon: the window's 256-colour 32 x 32 picture is the
// theme's 32-pixel icon reduced to 256 colours, so a drawing changed and repainted for one
// but not the other shows here.
TEST(InstalledLayout, ThemeIconIsTheWindowIcon)
{
    const fs::path assets = fs::path(ORVANE_DIST_DIR) / "../assets";
    const QImage window(QString::fromStdString((assets / "icon.png").string()));
    const QImage theme(QString::fromStdString(
        (assets / "hicolor/32x32/apps" / (std::string(ORVANE_DESKTOP_ID) + ".png")).string()));
    ASSERT_FALSE(window.isNull());
    ASSERT_FALSE(theme.isNull());
    const QImage reduced = theme.convertToFormat(QImage::Format_ARGB32)
                               .convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    EXPECT_EQ(reduced.convertToFormat(QImage::Format_ARGB32),
              window.convertToFormat(QImage::Format_ARGB32));
}

} // namespace
} // namespace orvane
