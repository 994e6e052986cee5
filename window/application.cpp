#include "application.h"

#include "convert.h"
#include "system_colors.h"

#include <QApplication>
#include <QMetaObject>
#include <QToolTip>
#include <QWidget>

#include <exception>

namespace verdan::vcl {

namespace {

TMessageBoxShower& CustomShower() {
    static TMessageBoxShower shower;
    return shower;
}

bool g_errorBoxOpen = false;
bool g_terminated = false;
TColor g_hintColor = clInfoBk;

void ShowRealBox(const TMessageBoxRequest& request) {
    QMessageBox box(request.Icon, QString::fromStdString(request.Caption),
                    QString::fromStdString(request.Text), QMessageBox::Ok,
                    request.Owner ? request.Owner : QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Runs the handler and gives back the message of the error it raised, if any.
bool RunCatching(const TNotifyEvent& handler, std::string& message) noexcept {
    try {
        if (handler)
            handler();
        return true;
    } catch (const std::exception& error) {
        message = error.what();
    } catch (...) {
        message = "Unknown exception";
    }
    return false;
}

void ReportCaught(const std::string& message) noexcept {
    try {
        ShowErrorReport(message);
    } catch (...) {
        // A report that cannot be shown is dropped: nothing may escape into the event loop.
    }
}

} // namespace

void SetMessageBoxShower(TMessageBoxShower shower) {
    CustomShower() = std::move(shower);
}

void ShowModalMessage(const TMessageBoxRequest& request) {
    if (CustomShower())
        CustomShower()(request);
    else
        ShowRealBox(request);
}

bool ShowErrorReport(const std::string& message) {
    if (g_errorBoxOpen)
        return false;
    g_errorBoxOpen = true;
    struct TClose {
        ~TClose() { g_errorBoxOpen = false; }
    } closeOnExit;
    ShowModalMessage({MessageWithFinalPeriod(message), QCoreApplication::applicationName().toStdString(),
                      QMessageBox::Critical});
    return true;
}

void InvokeHandler(const TNotifyEvent& handler) noexcept {
    std::string message;
    if (!RunCatching(handler, message))
        ReportCaught(message);
}

void InvokeTimerHandler(const TNotifyEvent& handler, TFailureLatch& latch) noexcept {
    std::string message;
    if (RunCatching(handler, message)) {
        latch.Reported = false;
        return;
    }
    if (latch.Reported || g_errorBoxOpen)
        return;
    // Marked before the box opens, so that ticks of this timer under its own box stay quiet.
    latch.Reported = true;
    ReportCaught(message);
}

void SetHintColor(TColor color) {
    g_hintColor = color;
    QPalette palette = QToolTip::palette();
    palette.setColor(QPalette::ToolTipBase, ToQColor(color));
    palette.setColor(QPalette::Inactive, QPalette::ToolTipBase, ToQColor(color));
    QToolTip::setPalette(palette);
}

TColor HintColor() {
    return g_hintColor;
}

void Terminate() {
    g_terminated = true;
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

bool Terminated() {
    return g_terminated;
}

int Run(QWidget& mainForm) {
    mainForm.show();
    // A quit delivered before exec() is dropped by Qt (a modal box's loop may have run it), so
    // a request made during start-up is posted again for the loop that starts now.
    if (g_terminated)
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    return QApplication::exec();
}

} // namespace verdan::vcl
