/*
 * Builds the main window, connects its controls to handlers and passes the port work on to a
 * receiver, a transmitter and a line object. The constructor keeps a fixed order: fill in missing
 * services, set the layout, chain the tabs, connect the events, and last run FormCreate, which
 * makes the port connection and the objects that share it. After that an event or timer tick
 * enters a handler here, which counts the call and often just forwards it. The forwarded-to
 * objects are given FControls, their way back to the window's controls. The destructor runs
 * FormDestroy, which drops the connection and stops the timers.
 */
#include "unit1.h"

#include "bit_guide.h"
#include "desktop_sound.h"
#include "glyphs.h"
#include "lamps.h"
#include "log_file.h"
#include "program_search.h"
#include "stop_flags.h"
#include "system_colors.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QIcon>
#include <QProcess>

#include <array>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>

#ifndef VERDAN_AUTHOR_URL
#error "VERDAN_AUTHOR_URL, the author's web address, is a setting of the build"
#endif

namespace verdan {

namespace {

// The window's own size: its client area is exactly the panel.
constexpr int FORM_LEFT = 204;
constexpr int FORM_TOP = 103;
constexpr int FORM_WIDTH = 349;
constexpr int FORM_HEIGHT = 383;

// The three port bases in the order they are probed, with the text that stands for each.
constexpr std::array<std::pair<std::uint8_t, std::string_view>, 3> PORT_BASES{{
    {lptio::PORT_3BC, "$3BC"},
    {lptio::PORT_378, "$378"},
    {lptio::PORT_278, "$278"},
}};

// Lamps: red for the receive and error lamps, green for the control lamp.
const QColor LAMP_RED(230, 0, 0);
const QColor LAMP_GREEN(0, 200, 0);

// The window that started a second copy says so, and makes room for the copy on its left.
constexpr std::string_view FIRST_COPY_CAPTION = "VERDAN - Первая копия";
constexpr int SECOND_COPY_SHIFT = 220;

// The two information boxes of "?".
constexpr std::string_view ABOUT_CAPTION = "Информация";
constexpr std::string_view ABOUT_TEXT =
    "Это учебный пример взаимодействия органов управления и сигналов в LPT программе, с сайта";
constexpr std::string_view ABOUT_URL_SEPARATOR = "   ";
constexpr std::string_view REQUEST_CAPTION = "           Небольшая просьба к Вам : ";
constexpr std::string_view REQUEST_TEXT = "Если Вас не затруднит, присылайте свои отзывы и предложнения о "
                                          "проекте или пишите в гостевую книгу ";

// A copy that does not start is not reported, so the result is not looked at.
void StartDetached(const std::filesystem::path& program) {
    // decodeName undoes the encodeName of the constructor, so a path with non-ASCII letters
    // reaches Qt intact. The new process gets this one's current directory, which is also where
    // SpeedButton5Click saves, so both copies write their log to the same folder.
    QProcess::startDetached(QFile::decodeName(program.c_str()), {}, QDir::currentPath());
}

// The length is passed along because a string_view need not end in a zero byte; it counts bytes of
// UTF-8, not letters.
void Hint(QWidget& control, std::string_view hint) {
    control.setToolTip(QString::fromUtf8(hint.data(), qsizetype(hint.size())));
}

QString Utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

QFont WindowFont() {
    QFont font;
    // Liberation Sans has Arial's widths, the nearest free match to the column heads' spacing;
    // the others stand in where it is missing.
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                      QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    font.setStyleHint(QFont::SansSerif);
    // The size is in pixels, not points, because the layout below uses fixed pixel positions: text
    // that grew with the screen's resolution would no longer fit the 13 pixel high labels.
    font.setPixelSize(11);
    return font;
}

// Empty services make the other constructor fill in every default.
TForm1::TForm1(lptio::TSystemApi& system, QWidget* parent) : TForm1(system, TFormServices{}, parent) {}

TForm1::TForm1(lptio::TSystemApi& system, TFormServices services, QWidget* parent)
    : QWidget(parent), FSystem(system), FServices(std::move(services)) {
    // FServices.Sound is a plain pointer. The default object is owned by FDesktopSound; one handed
    // in by the caller stays the caller's and must outlive the window, because the transmitter
    // keeps working with it. The same holds for a clock handed in.
    if (!FServices.Sound) {
        FDesktopSound = std::make_unique<TDesktopSound>();
        FServices.Sound = FDesktopSound.get();
    }
    if (!FServices.Clock)
        FServices.Clock = &FLocalClock;
    if (!FServices.Launcher)
        FServices.Launcher = StartDetached;
    if (FServices.ProgramFile.empty())
        FServices.ProgramFile = QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
    // The order matters. CreateLayout sets texts and positions while no handler is connected, so
    // change handlers cannot reach FReceiver or FTransmitter, which are still null. FormCreate
    // comes last because it fills ComboBox1 and may show a box under which the connected timers
    // already tick.
    CreateLayout();
    BuildTabChain();
    WireEvents();
    vcl::InvokeHandler([this] { FormCreate(); });
}

TForm1::~TForm1() {
    // The body of a destructor runs before the members are destroyed, so FormDestroy still finds
    // the timers and FPort alive.
    vcl::InvokeHandler([this] { FormDestroy(); });
}

// Positions are relative to the parent of each control, so those of a group's children count from
// the group's corner. Some captions repeat a start value and have to be changed together with it:
// Label6 ends in 1 like TrackBar1, Label7 in 70 like TrackBar2, and StaticText1 describes bit 2 as
// chosen in ComboBox3.
void TForm1::CreateLayout() {
    setWindowTitle(QStringLiteral("VERDAN"));
    setWindowIcon(QIcon(vcl::ProgramIcon()));
    setFont(WindowFont());
    vcl::SetWidgetColor(*this, QPalette::Window, clBtnFace);
    vcl::SetWidgetColor(*this, QPalette::WindowText, clWindowText);
    setFixedSize(FORM_WIDTH, FORM_HEIGHT);
    move(FORM_LEFT, FORM_TOP);

    // The panel fills the client area, so these numbers have to match FORM_WIDTH and FORM_HEIGHT.
    Panel1.setGeometry(0, 0, 349, 383);
    // The TabOrder values do not set Qt's focus order by themselves: BuildTabChain lists the
    // controls by hand, so a change here has to be repeated there.
    Panel1.TabOrder = 0;

    // The top row of the panel.
    ComboBox1.setGeometry(8, 5, 57, 21);
    ComboBox1.TabOrder = 0;
    // A placeholder until FormCreate clears it and lists the ports that were found.
    ComboBox1.SetText("<...>");
    Hint(ComboBox1, "Адрес текущего базового порта LPT");

    Label1.setGeometry(70, 9, 33, 13);
    Label1.SetCaption("Порты");

    Label9.setGeometry(116, 9, 78, 13);
    Label9.SetCaption("Ошибка. настр.");

    SpeedButton6.setGeometry(196, 8, 17, 17);
    SpeedButton6.SetFlat(true);
    SpeedButton6.SetGlyph(vcl::LampGlyph(LAMP_RED));
    // The lamps are buttons whose enabled state picks the half of the glyph: enabled shows the lit
    // lamp, disabled the dark one. They start dark, and WireEvents gives them no click handler.
    SpeedButton6.SetEnabled(false);
    Hint(SpeedButton6, "Возможны ошибки !");

    CheckBox4.setGeometry(216, 8, 49, 17);
    CheckBox4.TabOrder = 3;
    CheckBox4.setText(Utf8("Авто"));
    CheckBox4.SetChecked(true);
    Hint(CheckBox4, "Автоматическая коррекция настроек бит по умолч.");

    SpeedButton8.setGeometry(266, 8, 37, 17);
    SpeedButton8.SetCaption("TRX2");
    SpeedButton8.SetFlat(true);
    Hint(SpeedButton8, "Запустить вторую копию (для режима RX2 )");

    SpeedButton7.setGeometry(308, 8, 25, 17);
    SpeedButton7.SetCaption("?");
    SpeedButton7.SetFlat(true);
    Hint(SpeedButton7, "О программе");

    GroupBox1.setGeometry(7, 29, 331, 234);
    GroupBox1.TabOrder = 1;
    GroupBox1.SetCaption("Приёмник");

    GroupBox2.setGeometry(8, 266, 330, 105);
    GroupBox2.TabOrder = 2;
    GroupBox2.SetCaption("Передатчик последовательных импульсов Pin14");

    // The receiver group.
    CheckBox1.setGeometry(11, 16, 158, 17);
    CheckBox1.TabOrder = 2;
    CheckBox1.setText(Utf8("Инвертир. сигн.  приёма"));
    CheckBox1.SetChecked(true);

    CheckBox3.setGeometry(172, 17, 117, 17);
    CheckBox3.TabOrder = 12;
    CheckBox3.setText(Utf8("Инверт. сигн. упр."));
    CheckBox3.SetChecked(false);
    Hint(CheckBox3, "Инвертировать сигнал управления");

    SpeedButton5.setGeometry(293, 17, 22, 22);
    SpeedButton5.SetFlat(true);
    SpeedButton5.SetGlyph(vcl::SaveGlyph());
    Hint(SpeedButton5, "Сохранить в файл");

    Label2.setGeometry(11, 35, 285, 13);
    Label2.SetCaption("Уст. бит      Уст. регистров                  Данные приёма    ");
    Label2.SetFontColor(clNavy);

    ComboBox3.setGeometry(10, 52, 53, 21);
    ComboBox3.TabOrder = 0;
    // The items are bit values, not bit numbers: eight powers of two, one for each bit of a
    // one-byte register. The start value 2 is therefore the second bit.
    ComboBox3.SetItems({"1", "2", "4", "8", "16", "32", "64", "128"});
    ComboBox3.SetText("2");
    Hint(ComboBox3, "Установка бит приёма");

    ComboBox2.setGeometry(67, 52, 97, 21);
    ComboBox2.TabOrder = 1;
    ComboBox2.SetItems({"ДАННЫХ", "ВХОДЫ", "КОНТРОЛЯ"});
    ComboBox2.SetText("КОНТРОЛЯ");
    Hint(ComboBox2, "Установка регистров приёма");

    RichEdit1.setGeometry(167, 51, 154, 171);
    RichEdit1.TabOrder = 6;
    RichEdit1.SetColor(clScrollBar);

    Label3.setGeometry(11, 75, 158, 13);
    Label3.SetCaption("Информ.  Бит - Pin     Бит CLK   ");
    Label3.SetFontColor(clNavy);

    StaticText1.setGeometry(9, 93, 104, 19);
    StaticText1.TabOrder = 3;
    StaticText1.SetCaption(" Bit 2* = 2 :     Pin14");
    StaticText1.SetColor(clBtnFace);
    Hint(StaticText1, "Информация о битах");

    ComboBox5.setGeometry(117, 92, 45, 21);
    ComboBox5.TabOrder = 11;
    ComboBox5.SetItems({"1", "2", "4", "8"});
    ComboBox5.SetText("4");
    Hint(ComboBox5, "Установка бита управляющего сигнала");

    Label4.setGeometry(11, 115, 187, 13);
    Label4.SetCaption("Установка режима приёма                ");
    Label4.SetFontColor(clNavy);

    RadioButton1.setGeometry(8, 131, 41, 17);
    RadioButton1.TabOrder = 8;
    RadioButton1.setText(QStringLiteral("RX1"));
    RadioButton1.SetChecked(true);
    Hint(RadioButton1, "Простой таймерный приёмник");

    RadioButton2.setGeometry(61, 131, 47, 17);
    RadioButton2.TabOrder = 9;
    RadioButton2.setText(QStringLiteral("RX2"));
    Hint(RadioButton2, "Приёмник в бесконечном цикле");

    RadioButton3.setGeometry(114, 131, 45, 17);
    RadioButton3.TabOrder = 10;
    RadioButton3.setText(QStringLiteral("OFF"));
    Hint(RadioButton3, "Выключить приём");

    Label5.setGeometry(11, 147, 163, 13);
    Label5.SetCaption("RX    Принято      Сеанс    CLK    ");
    Label5.SetFontColor(clNavy);

    SpeedButton1.setGeometry(10, 163, 21, 21);
    SpeedButton1.SetFlat(true);
    SpeedButton1.SetGlyph(vcl::LampGlyph(LAMP_RED));
    SpeedButton1.SetEnabled(false);
    Hint(SpeedButton1, "Сигналы приёма");

    Edit3.setGeometry(32, 163, 62, 21);
    Edit3.TabOrder = 5;
    Edit3.SetText("0");
    Hint(Edit3, "Принимаемые импульсы");

    Edit4.setGeometry(98, 163, 44, 21);
    Edit4.TabOrder = 7;
    Edit4.SetText("0");
    Hint(Edit4, "Номер сеанса связи");

    SpeedButton3.setGeometry(142, 163, 21, 21);
    SpeedButton3.SetFlat(true);
    SpeedButton3.SetGlyph(vcl::LampGlyph(LAMP_GREEN));
    SpeedButton3.SetEnabled(false);
    Hint(SpeedButton3, "Контрольный сигнал");

    Label6.setGeometry(13, 187, 148, 13);
    Label6.AutoSize = false;
    Label6.SetCaption("Задержка  RX2  м.сек :  1");
    Label6.SetFontColor(clNavy);

    TrackBar1.setGeometry(6, 203, 158, 24);
    TrackBar1.TabOrder = 4;
    TrackBar1.SetRange(0, 50);
    TrackBar1.SetFrequency(5);
    TrackBar1.SetPosition(1);
    Hint(TrackBar1, "Задержка бескон. цикла");

    // The transmitter group.
    Label7.setGeometry(8, 16, 303, 13);
    Label7.SetCaption("Контроль  Данные  Бит CLK     Управление    Задержка : 70");
    Label7.SetFontColor(clNavy);

    Edit1.setGeometry(8, 34, 49, 21);
    Edit1.TabOrder = 0;
    Edit1.SetText("0");
    Hint(Edit1, "Передано импульсов за тек. сеанс");

    Edit2.setGeometry(58, 34, 49, 21);
    Edit2.TabOrder = 1;
    Edit2.SetText("15");
    Hint(Edit2, "Введите число для передачи");

    ComboBox4.setGeometry(111, 34, 43, 21);
    ComboBox4.TabOrder = 2;
    ComboBox4.SetItems({"1", "2", "4", "8"});
    ComboBox4.SetText("4");
    Hint(ComboBox4, "Установка бита (Pin) контрольного сигнала (изменять не реком.)");

    SpeedButton2.setGeometry(158, 34, 31, 21);
    SpeedButton2.SetCaption("TX");
    Hint(SpeedButton2, "Начать передачу");

    SpeedButton4.setGeometry(194, 34, 31, 21);
    SpeedButton4.SetCaption("OFF");
    Hint(SpeedButton4, "Стоп передачи");

    TrackBar2.setGeometry(227, 35, 97, 25);
    TrackBar2.TabOrder = 3;
    TrackBar2.SetRange(0, 100);
    TrackBar2.SetFrequency(10);
    TrackBar2.SetPosition(70);
    Hint(TrackBar2, "Скорость передачи импульсов");

    Label8.setGeometry(11, 58, 311, 13);
    Label8.SetCaption("Ск. повт.  Авт. инт  Пер. данных за сеанс   RX контр. Коррек.");
    Label8.SetFontColor(clNavy);

    SpinEdit1.setGeometry(8, 74, 50, 22);
    SpinEdit1.TabOrder = 5;
    SpinEdit1.SetMinValue(1);
    SpinEdit1.SetMaxValue(10000);
    SpinEdit1.SetValue(300);
    Hint(SpinEdit1, "Задержка перед повтором в реж. автокоррекции ошибок");

    SpinEdit2.setGeometry(59, 74, 49, 22);
    SpinEdit2.TabOrder = 6;
    SpinEdit2.SetMinValue(0);
    SpinEdit2.SetMaxValue(0);
    SpinEdit2.SetValue(15);
    Hint(SpinEdit2, "Дискретность увеличения задержки передачи в реж. авто");

    Gauge1.setGeometry(111, 77, 117, 17);
    Gauge1.SetBackColor(clScrollBar);
    Gauge1.SetForeColor(clBlue);
    Gauge1.SetColor(clBtnFace);
    Gauge1.SetMinValue(0);
    Gauge1.SetMaxValue(100);
    Gauge1.SetProgress(0);
    Hint(Gauge1, "Переданно данных");

    Edit6.setGeometry(233, 75, 43, 21);
    Edit6.TabOrder = 7;
    Edit6.SetText("0");
    Hint(Edit6, "Эхо ответ приёмника (Pin2)");

    CheckBox2.setGeometry(279, 76, 43, 17);
    CheckBox2.TabOrder = 4;
    CheckBox2.setText(Utf8("Авто "));
    CheckBox2.SetChecked(true);
    Hint(CheckBox2, "Автоматическая повторная передача с уменьшением скорости, если ошибка приёма");

    // Labels are drawn on their parent, beneath the controls with windows of their own.
    for (vcl::TLabel* label :
         {&Label1, &Label9, &Label2, &Label3, &Label4, &Label5, &Label6, &Label7, &Label8})
        label->lower();

    // Timer1 and Timer4 are switched on already here, but a tick needs an event dispatch, and none
    // takes place before FormCreate has built the objects their handlers use. Do not put anything
    // that dispatches events between this point and FormCreate.
    Timer1.SetInterval(1);
    Timer1.SetEnabled(true);
    // Starts at the same 300 as SpinEdit1, whose change handler is not connected yet; keep the two
    // equal. Timer2 and Timer3 wait for something to switch them on.
    Timer2.SetInterval(300);
    Timer2.SetEnabled(false);
    Timer3.SetInterval(10);
    Timer3.SetEnabled(false);
    Timer4.SetInterval(1);
    Timer4.SetEnabled(true);
}

// Qt keeps one focus chain for the window; it is built from each parent's tab order, taking
// the children of a group where the group stands in its parent's order.
void TForm1::BuildTabChain() {
    // Follows the TabOrder values of CreateLayout. In GroupBox1 the order runs ComboBox3 (0),
    // ComboBox2 (1), CheckBox1 (2), then TrackBar1 (4), since StaticText1 (3) is left out.
    // CheckBox4 has 3 on the panel and so comes after both groups, which have 1 and 2.
    const std::initializer_list<QWidget*> chain{
        &ComboBox1,
        // GroupBox1
        &ComboBox3, &ComboBox2, &CheckBox1, &TrackBar1, &Edit3, &RichEdit1, &Edit4, &RadioButton1,
        &RadioButton2, &RadioButton3, &ComboBox5, &CheckBox3,
        // GroupBox2
        &Edit1, &Edit2, &ComboBox4, &TrackBar2, &CheckBox2, &SpinEdit1, &SpinEdit2, &Edit6,
        // then the rest of the panel
        &CheckBox4};
    QWidget* previous = nullptr;
    // Each call places one control right after the one before it, so the list must be walked from
    // front to back. The first control has no predecessor and only becomes the start of the next
    // pair.
    for (QWidget* next : chain) {
        if (previous)
            setTabOrder(previous, next);
        previous = next;
    }
}

// The lambdas hold a bare this. That is sound because the controls and timers are members of the
// window, and the window can be neither copied nor moved.
void TForm1::WireEvents() {
    Timer1.OnTimer = [this] { Timer1Timer(); };
    Timer2.OnTimer = [this] { Timer2Timer(); };
    Timer3.OnTimer = [this] { Timer3Timer(); };
    Timer4.OnTimer = [this] { Timer4Timer(); };
    SpeedButton7.OnClick = [this] { SpeedButton7Click(); };
    SpeedButton8.OnClick = [this] { SpeedButton8Click(); };
    SpeedButton5.OnClick = [this] { SpeedButton5Click(); };
    SpeedButton2.OnClick = [this] { SpeedButton2Click(); };
    SpeedButton4.OnClick = [this] { SpeedButton4Click(); };
    ComboBox2.OnChange = [this] { ComboBox2Change(); };
    ComboBox3.OnChange = [this] { ComboBox3Change(); };
    RadioButton1.OnClick = [this] { RadioButton1Click(); };
    RadioButton2.OnClick = [this] { RadioButton2Click(); };
    RadioButton3.OnClick = [this] { RadioButton3Click(); };
    Edit4.OnChange = [this] { Edit4Change(); };
    TrackBar1.OnChange = [this] { TrackBar1Change(); };
    TrackBar2.OnChange = [this] { TrackBar2Change(); };
    SpinEdit1.OnChange = [this] { SpinEdit1Change(); };
}

bool TForm1::event(QEvent* event) {
    // Runs at every activation, not just the first, so FormActivate must bear being repeated. The
    // event still goes on to QWidget afterwards.
    if (event->type() == QEvent::WindowActivate)
        vcl::InvokeHandler([this] { FormActivate(); });
    return QWidget::event(event);
}

void TForm1::closeEvent(QCloseEvent* event) {
    vcl::InvokeHandler([this] { FormClose(); });
    // Closing is never refused: the handler has no way to veto it.
    event->accept();
}

void TForm1::NoteHandlerCall(std::string_view handler) {
    // The map's std::less<> lets find compare a string_view directly, so a std::string is built
    // only at a handler's first call. This matters with timers that ask for a tick every
    // millisecond. A new entry starts at 0 and the increment below makes it 1.
    auto found = HandlerCalls.find(handler);
    if (found == HandlerCalls.end())
        found = HandlerCalls.emplace(std::string(handler), 0).first;
    ++found->second;
}

// --- start-up and shutdown ---

void TForm1::FormCreate() {
    NoteHandlerCall("FormCreate");
    // Each object is built on the ones before it: the port access on the connection, the lines on
    // the port access, the receiver and the transmitter on the lines. Changing the order would
    // dereference a null pointer.
    FPort = std::make_unique<lptio::TLptPortConnection>(FSystem);
    // Before the box below: Timer1 and Timer4 tick under it.
    FPortAccess = std::make_unique<TConnectionPort>(*FPort);
    FLines = std::make_unique<TLineSignals>(FControls, *FPortAccess);
    FReceiver = std::make_unique<TPulseReceiver>(*FLines, FControls, FEvents, *FServices.Clock);
    FTransmitter = std::make_unique<TPulseTransmitter>(*FLines, FControls, FEvents, *FServices.Sound);
    if (!FPort->IsReady()) {
        // Read before any other system call: it is what the last attempt to open the driver left.
        const lptio::DWORD code = FSystem.GetLastError();
        // The box gets no parent, unlike those of SpeedButton7Click, because the window is still
        // under construction and not on the screen. The branch has no return, so if Terminate
        // comes back, the port list below is still filled.
        vcl::ShowModalMessage({std::string(CONNECTION_ERROR_TEXT) + std::to_string(code),
                               std::string(CONNECTION_ERROR_CAPTION), QMessageBox::NoIcon});
        vcl::Terminate();
    }
    ComboBox1.ClearItems();
    ComboBox1.SetText("");
    // Ports are listed in the order of PORT_BASES, and the first one present becomes the
    // selection: with $378 and $278 found, $378 is chosen. With none found, the list and the text
    // stay empty.
    for (const auto& [port, text] : PORT_BASES)
        if (FPort->IsPortPresent(port))
            ComboBox1.AddItem(text);
    if (ComboBox1.count() > 0)
        ComboBox1.SelectItem(0);
}

void TForm1::FormActivate() {
    NoteHandlerCall("FormActivate");
    vcl::SetHintColor(clLime);
}

void TForm1::FormClose() {
    NoteHandlerCall("FormClose");
    // The flags are raised without waiting for anything. A close can be dispatched from inside a
    // ProcessMessages pass, and the code that started the pass goes on only after this handler has
    // returned.
    LoopStop = true;
    TxStop = true;
}

// The connection goes first; the timers stop afterwards, with no event dispatched between, so
// no tick runs on a connection that is gone.
void TForm1::FormDestroy() {
    NoteHandlerCall("FormDestroy");
    // The objects built on the connection outlive it until the members are destroyed, so nothing
    // may call FLines, FReceiver or FTransmitter from here on.
    FPort.reset();
    Timer1.SetEnabled(false);
    Timer2.SetEnabled(false);
    Timer3.SetEnabled(false);
    Timer4.SetEnabled(false);
}

// --- line operations ---

std::uint8_t TForm1::SelectedPort() const {
    // This and the line operations below go straight to FLines, which is null until FormCreate has
    // built it.
    return FLines->SelectedPort();
}

std::uint8_t TForm1::SelectedRegister() const {
    return FLines->SelectedRegister();
}

bool TForm1::EchoLineHigh() {
    return FLines->EchoLineHigh();
}

bool TForm1::PulseLineHigh() {
    return FLines->PulseLineHigh();
}

bool TForm1::SessionLineHigh() {
    return FLines->SessionLineHigh();
}

void TForm1::ToggleEchoLine() {
    FLines->ToggleEchoLine();
}

void TForm1::TogglePulseLine() {
    FLines->TogglePulseLine();
}

void TForm1::ToggleSessionLine() {
    FLines->ToggleSessionLine();
}

bool TForm1::ReceiveSignal() {
    return FLines->ReceiveSignal();
}

bool TForm1::ControlSignal() {
    return FLines->ControlSignal();
}

// --- lamps and commands ---

void TForm1::Timer1Timer() {
    NoteHandlerCall("Timer1Timer");
    // Reads the lines anew at each tick, so the lamps follow the port by polling, with no change
    // event needed.
    UpdateLamps(*FLines, FControls);
}

// The boxes have a single OK button, so the first one returns OK however it is closed and the
// second always follows.
void TForm1::SpeedButton7Click() {
    NoteHandlerCall("SpeedButton7Click");
    // The first operand must be a std::string: the + signs run from left to right, and the address
    // at the end is a plain literal.
    vcl::ShowModalMessage({std::string(ABOUT_TEXT) + std::string(ABOUT_URL_SEPARATOR) + VERDAN_AUTHOR_URL,
                           std::string(ABOUT_CAPTION), QMessageBox::Information, this});
    vcl::ShowModalMessage(
        {std::string(REQUEST_TEXT), std::string(REQUEST_CAPTION), QMessageBox::Information, this});
}

void TForm1::SpeedButton8Click() {
    NoteHandlerCall("SpeedButton8Click");
    // The caption tells the copies apart: the new process sets its own title to VERDAN. Nothing
    // here sets this window's title back, even if no copy could be started.
    setWindowTitle(Utf8(FIRST_COPY_CAPTION));
    // The frame's left edge moves, with no limit: every click another step, off the screen if
    // need be.
    move(x() + SECOND_COPY_SHIFT, y());
    // Comes after the move, since the new copy asks for the same start position. From 204 the
    // first click takes this window to 424 and the second to 644, if it was not dragged in
    // between.
    StartSecondCopy();
}

// The program's own file, from its own folder first and then from PATH, never from the current
// directory, which would run whatever file of that name happens to lie there. Nothing found
// is not reported.
void TForm1::StartSecondCopy() {
    const std::filesystem::path& own = FServices.ProgramFile;
    // getenv returns null when PATH is not set, and a string must not be built from null, so an
    // empty text takes its place.
    const char* searchPath = std::getenv("PATH");
    // The search uses the file name the program runs under now, so a renamed program finds itself.
    // Without a result the launcher is not called at all.
    if (const auto program =
            FindProgram(own.filename().string(), own.parent_path(), searchPath ? searchPath : ""))
        FServices.Launcher(*program);
}

// --- bit and pin guide ---

void TForm1::UpdateBitInfo() {
    // The result is optional: when there is no text for the chosen register and bit, the old
    // caption stays.
    if (const auto text = BitInfoText(ComboBox2.Text(), ComboBox3.Text()))
        StaticText1.SetCaption(*text);
}

void TForm1::ComboBox2Change() {
    NoteHandlerCall("ComboBox2Change");
    // The caption depends on both boxes, so a change of either one works it out again from both.
    UpdateBitInfo();
}

void TForm1::ComboBox3Change() {
    NoteHandlerCall("ComboBox3Change");
    UpdateBitInfo();
}

// --- receiver ---

void TForm1::Timer3Timer() {
    NoteHandlerCall("Timer3Timer");
    // CreateLayout leaves Timer3 stopped, so this does not run until the timer is enabled.
    FReceiver->Timer3Timer();
}

void TForm1::Timer4Timer() {
    NoteHandlerCall("Timer4Timer");
    FReceiver->Timer4Timer();
}

void TForm1::RadioButton1Click() {
    NoteHandlerCall("RadioButton1Click");
    FReceiver->RadioButton1Click();
}

void TForm1::RadioButton2Click() {
    // Counted before the call, not after it: the receiver was given FEvents and can dispatch
    // events from inside, so other handlers, FormClose among them, may run before the call below
    // returns.
    NoteHandlerCall("RadioButton2Click");
    FReceiver->RadioButton2Click();
}

void TForm1::RadioButton3Click() {
    NoteHandlerCall("RadioButton3Click");
    FReceiver->RadioButton3Click();
}

void TForm1::Edit4Change() {
    NoteHandlerCall("Edit4Change");
    FReceiver->Edit4Change();
}

void TForm1::TrackBar1Change() {
    NoteHandlerCall("TrackBar1Change");
    // The position is passed as a value, read at the moment of the change.
    FReceiver->TrackBar1Change(TrackBar1.Position());
}

// The file name has no folder: the log goes into the current directory.
void TForm1::SpeedButton5Click() {
    NoteHandlerCall("SpeedButton5Click");
    SaveLogFile(RichEdit1.Text(), std::filesystem::path(LOG_FILE_NAME));
}

// --- transmitter ---

void TForm1::Timer2Timer() {
    NoteHandlerCall("Timer2Timer");
    FTransmitter->Timer2Timer();
}

void TForm1::SpeedButton2Click() {
    // The transmitter has FEvents too, so a click on SpeedButton4 or a close of the window can be
    // handled while this call is still on the stack. The count therefore comes first here as well.
    NoteHandlerCall("SpeedButton2Click");
    FTransmitter->SpeedButton2Click();
}

void TForm1::SpeedButton4Click() {
    NoteHandlerCall("SpeedButton4Click");
    FTransmitter->SpeedButton4Click();
}

void TForm1::TrackBar2Change() {
    NoteHandlerCall("TrackBar2Change");
    FTransmitter->TrackBar2Change(TrackBar2.Position());
}

void TForm1::SpinEdit1Change() {
    NoteHandlerCall("SpinEdit1Change");
    // No value goes along, unlike in TrackBar2Change; the transmitter has FControls to reach the
    // window's settings.
    FTransmitter->SpinEdit1Change();
}

} // namespace verdan
