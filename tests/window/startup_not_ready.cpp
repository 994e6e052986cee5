// The whole start-up of a run whose port connection is not ready, as a program of its own: the
// real error box (closed here as a person would), then the program must end by itself once its
// event loop runs. A watchdog fails the run if it does not.
#include "application.h"
#include "fake_system.h"
#include "unit1.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int g_failures = 0;

void Expect(bool condition, const std::string& what) {
    if (!condition) {
        std::fprintf(stderr, "FAIL: %s\n", what.c_str());
        ++g_failures;
    }
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VERDAN"));

    lptio::TFakeSystem fake;
    fake.Script.DriverRunning = false;
    fake.Script.ManagerOpens = false;
    fake.Script.OpenError = 5;

    int boxes = 0;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        ++boxes;
        Expect(box->text() == QString::fromUtf8("Ошибка при создании объекта Lpt,  драйвер ERROR,  код = 5"),
               "box text: " + box->text().toStdString());
        Expect(box->windowTitle() == QStringLiteral("ERROR"),
               "box caption: " + box->windowTitle().toStdString());
        Expect(box->icon() == QMessageBox::NoIcon, "box has no icon");
        Expect(box->buttons().size() == 1 && box->button(QMessageBox::Ok), "box has one OK button");
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
    });
    closer.start(20);

    QTimer::singleShot(20000, [] {
        std::fprintf(stderr, "FAIL: the program did not end by itself\n");
        std::_Exit(3);
    });

    int exitCode = -1;
    {
        verdan::TForm1 form(fake);
        Expect(boxes == 1, "one box during FormCreate, got " + std::to_string(boxes));
        Expect(form.FPort && !form.FPort->IsReady(), "the connection is kept although not ready");
        Expect(form.ComboBox1.Items().empty() && form.ComboBox1.Text().empty(), "the port list is empty");
        Expect(verdan::vcl::Terminated(), "the end of the run is requested");
        exitCode = verdan::vcl::Run(form);
    }
    Expect(exitCode == 0, "exit code " + std::to_string(exitCode));
    Expect(boxes == 1, "exactly one box, got " + std::to_string(boxes));
    if (g_failures == 0)
        std::printf("PASS: not ready, code 5: box shown, program ended by itself\n");
    return g_failures == 0 ? 0 : 1;
}
