// What the program asks of its application object: modal message boxes, the standard error
// report at every event boundary, the application-wide hint colour, and the end of the run.
#pragma once

#include "colors.h"

#include <QMessageBox>

#include <functional>
#include <string>

class QWidget;

namespace verdan::vcl {

using TNotifyEvent = std::function<void()>;

// One modal message box as the program asks for it; it always has a single OK button.
struct TMessageBoxRequest {
    std::string Text;
    std::string Caption;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    // The window that owns the box; none: the application's (its active window, if any).
    QWidget* Owner = nullptr;
};

using TMessageBoxShower = std::function<void(const TMessageBoxRequest&)>;

// Replaces how boxes are shown (tests count them instead of waiting on a person); an empty
// function brings back the real modal QMessageBox.
void SetMessageBoxShower(TMessageBoxShower shower);

// Shows the box and returns when it is dismissed; events, timer ticks included, go on meanwhile.
void ShowModalMessage(const TMessageBoxRequest& request);

// A timer's memory of its failures, so that a handler failing at every tick is reported once.
struct TFailureLatch {
    bool Reported = false;
};

// Event boundaries. Every handler that the toolkit calls from its event loop runs through one
// of these: an exception ends the handler and is shown by the standard error report (caption
// the application title, error icon, OK), and the program goes on.
//
// Reporting rules, so that a recurring error never piles up boxes:
// - one error box at a time: an error raised while the error box is open is not shown;
// - a timer reports its first failure only; later failures of that timer are not reported
//   until its handler has once completed without error (a 1 ms timer would otherwise raise a
//   box at every tick, and every tick under the open box);
// - errors of user actions (clicks, typing, choices) are always reported.
void InvokeHandler(const TNotifyEvent& handler) noexcept;
void InvokeTimerHandler(const TNotifyEvent& handler, TFailureLatch& latch) noexcept;

// The standard error report for one message: the application title as caption, the error
// icon, and the message with its final period. Returns false when another error box is open.
bool ShowErrorReport(const std::string& message);

// The application-wide background colour of pop-up hints.
void SetHintColor(TColor color);
TColor HintColor();

// Requests the end of the run. It takes effect when the main event loop runs; a request made
// before the loop starts ends the loop as soon as it starts.
void Terminate();
bool Terminated();

// Shows the main window and runs the event loop until the end is requested or the main
// window closes. Returns the loop's exit code.
int Run(QWidget& mainForm);

} // namespace verdan::vcl
