// The pulse transmitter: the counted burst on Pin 14 framed by the session signal, its stop,
// and the automatic repeat with a growing step delay.
#pragma once

#include "colors.h"
#include "event_loop.h"
#include "line_signals.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace verdan {

enum class TBeep { Default, Warning };

// The two system sounds.
class ISound {
  public:
    virtual ~ISound() = default;
    virtual void Beep(TBeep sound) = 0;
};

// The transmitter's controls, read and written at the moments the burst needs them.
class ITransmitterControls {
  public:
    virtual ~ITransmitterControls() = default;
    virtual std::string SentText() const = 0; // Edit1
    virtual void SetSentText(const std::string& text) = 0;
    virtual std::string CountText() const = 0; // Edit2
    virtual void SetCountText(const std::string& text) = 0;
    virtual std::string EchoText() const = 0; // Edit6
    virtual void SetEchoText(const std::string& text) = 0;
    virtual std::string SessionMaskText() const = 0; // ComboBox4
    virtual int DelayPosition() const = 0;           // TrackBar2
    // Clamped to 0..100; a position that changes runs TrackBar2's change handler at once.
    virtual void SetDelayPosition(int position) = 0;
    virtual void SetDelayCaption(const std::string& text) = 0; // Label7
    // Gauge1. A negative maximum raises ERangeError.
    virtual void SetGaugeMaxValue(int value) = 0;
    virtual void SetGaugeForeColor(TColor color) = 0;
    virtual void SetGaugeProgress(int value) = 0;         // kept within 0..MaxValue by the gauge
    virtual bool AutoRepeat() const = 0;                  // CheckBox2
    virtual bool AutoCorrect() const = 0;                 // CheckBox4
    virtual int RepeatPause() const = 0;                  // SpinEdit1 value
    virtual int DelayIncrement() const = 0;               // SpinEdit2 value
    virtual void SetRepeatTimerEnabled(bool enabled) = 0; // Timer2
    virtual void SetRepeatTimerInterval(int milliseconds) = 0;
    virtual int OffLatch() const = 0; // SpeedButton4.Tag
    virtual void SetOffLatch(int value) = 0;
};

// Label7: the column heads of the transmitter group, ending with the step delay. The three
// texts differ only in the blanks between "Управление" and "Задержка" (4, 7 and 6).
inline constexpr std::string_view DELAY_CAPTION_AT_START =
    "Контроль  Данные  Бит CLK     Управление    Задержка : 70";
inline constexpr std::string_view DELAY_CAPTION_ON_CHANGE =
    "Контроль  Данные  Бит CLK     Управление       Задержка : ";
inline constexpr std::string_view DELAY_CAPTION_ON_MISMATCH =
    "Контроль  Данные  Бит CLK     Управление      Задержка : ";

// The burst and the handlers of the transmitter group. Every value of one burst lives in that
// call of Transmit, so a burst started from inside another one's event dispatch runs to its
// end and the outer one then goes on with its own counts.
class TPulseTransmitter {
  public:
    TPulseTransmitter(TLineSignals& lines, ITransmitterControls& controls, IEventLoop& events, ISound& sound)
        : m_lines(lines), m_controls(controls), m_events(events), m_sound(sound) {}

    // Returns when the burst has ended (last step, TxStop, or an error, which passes out).
    void Transmit();

    void SpeedButton2Click();           // "TX"
    void SpeedButton4Click();           // "OFF"
    void Timer2Timer();                 // the repeat
    void TrackBar2Change(int position); // the delay slider moved
    void SpinEdit1Change();             // the repeat pause changed

  private:
    void SessionSignalOn(std::uint8_t mask);
    void SessionSignalOff(std::uint8_t mask);

    TLineSignals& m_lines;
    ITransmitterControls& m_controls;
    IEventLoop& m_events;
    ISound& m_sound;
};

} // namespace verdan
