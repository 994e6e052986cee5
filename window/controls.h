// The kinds of control the window is built from, on Qt Widgets, each with the behaviour the
// program relies on. Where Qt differs (restart rules of timers, which changes fire events,
// clamping), the difference is settled here and nowhere else.
//
// Events are plain function objects (OnChange, OnClick, OnTimer). An event that comes from the
// event loop (the user, a timer tick) runs its handler through the error report of
// application.h; an event that a program call causes (SetText, SetPosition, SetValue,
// SetChecked, Click) runs its handler at once, inside that call, and an error it raises goes
// back to the caller, so that it ends the handler that made the call.
#pragma once

#include "application.h"
#include "colors.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace verdan::vcl {

// What every component carries: a free integer for the program's own use.
struct TComponent {
    int Tag = 0;
};

// A visible control: its place in the keyboard order among its parent's children, -1 for
// controls that never take the focus.
struct TControl : TComponent {
    int TabOrder = -1;
};

// The error text of a value a control refuses.
std::string RangeErrorMessage(std::int64_t low, std::int64_t high);

class TPanel : public QFrame, public TControl {
  public:
    explicit TPanel(QWidget* parent);
};

class TGroupBox : public QGroupBox, public TControl {
  public:
    explicit TGroupBox(QWidget* parent);
    std::string Caption() const;
    void SetCaption(std::string_view caption);
};

// Text without a window of its own: takes no focus and no mouse. An auto-sized label widens to
// its text when the text does not fit; a fixed-size one keeps its width.
class TLabel : public QLabel, public TControl {
  public:
    explicit TLabel(QWidget* parent);
    std::string Caption() const;
    void SetCaption(std::string_view caption);
    bool AutoSize = true;
    void SetFontColor(TColor color);

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void FitWidth();
};

// Text in a window of its own, with a sunken border.
class TStaticText : public QLabel, public TControl {
  public:
    explicit TStaticText(QWidget* parent);
    std::string Caption() const;
    void SetCaption(std::string_view caption);
    void SetColor(TColor color);
};

// Single-line text field. OnChange fires on every change of its text, by the user or the
// program; a text equal to the present one is no change.
class TEdit : public QLineEdit, public TControl {
  public:
    explicit TEdit(QWidget* parent);
    std::string Text() const;
    void SetText(std::string_view text);
    TColor Color() const { return m_color; }
    void SetColor(TColor color);
    TNotifyEvent OnChange;

  private:
    bool m_settingText = false;
    TColor m_color = clWindow;
};

// Integer field with up and down buttons that step by 1. Value reads the text as typed (the
// minimum when it is not a number); values set by the buttons or the program are clamped, a
// typed one when the field loses the focus. Minimum equal to maximum means no bounds.
class TSpinEdit : public TEdit {
  public:
    explicit TSpinEdit(QWidget* parent);
    std::int32_t MinValue() const { return m_min; }
    std::int32_t MaxValue() const { return m_max; }
    void SetMinValue(std::int32_t value) { m_min = value; }
    void SetMaxValue(std::int32_t value) { m_max = value; }
    std::int32_t Value() const;
    void SetValue(std::int64_t value);
    QToolButton& UpButton() { return *m_up; }
    QToolButton& DownButton() { return *m_down; }

  protected:
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    std::int64_t CheckValue(std::int64_t value) const;
    void Step(int delta);
    std::int32_t m_min = 0;
    std::int32_t m_max = 0;
    QToolButton* m_up;
    QToolButton* m_down;
};

// Multi-line plain-text field with a vertical scroll bar; Tab moves the focus on.
class TRichEdit : public QPlainTextEdit, public TControl {
  public:
    explicit TRichEdit(QWidget* parent);
    std::string Text() const;
    std::vector<std::string> Lines() const;
    void AddLine(std::string_view line);
    TColor Color() const { return m_color; }
    void SetColor(TColor color);

  private:
    TColor m_color = clWindow;
    bool m_addingLine = false;
};

// Editable combo box; the program works with its text only. OnChange fires when the user picks
// an item (the one shown included) or edits the text; the program's own changes fire nothing.
class TComboBox : public QComboBox, public TControl {
  public:
    explicit TComboBox(QWidget* parent);
    std::string Text() const;
    void SetText(std::string_view text);
    std::vector<std::string> Items() const;
    void SetItems(const std::vector<std::string>& items);
    void ClearItems();
    void AddItem(std::string_view item);
    // Makes the item's text the combo box's text.
    void SelectItem(int index);
    TNotifyEvent OnChange;

  private:
    bool m_finishingEdit = false;
};

class TCheckBox : public QCheckBox, public TControl {
  public:
    explicit TCheckBox(QWidget* parent);
    bool Checked() const { return isChecked(); }
    void SetChecked(bool checked) { setChecked(checked); }
};

// The radio buttons of one parent form a group. OnClick fires when a button goes from not
// checked to checked; clicking the checked one fires nothing. Only the checked one is a tab stop.
class TRadioButton : public QRadioButton, public TControl {
  public:
    explicit TRadioButton(QWidget* parent);
    bool Checked() const { return isChecked(); }
    void SetChecked(bool checked);
    TNotifyEvent OnClick;

  protected:
    void focusInEvent(QFocusEvent* event) override;

  private:
    void KeepCheckedButtonTabStop();
    bool m_settingChecked = false;
};

// Button that never takes the focus; a flat one shows its border only under the mouse. A glyph
// of two images side by side shows the left one while enabled and the right one while disabled.
class TSpeedButton : public QToolButton, public TControl {
  public:
    explicit TSpeedButton(QWidget* parent);
    std::string Caption() const;
    void SetCaption(std::string_view caption);
    void SetFlat(bool flat) { setAutoRaise(flat); }
    bool Flat() const { return autoRaise(); }
    void SetGlyph(const QPixmap& twoImages);
    bool Enabled() const { return isEnabled(); }
    void SetEnabled(bool enabled) { setEnabled(enabled); }
    // The program's own click: runs OnClick at once.
    void Click();
    TNotifyEvent OnClick;
};

// Slider over the integer positions of its range. OnChange fires once after each scroll action
// of the user (also one that leaves the position as it was) and once whenever the program
// changes the position; a position set by the program is clamped to the range.
class TTrackBar : public QSlider, public TControl {
  public:
    explicit TTrackBar(QWidget* parent);
    int Position() const { return value(); }
    void SetPosition(std::int64_t position);
    int Min() const { return minimum(); }
    int Max() const { return maximum(); }
    void SetRange(int min, int max) { setRange(min, max); }
    // A tick mark every that many positions.
    void SetFrequency(int frequency) { setTickInterval(frequency); }
    TNotifyEvent OnChange;

  protected:
    bool event(QEvent* event) override;

  private:
    bool m_settingPosition = false;
    int m_pendingActions = 0;
    int m_eventDepth = 0;
};

// Progress bar showing its percentage as text. Progress is kept within MinValue..MaxValue; a
// maximum below the minimum (or a minimum above the maximum) is refused with ERangeError.
class TGauge : public QWidget, public TControl {
  public:
    explicit TGauge(QWidget* parent);
    std::int32_t MinValue() const { return m_min; }
    std::int32_t MaxValue() const { return m_max; }
    std::int32_t Progress() const { return m_progress; }
    void SetMinValue(std::int32_t value);
    void SetMaxValue(std::int32_t value);
    void SetProgress(std::int64_t value);
    // (Progress - MinValue) * 100 / (MaxValue - MinValue), truncated; 0 when they are equal.
    int PercentDone() const;
    std::string Text() const;
    TColor ForeColor() const { return m_foreColor; }
    TColor BackColor() const { return m_backColor; }
    TColor Color() const { return m_color; }
    void SetForeColor(TColor color);
    void SetBackColor(TColor color);
    void SetColor(TColor color);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::int32_t m_min = 0;
    std::int32_t m_max = 100;
    std::int32_t m_progress = 0;
    TColor m_foreColor = clBlack;
    TColor m_backColor = 0xFFFFFF;
    TColor m_color = clBtnFace;
};

// Calls OnTimer every Interval milliseconds while enabled, through the event queue. Enabling an
// enabled timer changes nothing; a new interval of an enabled timer starts its pause anew; an
// interval of 0 (or less) never ticks. A handler that fails leaves the timer enabled.
class TTimer : public QObject, public TComponent {
  public:
    explicit TTimer(QObject* parent = nullptr);
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool enabled);
    int Interval() const { return m_interval; }
    void SetInterval(int interval);
    // Whether ticks are being delivered now (enabled with an interval above 0).
    bool IsTicking() const { return m_timer.isActive(); }
    TNotifyEvent OnTimer;

  private:
    void UpdateTimer();
    void Tick();
    QTimer m_timer;
    bool m_enabled = true;
    int m_interval = 1000;
    // When the next tick is due. Ticks keep to this rhythm instead of starting each pause when
    // the last tick was handled, which at 1 ms would lose the wake-up delay at every tick.
    std::chrono::steady_clock::time_point m_due;
    TFailureLatch m_failure;
    bool m_inHandler = false;
};

} // namespace verdan::vcl
