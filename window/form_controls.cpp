/*
 * Forwards each call from the receiver, transmitter, lamp and line logic to one component of the
 * form. Nothing is cached: counts and latches live in the controls, so a read gives what the
 * window holds at that moment. Changing an edit field's text or the slider's position runs its
 * change handler before the setter returns, so the logic can be re-entered there, and the
 * handler's error comes out of the setter.
 */
#include "form_controls.h"

#include "unit1.h"

namespace verdan {

// --- line settings ---

std::string TFormControls::PortText() const {
    return m_form.ComboBox1.Text();
}
std::string TFormControls::ReceiveRegisterText() const {
    return m_form.ComboBox2.Text();
}
std::string TFormControls::ReceiveBitText() const {
    return m_form.ComboBox3.Text();
}
bool TFormControls::ReceiveInverted() const {
    return m_form.CheckBox1.Checked();
}
std::string TFormControls::ControlBitText() const {
    return m_form.ComboBox5.Text();
}
bool TFormControls::ControlInverted() const {
    return m_form.CheckBox3.Checked();
}

// --- receiver ---

std::string TFormControls::PulseCountText() const {
    return m_form.Edit3.Text();
}
// Writing the text already shown is no change: "5" over "5" fires nothing, while "6" over "5" runs
// OnChange, if set, inside this call.
void TFormControls::SetPulseCountText(const std::string& text) {
    m_form.Edit3.SetText(text);
}
int TFormControls::PulseLatch() const {
    return m_form.Edit3.Tag;
}
// Tag is a plain integer beside the text, so storing the latch fires no event, and changing the
// text does not by itself alter the latch.
void TFormControls::SetPulseLatch(int value) {
    m_form.Edit3.Tag = value;
}
std::string TFormControls::SessionCountText() const {
    return m_form.Edit4.Text();
}
// Edit4 runs its change handler itself when the text changes.
void TFormControls::SetSessionCountText(const std::string& text) {
    m_form.Edit4.SetText(text);
}
int TFormControls::SessionLatch() const {
    return m_form.Edit4.Tag;
}
void TFormControls::SetSessionLatch(int value) {
    m_form.Edit4.Tag = value;
}
int TFormControls::LoopDelay() const {
    return m_form.TrackBar1.Position();
}
void TFormControls::SetPollTimerEnabled(bool enabled) {
    m_form.Timer4.SetEnabled(enabled);
}
void TFormControls::SetSessionWatchEnabled(bool enabled) {
    m_form.Timer3.SetEnabled(enabled);
}
void TFormControls::AppendLogLine(const std::string& line) {
    m_form.RichEdit1.AddLine(line);
}
void TFormControls::SetPulseCountColor(TColor color) {
    m_form.Edit3.SetColor(color);
}
void TFormControls::SetLoopDelayCaption(const std::string& text) {
    m_form.Label6.SetCaption(text);
}

// --- transmitter ---

std::string TFormControls::SentText() const {
    return m_form.Edit1.Text();
}
void TFormControls::SetSentText(const std::string& text) {
    m_form.Edit1.SetText(text);
}
std::string TFormControls::CountText() const {
    return m_form.Edit2.Text();
}
void TFormControls::SetCountText(const std::string& text) {
    m_form.Edit2.SetText(text);
}
std::string TFormControls::EchoText() const {
    return m_form.Edit6.Text();
}
void TFormControls::SetEchoText(const std::string& text) {
    m_form.Edit6.SetText(text);
}
std::string TFormControls::SessionMaskText() const {
    return m_form.ComboBox4.Text();
}
int TFormControls::DelayPosition() const {
    return m_form.TrackBar2.Position();
}
// The slider clamps and runs its change handler itself when the position moves.
void TFormControls::SetDelayPosition(int position) {
    m_form.TrackBar2.SetPosition(position);
}
void TFormControls::SetDelayCaption(const std::string& text) {
    m_form.Label7.SetCaption(text);
}
void TFormControls::SetGaugeMaxValue(int value) {
    m_form.Gauge1.SetMaxValue(value);
}
void TFormControls::SetGaugeForeColor(TColor color) {
    m_form.Gauge1.SetForeColor(color);
}
// Progress is held within the gauge's range, so a larger maximum has to be set first: with a range
// of 0 to 100, 150 is kept as 100, and raising the maximum to 200 afterwards shows 50%, not 75%.
void TFormControls::SetGaugeProgress(int value) {
    m_form.Gauge1.SetProgress(value);
}
bool TFormControls::AutoRepeat() const {
    return m_form.CheckBox2.Checked();
}
bool TFormControls::AutoCorrect() const {
    return m_form.CheckBox4.Checked();
}
// Reads the text as typed, which is clamped when the field loses the focus, so the result can lie
// outside the field's bounds while the user is still typing.
int TFormControls::RepeatPause() const {
    return m_form.SpinEdit1.Value();
}
int TFormControls::DelayIncrement() const {
    return m_form.SpinEdit2.Value();
}
void TFormControls::SetRepeatTimerEnabled(bool enabled) {
    m_form.Timer2.SetEnabled(enabled);
}
// On an enabled timer a new interval starts the pause anew; 0 or less stops the ticks although the
// timer still counts as enabled.
void TFormControls::SetRepeatTimerInterval(int milliseconds) {
    m_form.Timer2.SetInterval(milliseconds);
}
int TFormControls::OffLatch() const {
    return m_form.SpeedButton4.Tag;
}
void TFormControls::SetOffLatch(int value) {
    m_form.SpeedButton4.Tag = value;
}

// --- lamps: lit while enabled ---

void TFormControls::SetReceiveLamp(bool lit) {
    // With a two-image glyph, enabling shows the left image and disabling the right one.
    m_form.SpeedButton1.SetEnabled(lit);
}
void TFormControls::SetControlLamp(bool lit) {
    m_form.SpeedButton3.SetEnabled(lit);
}
void TFormControls::SetErrorLamp(bool lit) {
    m_form.SpeedButton6.SetEnabled(lit);
}

} // namespace verdan
