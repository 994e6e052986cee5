#include "application.h"

#include "convert.h"
#include "system_colors.h"

#include <QApplication>
#include <QMetaObject>
#include <QToolTip>
#include <QWidget>

#include <algorithm>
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
std::uint64_t g_userChanges = 0;

void ShowRealBox(const TMessageBoxRequest& request) {
    QMessageBox box(request.Icon, QString::fromStdString(request.Caption),
                    QString::fromStdString(request.Text), QMessageBox::Ok,
                    request.Owner ? request.Owner : QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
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

std::optional<std::string> RunCatching(const TNotifyEvent& handler) noexcept {
    try {
        if (handler)
            handler();
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    } catch (...) {
        return std::string("Unknown exception");
    }
}

void InvokeHandler(const TNotifyEvent& handler) noexcept {
    if (const auto message = RunCatching(handler))
        ReportCaught(*message);
}

void ReportTimerFailure(const std::string& message, TFailureLatch& latch,
                        std::chrono::steady_clock::time_point now) noexcept {
    const bool sameFault = !latch.Reported.empty() && latch.UserChanges == g_userChanges &&
                           now - latch.LastFailure < FAILURE_QUIET_TIME;
    if (!sameFault)
        latch.Reported.clear();
    const bool known =
        std::find(latch.Reported.begin(), latch.Reported.end(), message) != latch.Reported.end();
    if (!known && g_errorBoxOpen)
        return; // shown at a failure after that box has been dismissed
    latch.LastFailure = now;
    if (known)
        return;
    try {
        if (latch.Reported.empty())
            latch.UserChanges = g_userChanges;
        // Noted before the box opens, so that the timer's ticks under its own box stay quiet.
        latch.Reported.push_back(message);
    } catch (...) {
        return; // out of memory: this failure goes unreported rather than escaping
    }
    ReportCaught(message);
}

void NoteUserChange() noexcept {
    ++g_userChanges;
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
