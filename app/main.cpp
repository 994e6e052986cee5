// Project1: start-up and the end of the run.
#include "application.h"
#include "system_factory.h"
#include "unit1.h"

#include <QApplication>

namespace {

// The program takes no command line. Qt would read its own options from it (a caption, a
// geometry, a platform, a style), so the application object gets the program's name alone.
char g_programName[] = "verdan";

} // namespace

int main(int argc, char* argv[]) {
    int toolkitArgc = 1;
    char* toolkitArgv[] = {argc > 0 && argv[0] ? argv[0] : g_programName, nullptr};
    QApplication application(toolkitArgc, toolkitArgv);
    // The title under which the desktop lists the program; also the caption of error reports.
    // (Not the display name: Qt would append that to every window caption.)
    QApplication::setApplicationName(QStringLiteral("VERDAN"));

    // The system outlives the window, whose connection works through it to the end.
    const auto system = lptio::CreateSystemApi();
    int exitCode = 0;
    {
        verdan::TForm1 Form1(*system);
        exitCode = verdan::vcl::Run(Form1);
    } // FormDestroy
    return exitCode;
}
