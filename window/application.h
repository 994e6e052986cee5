// What the program asks of its application object: modal message boxes, the standard error
// report at every event boundary, the application-wide hint colour, and the end of the run.
#pragma once

#include "colors.h"

#include <QMessageBox>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// How long a timer's failures must stay away before the same failure counts as a new fault.
inline constexpr std::chrono::milliseconds FAILURE_QUIET_TIME{1000};

// A timer's memory of the fault it is failing with, so that one fault brings one error box.
struct TFailureLatch {
    // The messages reported since the fault began, each once.
    std::vector<std::string> Reported;
    // The count of the user's changes when the fault began (see NoteUserChange).
    std::uint64_t UserChanges = 0;
    std::chrono::steady_clock::time_point LastFailure{};
};

// Event boundaries. Every handler that the toolkit calls from its event loop runs through one
// of these: an exception ends the handler and is shown by the standard error report (caption
// the application title, error icon, OK), and the program goes on.
//
// Reporting rules, so that a recurring error never piles up boxes:
// - one error box at a time: an error raised while the error box is open is not shown (a
//   timer's error is shown at its next failure after the box has been dismissed);
// - a timer reports a fault once: while its handler keeps failing with a message already
//   reported, nothing more is shown, until the user changes something in the window or the
//   handler has gone a whole FAILURE_QUIET_TIME without failing. A message not yet reported
//   is reported. (A 1 ms timer would otherwise raise a box at every tick, and a count that
//   fails at every pulse one box per pulse.)
// - errors of user actions (clicks, typing, choices) are always reported.
void InvokeHandler(const TNotifyEvent& handler) noexcept;

// Runs a handler; an error it raises ends it and comes back as its message.
std::optional<std::string> RunCatching(const TNotifyEvent& handler) noexcept;
// Reports a timer's failure at the moment now by the rules above. Called after the handler has
// returned, so that the timer ticks on under its own box.
void ReportTimerFailure(const std::string& message, TFailureLatch& latch,
                        std::chrono::steady_clock::time_point now) noexcept;

// Called by the controls whenever the user changes something in the window (types, picks,
// checks, clicks, moves a slider); the program's own changes do not count.
void NoteUserChange() noexcept;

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
