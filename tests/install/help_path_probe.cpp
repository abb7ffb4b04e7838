// Prints, one per line, the help file the program opens from where it was started and the
// desktop entry its windows belong to.

#include "about/about_logic.h"
#include "about/app_identity.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    orvane::SetUpApplication(app);
    std::printf("%s\n%s\n",
                qPrintable(orvane::HelpFilePath(QCoreApplication::applicationDirPath())),
                qPrintable(QGuiApplication::desktopFileName()));
    return 0;
}
