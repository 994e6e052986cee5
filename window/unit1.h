// Unit1: the main window Form1 of class TForm1, with its 48 components and their handlers.
#pragma once

#include "controls.h"
#include "form_controls.h"
#include "line_signals.h"
#include "lptio.h"
#include "qt_event_loop.h"
#include "receiver.h"
#include "transmitter.h"

#include <QFont>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace verdan {

// The message of a port connection that is not ready at start, followed by the error code.
inline constexpr std::string_view CONNECTION_ERROR_TEXT =
    "Ошибка при создании объекта Lpt,  драйвер ERROR,  код = ";
inline constexpr std::string_view CONNECTION_ERROR_CAPTION = "ERROR";

// Starts a new, independent process of the program file, without arguments.
using TProgramLauncher = std::function<void(const std::filesystem::path& program)>;

// What the window reaches outside itself besides the port. Each one left empty is the real
// thing; tests put in their own.
struct TFormServices {
    ISound* Sound = nullptr;           // the desktop's sounds
    IClock* Clock = nullptr;           // the local time of day
    TProgramLauncher Launcher;         // a detached process in the current directory
    std::filesystem::path ProgramFile; // the running program's own file (absolute)
};

// The window's font: a sans-serif face 11 pixels high whose widths keep the column heads over
// their controls.
QFont WindowFont();

class TForm1 : public QWidget {
  public:
    // The connection of the run is built on system in FormCreate, the last step of the
    // construction.
    explicit TForm1(lptio::TSystemApi& system, QWidget* parent = nullptr);
    TForm1(lptio::TSystemApi& system, TFormServices services, QWidget* parent = nullptr);
    // Runs FormDestroy.
    ~TForm1() override;

    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // The components, parents before their children.
    vcl::TPanel Panel1{this};

    vcl::TComboBox ComboBox1{&Panel1};
    vcl::TLabel Label1{&Panel1};
    vcl::TLabel Label9{&Panel1};
    vcl::TSpeedButton SpeedButton6{&Panel1};
    vcl::TCheckBox CheckBox4{&Panel1};
    vcl::TSpeedButton SpeedButton8{&Panel1};
    vcl::TSpeedButton SpeedButton7{&Panel1};
    vcl::TGroupBox GroupBox1{&Panel1};
    vcl::TGroupBox GroupBox2{&Panel1};

    vcl::TCheckBox CheckBox1{&GroupBox1};
    vcl::TCheckBox CheckBox3{&GroupBox1};
    vcl::TSpeedButton SpeedButton5{&GroupBox1};
    vcl::TLabel Label2{&GroupBox1};
    vcl::TComboBox ComboBox3{&GroupBox1};
    vcl::TComboBox ComboBox2{&GroupBox1};
    vcl::TRichEdit RichEdit1{&GroupBox1};
    vcl::TLabel Label3{&GroupBox1};
    vcl::TStaticText StaticText1{&GroupBox1};
    vcl::TComboBox ComboBox5{&GroupBox1};
    vcl::TLabel Label4{&GroupBox1};
    vcl::TRadioButton RadioButton1{&GroupBox1};
    vcl::TRadioButton RadioButton2{&GroupBox1};
    vcl::TRadioButton RadioButton3{&GroupBox1};
    vcl::TLabel Label5{&GroupBox1};
    vcl::TSpeedButton SpeedButton1{&GroupBox1};
    vcl::TEdit Edit3{&GroupBox1};
    vcl::TEdit Edit4{&GroupBox1};
    vcl::TSpeedButton SpeedButton3{&GroupBox1};
    vcl::TLabel Label6{&GroupBox1};
    vcl::TTrackBar TrackBar1{&GroupBox1};

    vcl::TLabel Label7{&GroupBox2};
    vcl::TEdit Edit1{&GroupBox2};
    vcl::TEdit Edit2{&GroupBox2};
    vcl::TComboBox ComboBox4{&GroupBox2};
    vcl::TSpeedButton SpeedButton2{&GroupBox2};
    vcl::TSpeedButton SpeedButton4{&GroupBox2};
    vcl::TTrackBar TrackBar2{&GroupBox2};
    vcl::TLabel Label8{&GroupBox2};
    vcl::TSpinEdit SpinEdit1{&GroupBox2};
    vcl::TSpinEdit SpinEdit2{&GroupBox2};
    vcl::TGauge Gauge1{&GroupBox2};
    vcl::TEdit Edit6{&GroupBox2};
    vcl::TCheckBox CheckBox2{&GroupBox2};

    vcl::TTimer Timer1{this};
    vcl::TTimer Timer2{this};
    vcl::TTimer Timer3{this};
    vcl::TTimer Timer4{this};

    // The one port connection of the run, from the start of FormCreate to FormDestroy.
    std::unique_ptr<lptio::TLptPortConnection> FPort;

    // The line operations, on the port that ComboBox1 selects, with the settings of the
    // receiver group read at every call.
    std::uint8_t SelectedPort() const;
    std::uint8_t SelectedRegister() const;
    bool EchoLineHigh();
    bool PulseLineHigh();
    bool SessionLineHigh();
    void ToggleEchoLine();
    void TogglePulseLine();
    void ToggleSessionLine();
    bool ReceiveSignal();
    bool ControlSignal();

    // Shows the pin of the receive register bit in StaticText1, or leaves it.
    void UpdateBitInfo();

    // Handlers, each called by the event named after it (window: create, activate, close,
    // destroy).
    void FormCreate();
    void FormActivate();
    void FormClose();
    void FormDestroy();
    void Timer1Timer();
    void SpeedButton7Click();
    void SpeedButton8Click();
    void ComboBox2Change();
    void ComboBox3Change();
    void Timer3Timer();
    void Timer4Timer();
    void RadioButton1Click();
    void RadioButton2Click();
    void RadioButton3Click();
    void Edit4Change();
    void TrackBar1Change();
    void SpeedButton5Click();
    void Timer2Timer();
    void SpeedButton2Click();
    void SpeedButton4Click();
    void TrackBar2Change();
    void SpinEdit1Change();

    // How often each handler has run, by name: lets the tests see the wiring from outside.
    std::map<std::string, int, std::less<>> HandlerCalls;

  protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void NoteHandlerCall(std::string_view handler);
    void CreateLayout();
    void WireEvents();
    void BuildTabChain();
    void StartSecondCopy();

    lptio::TSystemApi& FSystem;
    TFormServices FServices;
    std::unique_ptr<ISound> FDesktopSound;
    TLocalClock FLocalClock;
    TQtEventLoop FEvents;
    TFormControls FControls{*this};
    // Built in FormCreate on FPort, before anything can tick.
    std::unique_ptr<TConnectionPort> FPortAccess;
    std::unique_ptr<TLineSignals> FLines;
    std::unique_ptr<TPulseReceiver> FReceiver;
    std::unique_ptr<TPulseTransmitter> FTransmitter;
};

} // namespace verdan
