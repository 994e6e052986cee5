// The main window: every component at its place with its settings, the wiring of every event to
// its handler, start-up with the port list, activation, close and destruction.
#include "application.h"
#include "fake_system.h"
#include "stop_flags.h"
#include "system_colors.h"
#include "unit1.h"

#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace verdan;
using namespace verdan::vcl;

using TBases = std::set<std::uint16_t>;
// QTest stores table cells as QVariant, so a type used with addColumn and QFETCH has to be known
// to the meta-type system. The macro stands at global scope, ahead of its use in
// startUpListsThePresentPorts.
Q_DECLARE_METATYPE(TBases)

namespace {

// The control class a layout row expects. IsKind maps each value to a dynamic_cast, so a new value
// needs a case there too.
enum class TKind {
    Panel,
    GroupBox,
    Label,
    StaticText,
    Edit,
    SpinEdit,
    RichEdit,
    ComboBox,
    CheckBox,
    Radio,
    SpeedButton,
    TrackBar,
    Gauge
};

// What one control must look like. Name serves as the failure message and as the stop name in the
// Tab test. Geometry is relative to Parent, as QWidget::geometry() reports it. A TabOrder of -1 is
// expected for the labels, the speed buttons and the gauge. A null Text leaves the text unchecked,
// while "" demands an empty one.
struct TLayoutRow {
    const char* Name;
    QWidget* Control;
    TKind Kind;
    QWidget* Parent;
    QRect Geometry;
    int TabOrder;
    const char* Text;
    const char* Hint;
};

// Tests the real class by dynamic_cast, whose null result turns into false. Edit also rules out
// TSpinEdit, because a spin edit can be reached as a TEdit and would otherwise pass for a plain
// one.
bool IsKind(QWidget* w, TKind kind) {
    switch (kind) {
    case TKind::Panel:
        return dynamic_cast<TPanel*>(w);
    case TKind::GroupBox:
        return dynamic_cast<TGroupBox*>(w);
    case TKind::Label:
        return dynamic_cast<TLabel*>(w);
    case TKind::StaticText:
        return dynamic_cast<TStaticText*>(w);
    case TKind::Edit:
        return dynamic_cast<TEdit*>(w) && !dynamic_cast<TSpinEdit*>(w);
    case TKind::SpinEdit:
        return dynamic_cast<TSpinEdit*>(w);
    case TKind::RichEdit:
        return dynamic_cast<TRichEdit*>(w);
    case TKind::ComboBox:
        return dynamic_cast<TComboBox*>(w);
    case TKind::CheckBox:
        return dynamic_cast<TCheckBox*>(w);
    case TKind::Radio:
        return dynamic_cast<TRadioButton*>(w);
    case TKind::SpeedButton:
        return dynamic_cast<TSpeedButton*>(w);
    case TKind::TrackBar:
        return dynamic_cast<TTrackBar*>(w);
    case TKind::Gauge:
        return dynamic_cast<TGauge*>(w);
    }
    // Reached only for a value outside the enumerators. It counts as a mismatch.
    return false;
}

// Reads the visible text by trying one class after another and taking the first that fits, so the
// order matters. The spin edits are read through the TEdit branch, which gives "300" for
// SpinEdit1.
std::string TextOf(QWidget* w) {
    if (auto* c = dynamic_cast<TComboBox*>(w))
        return c->Text();
    if (auto* e = dynamic_cast<TEdit*>(w))
        return e->Text();
    if (auto* l = dynamic_cast<TLabel*>(w))
        return l->Caption();
    if (auto* s = dynamic_cast<TStaticText*>(w))
        return s->Caption();
    if (auto* g = dynamic_cast<TGroupBox*>(w))
        return g->Caption();
    // Stands before the QAbstractButton branch so that a speed button is read through Caption()
    // and not through Qt's text().
    if (auto* b = dynamic_cast<TSpeedButton*>(w))
        return b->Caption();
    // The check boxes and radio buttons end here, as no earlier branch takes them.
    if (auto* b = dynamic_cast<QAbstractButton*>(w))
        return b->text().toStdString();
    if (auto* r = dynamic_cast<TRichEdit*>(w))
        return r->Text();
    // The panel, the track bars and the gauge have no branch and give an empty string, which is
    // why their rows hold "". The gauge does have a text of its own, "0%", which initialStates
    // checks.
    return {};
}

// The expected design of the window in 44 rows, built anew on each call because the rows point
// into the given form. They must not be used after that form is gone. Two tests use the table: the
// one that checks every component and the Tab test, which takes only the names.
std::vector<TLayoutRow> Layout(TForm1& f) {
    using K = TKind;
    QWidget* p = &f.Panel1;
    QWidget* g1 = &f.GroupBox1;
    QWidget* g2 = &f.GroupBox2;
    // ComboBox1 has a null text because what it shows depends on the ports found at start-up.
    // startUpListsThePresentPorts checks it instead.
    return {
        {"Panel1", &f.Panel1, K::Panel, &f, {0, 0, 349, 383}, 0, "", ""},
        {"ComboBox1",
         &f.ComboBox1,
         K::ComboBox,
         p,
         {8, 5, 57, 21},
         0,
         nullptr,
         "Адрес текущего базового порта LPT"},
        {"Label1", &f.Label1, K::Label, p, {70, 9, 33, 13}, -1, "Порты", ""},
        {"Label9", &f.Label9, K::Label, p, {116, 9, 78, 13}, -1, "Ошибка. настр.", ""},
        {"SpeedButton6", &f.SpeedButton6, K::SpeedButton, p, {196, 8, 17, 17}, -1, "", "Возможны ошибки !"},
        {"CheckBox4",
         &f.CheckBox4,
         K::CheckBox,
         p,
         {216, 8, 49, 17},
         3,
         "Авто",
         "Автоматическая коррекция настроек бит по умолч."},
        {"SpeedButton8",
         &f.SpeedButton8,
         K::SpeedButton,
         p,
         {266, 8, 37, 17},
         -1,
         "TRX2",
         "Запустить вторую копию (для режима RX2 )"},
        {"SpeedButton7", &f.SpeedButton7, K::SpeedButton, p, {308, 8, 25, 17}, -1, "?", "О программе"},
        {"GroupBox1", &f.GroupBox1, K::GroupBox, p, {7, 29, 331, 234}, 1, "Приёмник", ""},
        {"GroupBox2",
         &f.GroupBox2,
         K::GroupBox,
         p,
         {8, 266, 330, 105},
         2,
         "Передатчик последовательных импульсов Pin14",
         ""},
        {"CheckBox1", &f.CheckBox1, K::CheckBox, g1, {11, 16, 158, 17}, 2, "Инвертир. сигн.  приёма", ""},
        {"CheckBox3",
         &f.CheckBox3,
         K::CheckBox,
         g1,
         {172, 17, 117, 17},
         12,
         "Инверт. сигн. упр.",
         "Инвертировать сигнал управления"},
        {"SpeedButton5", &f.SpeedButton5, K::SpeedButton, g1, {293, 17, 22, 22}, -1, "", "Сохранить в файл"},
        {"Label2",
         &f.Label2,
         K::Label,
         g1,
         {11, 35, 285, 13},
         -1,
         "Уст. бит      Уст. регистров                  Данные приёма    ",
         ""},
        {"ComboBox3", &f.ComboBox3, K::ComboBox, g1, {10, 52, 53, 21}, 0, "2", "Установка бит приёма"},
        {"ComboBox2",
         &f.ComboBox2,
         K::ComboBox,
         g1,
         {67, 52, 97, 21},
         1,
         "КОНТРОЛЯ",
         "Установка регистров приёма"},
        {"RichEdit1", &f.RichEdit1, K::RichEdit, g1, {167, 51, 154, 171}, 6, "", ""},
        {"Label3", &f.Label3, K::Label, g1, {11, 75, 158, 13}, -1, "Информ.  Бит - Pin     Бит CLK   ", ""},
        {"StaticText1",
         &f.StaticText1,
         K::StaticText,
         g1,
         {9, 93, 104, 19},
         3,
         " Bit 2* = 2 :     Pin14",
         "Информация о битах"},
        {"ComboBox5",
         &f.ComboBox5,
         K::ComboBox,
         g1,
         {117, 92, 45, 21},
         11,
         "4",
         "Установка бита управляющего сигнала"},
        {"Label4",
         &f.Label4,
         K::Label,
         g1,
         {11, 115, 187, 13},
         -1,
         "Установка режима приёма                ",
         ""},
        {"RadioButton1",
         &f.RadioButton1,
         K::Radio,
         g1,
         {8, 131, 41, 17},
         8,
         "RX1",
         "Простой таймерный приёмник"},
        {"RadioButton2",
         &f.RadioButton2,
         K::Radio,
         g1,
         {61, 131, 47, 17},
         9,
         "RX2",
         "Приёмник в бесконечном цикле"},
        {"RadioButton3", &f.RadioButton3, K::Radio, g1, {114, 131, 45, 17}, 10, "OFF", "Выключить приём"},
        {"Label5",
         &f.Label5,
         K::Label,
         g1,
         {11, 147, 163, 13},
         -1,
         "RX    Принято      Сеанс    CLK    ",
         ""},
        {"SpeedButton1", &f.SpeedButton1, K::SpeedButton, g1, {10, 163, 21, 21}, -1, "", "Сигналы приёма"},
        {"Edit3", &f.Edit3, K::Edit, g1, {32, 163, 62, 21}, 5, "0", "Принимаемые импульсы"},
        {"Edit4", &f.Edit4, K::Edit, g1, {98, 163, 44, 21}, 7, "0", "Номер сеанса связи"},
        {"SpeedButton3",
         &f.SpeedButton3,
         K::SpeedButton,
         g1,
         {142, 163, 21, 21},
         -1,
         "",
         "Контрольный сигнал"},
        {"Label6", &f.Label6, K::Label, g1, {13, 187, 148, 13}, -1, "Задержка  RX2  м.сек :  1", ""},
        {"TrackBar1", &f.TrackBar1, K::TrackBar, g1, {6, 203, 158, 24}, 4, "", "Задержка бескон. цикла"},
        {"Label7",
         &f.Label7,
         K::Label,
         g2,
         {8, 16, 303, 13},
         -1,
         "Контроль  Данные  Бит CLK     Управление    Задержка : 70",
         ""},
        {"Edit1", &f.Edit1, K::Edit, g2, {8, 34, 49, 21}, 0, "0", "Передано импульсов за тек. сеанс"},
        {"Edit2", &f.Edit2, K::Edit, g2, {58, 34, 49, 21}, 1, "15", "Введите число для передачи"},
        {"ComboBox4",
         &f.ComboBox4,
         K::ComboBox,
         g2,
         {111, 34, 43, 21},
         2,
         "4",
         "Установка бита (Pin) контрольного сигнала (изменять не реком.)"},
        {"SpeedButton2", &f.SpeedButton2, K::SpeedButton, g2, {158, 34, 31, 21}, -1, "TX", "Начать передачу"},
        {"SpeedButton4", &f.SpeedButton4, K::SpeedButton, g2, {194, 34, 31, 21}, -1, "OFF", "Стоп передачи"},
        {"TrackBar2", &f.TrackBar2, K::TrackBar, g2, {227, 35, 97, 25}, 3, "", "Скорость передачи импульсов"},
        {"Label8",
         &f.Label8,
         K::Label,
         g2,
         {11, 58, 311, 13},
         -1,
         "Ск. повт.  Авт. инт  Пер. данных за сеанс   RX контр. Коррек.",
         ""},
        {"SpinEdit1",
         &f.SpinEdit1,
         K::SpinEdit,
         g2,
         {8, 74, 50, 22},
         5,
         "300",
         "Задержка перед повтором в реж. автокоррекции ошибок"},
        {"SpinEdit2",
         &f.SpinEdit2,
         K::SpinEdit,
         g2,
         {59, 74, 49, 22},
         6,
         "15",
         "Дискретность увеличения задержки передачи в реж. авто"},
        {"Gauge1", &f.Gauge1, K::Gauge, g2, {111, 77, 117, 17}, -1, "", "Переданно данных"},
        {"Edit6", &f.Edit6, K::Edit, g2, {233, 75, 43, 21}, 7, "0", "Эхо ответ приёмника (Pin2)"},
        {"CheckBox2",
         &f.CheckBox2,
         K::CheckBox,
         g2,
         {279, 76, 43, 17},
         4,
         "Авто ",
         "Автоматическая повторная передача с уменьшением скорости, если ошибка приёма"},
    };
}

// The order Timer1 to Timer4 matters: initialStates pairs the index with its table of intervals.
std::vector<TTimer*> Timers(TForm1& f) {
    return {&f.Timer1, &f.Timer2, &f.Timer3, &f.Timer4};
}

// Records, when the connection closes its device, whether the form's timers were still on.
class TClosingFake : public lptio::TFakeSystem {
  public:
    // Optional hook. While it is empty, the class closes handles just as its base does.
    std::function<void()> OnCloseHandle;
    bool CloseHandle(lptio::THandle object) override {
        // Calling an empty std::function throws std::bad_function_call, hence the test. The hook
        // runs before the base closes the handle, so it sees the form's state at that moment.
        if (OnCloseHandle)
            OnCloseHandle();
        return TFakeSystem::CloseHandle(object);
    }
};

} // namespace

// Each test function, and each row of a data-driven one, runs between its own init() and cleanup()
// with a new fake system. The form is built only when the test first calls Form(), so the test can
// prepare the fake before start-up code runs.
class TstForm : public QObject {
    Q_OBJECT

  private:
    // Requests caught by the shower that init() installs, so no real modal box opens and halts a
    // test. startUpListsThePresentPorts expects it to stay empty.
    std::vector<TMessageBoxRequest> m_boxes;
    // The form is constructed with a reference to this object, so the fake has to outlive it.
    // Being declared before m_form, it is also destroyed after it.
    std::unique_ptr<lptio::TFakeSystem> m_fake;
    std::unique_ptr<TForm1> m_form;

    // Builds the form on the first call and returns the same one afterwards. Changes to the fake
    // that are meant to affect start-up must therefore come before the first call in a test.
    TForm1& Form() {
        // "TRX2" must not start the test program again.
        if (!m_form) {
            TFormServices services;
            services.Launcher = [](const std::filesystem::path&) {};
            m_form = std::make_unique<TForm1>(*m_fake, std::move(services));
        }
        return *m_form;
    }
    // Waits for the window to be exposed and then to be active. Keyboard focus, on which the Tab
    // test and the key clicks depend, belongs to the active window, and FormActivate is also
    // counted from here.
    void ShowActive(TForm1& form) {
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
    }

  private Q_SLOTS:
    // Runs once, ahead of the first test, so the name is in place before any form is built.
    void initTestCase() { QApplication::setApplicationName(QStringLiteral("VERDAN")); }
    void init() {
        m_boxes.clear();
        SetMessageBoxShower([this](const TMessageBoxRequest& request) { m_boxes.push_back(request); });
        m_fake = std::make_unique<lptio::TFakeSystem>();
        // The stop flags are globals that outlive the form. Closing a form leaves both true, so
        // without this reset the next test would start with its loops already told to stop, and
        // closingSetsBothStopFlags could pass without the close doing anything.
        LoopStop = false;
        TxStop = false;
    }
    // The form goes first because it works on the fake system. The shower is taken out last, so a
    // box requested while the form is being destroyed still lands in m_boxes.
    void cleanup() {
        m_form.reset();
        m_fake.reset();
        SetMessageBoxShower({});
    }

    void theWindow() {
        TForm1& f = Form();
        QCOMPARE(f.windowTitle(), QStringLiteral("VERDAN"));
        QCOMPARE(f.size(), QSize(349, 383));
        // Minimum and maximum both equal the size, which is what makes the window impossible to
        // resize.
        QCOMPARE(f.minimumSize(), QSize(349, 383));
        QCOMPARE(f.maximumSize(), QSize(349, 383));
        QCOMPARE(f.pos(), QPoint(204, 103));
        QCOMPARE(f.font().pixelSize(), 11);
        // QFontInfo tells which font is really in use, while QFont would only repeat the requested
        // family. The check thus needs Liberation Sans on the machine that runs the test.
        QCOMPARE(QFontInfo(f.font()).family(), QStringLiteral("Liberation Sans"));
        QCOMPARE(f.palette().color(QPalette::Window), ToQColor(clBtnFace));
    }

    // Walks the layout table and checks class, parent, geometry, tab order, text, hint and tag of
    // each control. The form is not shown, so the values are those left by construction.
    void everyComponentAtItsPlaceWithItsTexts() {
        TForm1& f = Form();
        const auto rows = Layout(f);
        // 44 table rows and 4 timers. A component added to the table or to Timers() has to raise
        // this number.
        QCOMPARE(rows.size() + Timers(f).size(), size_t(48));
        for (const TLayoutRow& row : rows) {
            const QByteArray name(row.Name);
            QVERIFY2(IsKind(row.Control, row.Kind), name);
            QVERIFY2(row.Control->parentWidget() == row.Parent, name);
            const QRect geometry = row.Control->geometry();
            auto* label = dynamic_cast<TLabel*>(row.Control);
            // Label6 has AutoSize off and therefore takes the exact comparison below, like the
            // controls that are not labels.
            if (label && label->AutoSize) {
                // An auto-sized label keeps its place and widens only as far as its text needs.
                QVERIFY2(geometry.topLeft() == row.Geometry.topLeft() &&
                             geometry.height() == row.Geometry.height(),
                         name);
                QVERIFY2(geometry.width() >= row.Geometry.width(), name);
                // The upper limit is the larger of the design width and the text's width in the
                // current font. Label1, designed 33 wide, may be 40 if its text measures 40, but
                // must stay at 33 if the text measures 30.
                QVERIFY2(geometry.width() <= std::max(row.Geometry.width(),
                                                      label->fontMetrics().horizontalAdvance(label->text())),
                         name);
            } else {
                QVERIFY2(geometry == row.Geometry, name + " " + QByteArray::number(geometry.x()) + "," +
                                                       QByteArray::number(geometry.y()));
            }
            // TabOrder and Tag belong to TControl and TComponent, not to QWidget, so the row's
            // plain widget pointer is cast to reach them.
            QVERIFY2(dynamic_cast<TControl*>(row.Control)->TabOrder == row.TabOrder, name);
            if (row.Text)
                QCOMPARE(QString::fromStdString(TextOf(row.Control)), QString::fromUtf8(row.Text));
            QCOMPARE(row.Control->toolTip(), QString::fromUtf8(row.Hint));
            QVERIFY2(dynamic_cast<TComponent*>(row.Control)->Tag == 0, name);
        }
        for (TTimer* timer : Timers(f))
            QCOMPARE(timer->Tag, 0);
        // The client area is the panel, exactly.
        QCOMPARE(f.Panel1.geometry(), f.rect());
    }

    // Checks the settings that the layout table does not hold. The test body does not return to
    // the event loop between its checks, so the two 1 ms timers that are already on cannot tick
    // and change a value midway.
    void initialStates() {
        TForm1& f = Form();
        QVERIFY(f.CheckBox1.Checked() && f.CheckBox2.Checked() && f.CheckBox4.Checked() &&
                !f.CheckBox3.Checked());
        QVERIFY(f.RadioButton1.Checked() && !f.RadioButton2.Checked() && !f.RadioButton3.Checked());

        using Items = std::vector<std::string>;
        QCOMPARE(f.ComboBox3.Items(), (Items{"1", "2", "4", "8", "16", "32", "64", "128"}));
        QCOMPARE(f.ComboBox2.Items(), (Items{"ДАННЫХ", "ВХОДЫ", "КОНТРОЛЯ"}));
        QCOMPARE(f.ComboBox5.Items(), (Items{"1", "2", "4", "8"}));
        QCOMPARE(f.ComboBox4.Items(), (Items{"1", "2", "4", "8"}));
        // The fields must accept typing. The wiring test relies on this when it types a digit into
        // ComboBox3.
        for (TComboBox* combo : {&f.ComboBox1, &f.ComboBox2, &f.ComboBox3, &f.ComboBox4, &f.ComboBox5})
            QVERIFY(combo->isEditable());

        QCOMPARE(f.TrackBar1.Min(), 0);
        QCOMPARE(f.TrackBar1.Max(), 50);
        QCOMPARE(f.TrackBar1.Position(), 1);
        QCOMPARE(f.TrackBar1.tickInterval(), 5);
        QCOMPARE(f.TrackBar2.Max(), 100);
        QCOMPARE(f.TrackBar2.Position(), 70);
        QCOMPARE(f.TrackBar2.tickInterval(), 10);
        for (TTrackBar* bar : {&f.TrackBar1, &f.TrackBar2}) {
            QCOMPARE(bar->orientation(), Qt::Horizontal);
            QCOMPARE(bar->tickPosition(), QSlider::TicksBelow);
        }

        QCOMPARE(f.SpinEdit1.MinValue(), 1);
        QCOMPARE(f.SpinEdit1.MaxValue(), 10000);
        QCOMPARE(f.SpinEdit1.Value(), 300);
        QCOMPARE(f.SpinEdit2.MinValue(), 0);
        // Both limits are 0 and yet the value is 15: equal limits do not clamp the value.
        QCOMPARE(f.SpinEdit2.MaxValue(), 0);
        QCOMPARE(f.SpinEdit2.Value(), 15);

        QCOMPARE(f.Gauge1.MinValue(), 0);
        QCOMPARE(f.Gauge1.MaxValue(), 100);
        QCOMPARE(f.Gauge1.Progress(), 0);
        QCOMPARE(f.Gauge1.ForeColor(), clBlue);
        QCOMPARE(f.Gauge1.BackColor(), clScrollBar);
        QCOMPARE(f.Gauge1.Color(), clBtnFace);
        // Progress 0 in the range 0 to 100 is shown as "0%".
        QCOMPARE(f.Gauge1.Text(), std::string("0%"));

        // Lamps dark, with their glyphs; the flat buttons.
        for (TSpeedButton* lamp : {&f.SpeedButton1, &f.SpeedButton3, &f.SpeedButton6})
            QVERIFY(!lamp->Enabled() && !lamp->icon().isNull());
        QVERIFY(f.SpeedButton5.Enabled() && !f.SpeedButton5.icon().isNull());
        for (TSpeedButton* flat : {&f.SpeedButton1, &f.SpeedButton3, &f.SpeedButton5, &f.SpeedButton6,
                                   &f.SpeedButton7, &f.SpeedButton8})
            QVERIFY(flat->Flat());
        QVERIFY(!f.SpeedButton2.Flat() && !f.SpeedButton4.Flat());
        // Without a focus policy the speed buttons neither take the focus on a click nor appear
        // among the stops of the Tab test.
        for (TSpeedButton* b : {&f.SpeedButton1, &f.SpeedButton2, &f.SpeedButton3, &f.SpeedButton4,
                                &f.SpeedButton5, &f.SpeedButton6, &f.SpeedButton7, &f.SpeedButton8})
            QCOMPARE(b->focusPolicy(), Qt::NoFocus);

        QVERIFY(f.RichEdit1.Lines().empty());
        QCOMPARE(f.RichEdit1.Color(), clScrollBar);
        QCOMPARE(f.Edit3.Color(), clWindow);
        QCOMPARE(f.StaticText1.frameShadow(), QFrame::Sunken);
        QVERIFY(!f.Label6.AutoSize);
        for (TLabel* head : {&f.Label2, &f.Label3, &f.Label4, &f.Label5, &f.Label6, &f.Label7, &f.Label8})
            QCOMPARE(head->palette().color(QPalette::WindowText), QColor(0, 0, 128));

        // Interval in milliseconds and enabled state for Timer1 to Timer4. Timer1 and Timer4 run
        // from the start, so the wiring test only waits for them, while it has to switch on Timer2
        // and Timer3 itself.
        const std::vector<std::pair<int, bool>> timers{{1, true}, {300, false}, {10, false}, {1, true}};
        for (size_t i = 0; i < timers.size(); ++i) {
            QCOMPARE(Timers(f)[i]->Interval(), timers[i].first);
            QCOMPARE(Timers(f)[i]->Enabled(), timers[i].second);
        }
    }

    // What Tab and Shift+Tab do in the shown window, key by key, Shift+Tab first as in a fresh
    // window: every stop once, in each parent's tab order, and of the three radio buttons only
    // the checked one, also after the focus has been on an unchecked one.
    void tabAndShiftTabStopAtTheCheckedRadioButtonOnly_data() {
        // "checked" names the radio button that must be the single stop of its group. "before"
        // names the mouse action done first, and an empty string means none.
        QTest::addColumn<QString>("checked");
        QTest::addColumn<QString>("before");
        QTest::newRow("fresh window") << QStringLiteral("RadioButton1") << QString();
        QTest::newRow("OFF clicked") << QStringLiteral("RadioButton3") << QStringLiteral("click OFF");
        // Pressed, and released away from it: the focus is there, the check is not.
        QTest::newRow("OFF pressed, not clicked")
            << QStringLiteral("RadioButton1") << QStringLiteral("press OFF");
    }
    void tabAndShiftTabStopAtTheCheckedRadioButtonOnly() {
        QFETCH(QString, checked);
        QFETCH(QString, before);
        TForm1& f = Form();
        ShowActive(f);
        // Maps each widget of the table to its component name, so that a walk through the focus
        // can be compared as a list of names.
        std::map<QWidget*, QString> names;
        for (const TLayoutRow& row : Layout(f))
            names[row.Control] = QString::fromLatin1(row.Name);
        if (before == QStringLiteral("click OFF")) {
            QTest::mouseClick(&f.RadioButton3, Qt::LeftButton);
        } else if (before == QStringLiteral("press OFF")) {
            QTest::mousePress(&f.RadioButton3, Qt::LeftButton);
            // The point is relative to the button and lies outside it, so the release does not
            // count as a click. The next line makes sure the focus stayed, since the row would
            // otherwise repeat the fresh window.
            QTest::mouseRelease(&f.RadioButton3, Qt::LeftButton, {}, QPoint(-40, -40));
            QCOMPARE(QApplication::focusWidget(), &f.RadioButton3);
        }
        QCOMPARE(f.RadioButton1.Checked(), checked == QStringLiteral("RadioButton1"));
        // The control that has the focus (a combo box's field stands for the combo box).
        const auto focused = [&] {
            // Climbs from the focused widget to the nearest ancestor in the table. An inner
            // widget, such as a combo box's line edit, has no row of its own.
            for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
                if (names.count(w))
                    return names[w];
            return QStringLiteral("(none)");
        };
        // The order follows TabOrder parent by parent: ComboBox1 (0 in the panel), the children of
        // GroupBox1 (1), those of GroupBox2 (2), then CheckBox4 (3). StaticText1 has tab order 3
        // but is no stop. ComboBox1 stands at both ends, so the 21 entries mean 20 key presses and
        // a full circle.
        const QStringList forward{
            "ComboBox1", "ComboBox3", "ComboBox2", "CheckBox1", "TrackBar1", "Edit3",     "RichEdit1",
            "Edit4",     checked,     "ComboBox5", "CheckBox3", "Edit1",     "Edit2",     "ComboBox4",
            "TrackBar2", "CheckBox2", "SpinEdit1", "SpinEdit2", "Edit6",     "CheckBox4", "ComboBox1"};
        QStringList backward = forward;
        // As the list begins and ends with ComboBox1, the reversed one also starts there, and both
        // passes can share the same starting point.
        std::reverse(backward.begin(), backward.end());

        // Qt reports Shift+Tab as Key_Backtab with the Shift modifier, so the backward pass sends
        // that key and not Key_Tab.
        for (const auto& [keys, key, modifiers] : {std::tuple{backward, Qt::Key_Backtab, Qt::ShiftModifier},
                                                   std::tuple{forward, Qt::Key_Tab, Qt::NoModifier}}) {
            f.ComboBox1.setFocus(Qt::OtherFocusReason);
            QStringList visited{focused()};
            for (qsizetype i = 1; i < keys.size(); ++i) {
                // The key goes to whichever widget has the focus now, so each step continues from
                // where the last one led.
                QTest::keyClick(QApplication::focusWidget(), key, modifiers);
                visited << focused();
            }
            QCOMPARE(visited, keys);
        }
    }

    // Performs one user action or timer run per row and compares the form's handler counters
    // before and after. The named handler must have run and no other counter may have moved, which
    // catches a missing connection as well as a wrong or additional one.
    void everyEventReachesItsHandler() {
        TForm1& f = Form();
        QCOMPARE(f.HandlerCalls["FormCreate"], 1);
        ShowActive(f);
        QVERIFY(f.HandlerCalls["FormActivate"] >= 1);
        // QTRY_VERIFY runs the event loop while it waits, which lets the timers tick. Both are
        // then switched off, because a tick during a later row would count as a foreign handler
        // and fail that row.
        QTRY_VERIFY(f.HandlerCalls["Timer1Timer"] > 0);
        QTRY_VERIFY(f.HandlerCalls["Timer4Timer"] > 0);
        f.Timer1.SetEnabled(false);
        f.Timer4.SetEnabled(false);
        // The handlers do their work now: nothing to send, the log saved out of the way, and the
        // RX2 loop asked to stop from its first dispatch.
        f.Edit2.SetText("0");
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString home = QDir::currentPath();
        // With interval 0 the timer fires whenever events are dispatched, including a dispatch
        // from inside the running RX2 loop. The flag is raised only once RadioButton2 is checked,
        // so it is not set ahead of the click.
        QTimer stopLoop;
        stopLoop.setInterval(0);
        QObject::connect(&stopLoop, &QTimer::timeout, [&] {
            if (f.RadioButton2.Checked())
                LoopStop = true;
        });

        struct TRow {
            const char* Handler;
            std::function<void()> Act;
        };
        // The rows share one form and run in this order. RadioButton1 is checked at the start, so
        // it is clicked after RadioButton2 and RadioButton3, and each click changes the selection.
        const std::vector<TRow> rows{
            {"SpeedButton7Click", [&] { QTest::mouseClick(&f.SpeedButton7, Qt::LeftButton); }},
            {"SpeedButton8Click", [&] { QTest::mouseClick(&f.SpeedButton8, Qt::LeftButton); }},
            {"SpeedButton5Click",
             [&] {
                 // The current directory is changed for this click alone, so a file saved under a
                 // relative name lands in the temporary folder, which is deleted with its
                 // QTemporaryDir object.
                 QDir::setCurrent(folder.path());
                 QTest::mouseClick(&f.SpeedButton5, Qt::LeftButton);
                 QDir::setCurrent(home);
             }},
            {"SpeedButton2Click", [&] { QTest::mouseClick(&f.SpeedButton2, Qt::LeftButton); }},
            {"SpeedButton4Click", [&] { QTest::mouseClick(&f.SpeedButton4, Qt::LeftButton); }},
            {"ComboBox2Change",
             [&] {
                 f.ComboBox2.setFocus();
                 // ComboBox2 starts at its third and last item, so Up has an item to move to and
                 // causes a change.
                 QTest::keyClick(&f.ComboBox2, Qt::Key_Up);
             }},
            {"ComboBox3Change",
             [&] {
                 f.ComboBox3.setFocus();
                 // A single character, because the check below allows exactly one call of the
                 // change handler.
                 QTest::keyClicks(&f.ComboBox3, "3");
             }},
            {"RadioButton2Click",
             [&] {
                 stopLoop.start();
                 QTest::mouseClick(&f.RadioButton2, Qt::LeftButton);
                 stopLoop.stop();
             }},
            {"RadioButton3Click", [&] { QTest::mouseClick(&f.RadioButton3, Qt::LeftButton); }},
            {"RadioButton1Click",
             [&] {
                 QTest::mouseClick(&f.RadioButton1, Qt::LeftButton);
                 // Timer4 has to be off when the next row begins, or its ticks would be counted
                 // there. The Edit4 row does the same with Timer3.
                 f.Timer4.SetEnabled(false);
             }},
            {"Edit4Change",
             [&] {
                 f.Edit4.setFocus();
                 QTest::keyClicks(&f.Edit4, "1");
                 f.Timer3.SetEnabled(false);
             }},
            {"TrackBar1Change",
             [&] {
                 f.TrackBar1.setFocus();
                 // TrackBar1 starts at 1 in a range of 0 to 50 and TrackBar2 at 70 of 100, so both
                 // keys have room to move the position and cause a change.
                 QTest::keyClick(&f.TrackBar1, Qt::Key_Right);
             }},
            {"TrackBar2Change",
             [&] {
                 f.TrackBar2.setFocus();
                 QTest::keyClick(&f.TrackBar2, Qt::Key_Left);
             }},
            {"SpinEdit1Change", [&] { QTest::mouseClick(&f.SpinEdit1.UpButton(), Qt::LeftButton); }},
            {"Timer2Timer",
             [&] {
                 f.Timer2.SetEnabled(true);
                 // Waits inside the row until a tick has been counted. Timer2 needs about 300 ms,
                 // so a single pass of the event loop would not do.
                 QTRY_VERIFY(f.HandlerCalls["Timer2Timer"] > 0);
                 f.Timer2.SetEnabled(false);
             }},
            {"Timer3Timer",
             [&] {
                 f.Timer3.SetEnabled(true);
                 QTRY_VERIFY(f.HandlerCalls["Timer3Timer"] > 0);
                 f.Timer3.SetEnabled(false);
             }},
        };
        for (const TRow& row : rows) {
            // A copy, not a reference: it has to keep the old counts while the action raises those
            // in the form.
            auto before = f.HandlerCalls;
            row.Act();
            auto after = f.HandlerCalls;
            // A click or a change runs its handler once; a timer ticks until it is stopped.
            const bool timer = std::string_view(row.Handler).ends_with("Timer");
            QVERIFY2(timer ? after[row.Handler] > before[row.Handler]
                           : after[row.Handler] == before[row.Handler] + 1,
                     row.Handler);
            // The expected handler is removed from both copies, so the loop sees only the others.
            // One that ran for the first time is absent from "before", where the lookup creates it
            // with 0, and the difference from its count of 1 fails the row.
            after.erase(row.Handler);
            before.erase(row.Handler);
            for (auto& [name, count] : after)
                QVERIFY2(before[name] == count, (std::string(row.Handler) + " also ran " + name).c_str());
        }

        f.close();
        QCOMPARE(f.HandlerCalls["FormClose"], 1);
    }

    // The set keeps its bases in ascending order, whereas the expected list runs $3BC, $378, $278.
    // The order of the items thus has to come from the form. The text is the first item, or empty
    // when there is no port.
    void startUpListsThePresentPorts_data() {
        QTest::addColumn<TBases>("present");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("text");
        QTest::newRow("all three") << TBases{0x3BC, 0x378, 0x278} << QStringList{"$3BC", "$378", "$278"}
                                   << "$3BC";
        QTest::newRow("$378 and $278") << TBases{0x378, 0x278} << QStringList{"$378", "$278"} << "$378";
        QTest::newRow("only $278") << TBases{0x278} << QStringList{"$278"} << "$278";
        QTest::newRow("none") << TBases{} << QStringList{} << "";
    }
    void startUpListsThePresentPorts() {
        QFETCH(TBases, present);
        QFETCH(QStringList, items);
        QFETCH(QString, text);
        // Must precede Form(), since the ports are looked up while the form is being built.
        m_fake->Script.PresentBases = present;
        TForm1& f = Form();
        // Holds for the row without ports too: the connection is ready, no box is shown and the
        // program is not terminated, just with an empty list.
        QVERIFY(f.FPort && f.FPort->IsReady());
        QStringList shown;
        for (const auto& item : f.ComboBox1.Items())
            shown << QString::fromStdString(item);
        QCOMPARE(shown, items);
        QCOMPARE(QString::fromStdString(f.ComboBox1.Text()), text);
        QVERIFY(m_boxes.empty());
        QVERIFY(!Terminated());
    }

    void activationSetsTheHintColourToLime() {
        // The hint colour outlives a form, and earlier tests that activated one may have left it
        // lime. Setting a different colour first makes the later change visible.
        SetHintColor(clInfoBk);
        TForm1& f = Form();
        QCOMPARE(HintColor(), clInfoBk); // start-up leaves the default
        ShowActive(f);
        QCOMPARE(HintColor(), clLime);
        QCOMPARE(QToolTip::palette().color(QPalette::ToolTipBase), QColor(0, 255, 0));
        // A second window takes the activation away, so that activating the form again is a real
        // change and brings another event.
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        // Compared as a difference, because the number of activations while the window was first
        // being shown is not fixed.
        const int activations = f.HandlerCalls["FormActivate"];
        f.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f));
        QCOMPARE(f.HandlerCalls["FormActivate"], activations + 1);
        QCOMPARE(HintColor(), clLime);
    }

    // init() has cleared both flags, so the close must be what sets them. Closing hides the form
    // but does not destroy it, and it can still be examined afterwards.
    void closingSetsBothStopFlags() {
        TForm1& f = Form();
        ShowActive(f);
        QVERIFY(f.close());
        QVERIFY(LoopStop);
        QVERIFY(TxStop);
        QVERIFY(!f.isVisible());
    }

    // Calls FormDestroy directly, so the form still exists and can be examined, and uses the close
    // hook to see the timers at the moment the device handle is closed.
    void destructionReleasesTheConnectionBeforeStoppingTheTimers() {
        auto fake = std::make_unique<TClosingFake>();
        // The reference stays valid after the move below, as only the ownership changes hands and
        // the object stays where it is.
        TClosingFake& closing = *fake;
        m_fake = std::move(fake);
        TForm1& f = Form();
        // Timer2 and Timer3 are off by default. With all four on, an entry of false at the close
        // can only mean that a timer was stopped too early.
        for (TTimer* timer : Timers(f))
            timer->SetEnabled(true);
        std::vector<bool> enabledAtClose;
        closing.OnCloseHandle = [&] {
            for (TTimer* timer : Timers(f))
                enabledAtClose.push_back(timer->Enabled());
        };
        f.FormDestroy();
        // Each call of the hook adds four entries, so exactly four also shows that one handle was
        // closed, and closed once.
        QCOMPARE(enabledAtClose, (std::vector<bool>{true, true, true, true}));
        QVERIFY(!f.FPort);
        for (TTimer* timer : Timers(f))
            QVERIFY(!timer->Enabled() && !timer->IsTicking());
        // The hook reads the form's timers, so it is taken out before the form is destroyed.
        closing.OnCloseHandle = nullptr;
        m_form.reset(); // runs FormDestroy once more, with nothing left to release
        QCOMPARE(enabledAtClose.size(), size_t(4));
    }
};

// Supplies a main() that creates the QApplication widgets need. The .moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TstForm)
#include "tst_form.moc"
