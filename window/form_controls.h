// The window's controls as the receiver, the transmitter, the lamps and the line operations see
// them: plain reads and writes of TForm1's components, nothing more. Every rule about counts,
// clamping and change events lives in the logic or in the controls themselves.
#pragma once

#include "lamps.h"
#include "line_signals.h"
#include "receiver.h"
#include "transmitter.h"

namespace verdan {

// A forward declaration is enough because only a reference is held here; the method bodies need
// the full type, so the .cpp includes unit1.h.
class TForm1;

// One object implements all four interfaces, so the separate parts of the logic work on the same
// form and see each other's changes at once through its controls.
class TFormControls final : public ILineSettings,
                            public IReceiverControls,
                            public ITransmitterControls,
                            public ILampControls {
  public:
    // Only binds the reference and reads no control. The form is not owned and has to outlive this
    // object.
    explicit TFormControls(TForm1& form) : m_form(form) {}

    // ILineSettings
    std::string PortText() const override;
    std::string ReceiveRegisterText() const override;
    std::string ReceiveBitText() const override;
    bool ReceiveInverted() const override;
    std::string ControlBitText() const override;
    bool ControlInverted() const override;

    // IReceiverControls
    std::string PulseCountText() const override;
    void SetPulseCountText(const std::string& text) override;
    int PulseLatch() const override;
    void SetPulseLatch(int value) override;
    std::string SessionCountText() const override;
    void SetSessionCountText(const std::string& text) override;
    int SessionLatch() const override;
    void SetSessionLatch(int value) override;
    int LoopDelay() const override;
    // Enabling a timer that is already enabled changes nothing, so a repeated true does not delay
    // the next tick.
    void SetPollTimerEnabled(bool enabled) override;
    void SetSessionWatchEnabled(bool enabled) override;
    void AppendLogLine(const std::string& line) override;
    void SetPulseCountColor(TColor color) override;
    void SetLoopDelayCaption(const std::string& text) override;

    // ITransmitterControls
    std::string SentText() const override;
    void SetSentText(const std::string& text) override;
    std::string CountText() const override;
    void SetCountText(const std::string& text) override;
    std::string EchoText() const override;
    void SetEchoText(const std::string& text) override;
    std::string SessionMaskText() const override;
    int DelayPosition() const override;
    // DelayPosition may not return the number passed here: with a slider range of 0 to 100, 130
    // reads back as 100.
    void SetDelayPosition(int position) override;
    void SetDelayCaption(const std::string& text) override;
    // Raises ERangeError when the value is below the gauge's minimum; a value equal to the minimum
    // is accepted and shows 0%.
    void SetGaugeMaxValue(int value) override;
    void SetGaugeForeColor(TColor color) override;
    void SetGaugeProgress(int value) override;
    bool AutoRepeat() const override;
    bool AutoCorrect() const override;
    int RepeatPause() const override;
    int DelayIncrement() const override;
    void SetRepeatTimerEnabled(bool enabled) override;
    void SetRepeatTimerInterval(int milliseconds) override;
    int OffLatch() const override;
    void SetOffLatch(int value) override;

    // ILampControls
    void SetReceiveLamp(bool lit) override;
    void SetControlLamp(bool lit) override;
    void SetErrorLamp(bool lit) override;

  private:
    // The getters can be const because constness does not reach through a reference; the form
    // itself stays modifiable, and the reference cannot be bound to another form later.
    TForm1& m_form;
};

} // namespace verdan
