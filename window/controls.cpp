#include "controls.h"

#include "convert.h"
#include "system_colors.h"

#include <QEvent>
#include <QFocusEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QPainter>
#include <QStringList>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

namespace verdan::vcl {

namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();

QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string ToUtf8(const QString& text) {
    return text.toStdString();
}

// Sets a flag for the length of a scope, also when the scope is left by an exception.
class TFlagScope {
  public:
    explicit TFlagScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~TFlagScope() { m_flag = false; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

  private:
    bool& m_flag;
};

// The field of a combo box. When the user leaves it or presses Enter with an item's text typed,
// Qt selects that item and reports it as picked; the combo box is told so that it can ignore
// that report, since the user picked nothing.
class TComboLineEdit : public QLineEdit {
  public:
    TComboLineEdit(QWidget* parent, bool& finishing) : QLineEdit(parent), m_finishing(finishing) {}

  protected:
    void focusOutEvent(QFocusEvent* event) override {
        TFlagScope finishing(m_finishing);
        QLineEdit::focusOutEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        TFlagScope finishing(m_finishing);
        QLineEdit::keyPressEvent(event);
    }

  private:
    bool& m_finishing;
};

} // namespace

std::string RangeErrorMessage(std::int64_t low, std::int64_t high) {
    return "Value must be between " + IntToStr(low) + " and " + IntToStr(high);
}

// --- containers and texts ---

TPanel::TPanel(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
}

TGroupBox::TGroupBox(QWidget* parent) : QGroupBox(parent) {}

std::string TGroupBox::Caption() const {
    return ToUtf8(title());
}

void TGroupBox::SetCaption(std::string_view caption) {
    setTitle(FromUtf8(caption));
}

TLabel::TLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

std::string TLabel::Caption() const {
    return ToUtf8(text());
}

void TLabel::SetCaption(std::string_view caption) {
    setText(FromUtf8(caption));
    FitWidth();
}

void TLabel::SetFontColor(TColor color) {
    SetWidgetColor(*this, QPalette::WindowText, color);
}

void TLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        FitWidth();
}

void TLabel::FitWidth() {
    if (!AutoSize)
        return;
    const int needed = fontMetrics().horizontalAdvance(text());
    if (needed > width())
        resize(needed, height());
}

TStaticText::TStaticText(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setFocusPolicy(Qt::NoFocus);
}

std::string TStaticText::Caption() const {
    return ToUtf8(text());
}

void TStaticText::SetCaption(std::string_view caption) {
    setText(FromUtf8(caption));
}

void TStaticText::SetColor(TColor color) {
    SetWidgetColor(*this, QPalette::Window, color);
}

// --- edit ---

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {
    // Typing, pasting, undo: the user's changes arrive here from the event loop.
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (m_settingText)
            return;
        NoteUserChange();
        InvokeHandler(OnChange);
    });
}

std::string TEdit::Text() const {
    return ToUtf8(text());
}

void TEdit::SetText(std::string_view text) {
    const QString newText = FromUtf8(text);
    if (newText == QLineEdit::text())
        return;
    {
        TFlagScope setting(m_settingText);
        setText(newText);
    }
    if (OnChange)
        OnChange();
}

void TEdit::SetColor(TColor color) {
    m_color = color;
    SetWidgetColor(*this, QPalette::Base, color);
}

// --- spin edit ---

TSpinEdit::TSpinEdit(QWidget* parent)
    : TEdit(parent), m_up(new QToolButton(this)), m_down(new QToolButton(this)) {
    for (auto [button, arrow, delta] :
         {std::tuple{m_up, Qt::UpArrow, 1}, std::tuple{m_down, Qt::DownArrow, -1}}) {
        button->setArrowType(arrow);
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoRepeat(true);
        button->setCursor(Qt::ArrowCursor);
        connect(button, &QToolButton::clicked, this, [this, delta = delta] { Step(delta); });
    }
}

std::int32_t TSpinEdit::Value() const {
    try {
        return StrToInt(Text());
    } catch (const EConvertError&) {
        return m_min;
    }
}

std::int64_t TSpinEdit::CheckValue(std::int64_t value) const {
    if (m_min != m_max)
        return std::clamp<std::int64_t>(value, m_min, m_max);
    // No bounds: a step past the end of the 32-bit range stays at the end.
    return std::clamp(value, kInt32Min, kInt32Max);
}

void TSpinEdit::SetValue(std::int64_t value) {
    SetText(IntToStr(CheckValue(value)));
}

void TSpinEdit::Step(int delta) {
    NoteUserChange();
    InvokeHandler([this, delta] { SetValue(std::int64_t(Value()) + delta); });
}

void TSpinEdit::focusOutEvent(QFocusEvent* event) {
    TEdit::focusOutEvent(event);
    InvokeHandler([this] {
        const std::int32_t value = Value();
        if (CheckValue(value) != value)
            SetValue(value);
    });
}

void TSpinEdit::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Up)
        Step(1);
    else if (event->key() == Qt::Key_Down)
        Step(-1);
    else
        TEdit::keyPressEvent(event);
}

void TSpinEdit::resizeEvent(QResizeEvent* event) {
    TEdit::resizeEvent(event);
    // Both buttons sit inside the field's frame, at its right end, one above the other.
    const int buttonWidth = 15;
    const int inner = height() - 2;
    const int upHeight = inner / 2;
    m_up->setGeometry(width() - buttonWidth - 1, 1, buttonWidth, upHeight);
    m_down->setGeometry(width() - buttonWidth - 1, 1 + upHeight, buttonWidth, inner - upHeight);
    setTextMargins(0, 0, buttonWidth, 0);
}

// --- rich edit ---

TRichEdit::TRichEdit(QWidget* parent) : QPlainTextEdit(parent) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_addingLine)
            NoteUserChange();
    });
}

// The document's own characters, its paragraph and line breaks as "\n". toPlainText would also
// turn every non-breaking space into a plain one, which the saved log must keep.
std::string TRichEdit::Text() const {
    QString text = document()->toRawText();
    for (QChar& c : text)
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = QLatin1Char('\n');
    return ToUtf8(text);
}

std::vector<std::string> TRichEdit::Lines() const {
    std::vector<std::string> lines;
    if (document()->isEmpty())
        return lines;
    for (const QString& line : toPlainText().split(QLatin1Char('\n')))
        lines.push_back(ToUtf8(line));
    return lines;
}

void TRichEdit::AddLine(std::string_view line) {
    TFlagScope adding(m_addingLine);
    appendPlainText(FromUtf8(line));
}

void TRichEdit::SetColor(TColor color) {
    m_color = color;
    SetWidgetColor(*this, QPalette::Base, color);
}

// --- combo box ---

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setLineEdit(new TComboLineEdit(this, m_finishingEdit));
    // The typed text is never added to the items, nor completed from them: the program reads
    // exactly what stands in the field.
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] {
        NoteUserChange();
        InvokeHandler(OnChange);
    });
    connect(this, &QComboBox::activated, this, [this] {
        if (m_finishingEdit)
            return;
        NoteUserChange();
        InvokeHandler(OnChange);
    });
}

std::string TComboBox::Text() const {
    return ToUtf8(currentText());
}

void TComboBox::SetText(std::string_view text) {
    // The list follows the text, so that the arrow keys step on from the item shown.
    const QString newText = FromUtf8(text);
    setCurrentIndex(findText(newText, Qt::MatchExactly | Qt::MatchCaseSensitive));
    setEditText(newText);
}

std::vector<std::string> TComboBox::Items() const {
    std::vector<std::string> items;
    for (int i = 0; i < count(); ++i)
        items.push_back(ToUtf8(itemText(i)));
    return items;
}

void TComboBox::SetItems(const std::vector<std::string>& items) {
    const std::string text = Text();
    clear();
    for (const auto& item : items)
        addItem(FromUtf8(item));
    SetText(text);
}

void TComboBox::ClearItems() {
    const std::string text = Text();
    clear();
    SetText(text);
}

void TComboBox::AddItem(std::string_view item) {
    const std::string text = Text();
    addItem(FromUtf8(item));
    SetText(text);
}

void TComboBox::SelectItem(int index) {
    setCurrentIndex(index);
    setEditText(itemText(index));
}

// --- check box, radio button ---

TCheckBox::TCheckBox(QWidget* parent) : QCheckBox(parent) {
    connect(this, &QCheckBox::clicked, this, [] { NoteUserChange(); });
}

TRadioButton::TRadioButton(QWidget* parent) : QRadioButton(parent) {
    setFocusPolicy(Qt::ClickFocus);
    connect(this, &QRadioButton::toggled, this, [this](bool checked) {
        KeepCheckedButtonTabStop();
        if (!checked || m_settingChecked)
            return;
        NoteUserChange();
        InvokeHandler(OnClick);
    });
}

// Of a group only the checked button is a tab stop: Tab and Shift+Tab enter the group there, and
// the arrow keys move the choice. Qt instead makes whichever button last took the focus the tab
// stop (before any has, all of them), and does so whenever one takes the focus, so this follows
// both the check and the focus.
void TRadioButton::KeepCheckedButtonTabStop() {
    for (QObject* sibling : parent() ? parent()->children() : QObjectList{this})
        if (auto* button = qobject_cast<QRadioButton*>(sibling); button && button->autoExclusive())
            button->setFocusPolicy(button->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

void TRadioButton::focusInEvent(QFocusEvent* event) {
    QRadioButton::focusInEvent(event);
    KeepCheckedButtonTabStop();
}

void TRadioButton::SetChecked(bool checked) {
    if (checked == isChecked())
        return;
    {
        TFlagScope setting(m_settingChecked);
        setChecked(checked);
    }
    if (checked && OnClick)
        OnClick();
}

// --- speed button ---

TSpeedButton::TSpeedButton(QWidget* parent) : QToolButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(this, &QToolButton::clicked, this, [this] {
        NoteUserChange();
        InvokeHandler(OnClick);
    });
}

std::string TSpeedButton::Caption() const {
    return ToUtf8(text());
}

void TSpeedButton::SetCaption(std::string_view caption) {
    setText(FromUtf8(caption));
}

void TSpeedButton::SetGlyph(const QPixmap& twoImages) {
    const int side = twoImages.height();
    QIcon icon;
    icon.addPixmap(twoImages.copy(0, 0, side, side), QIcon::Normal);
    icon.addPixmap(twoImages.copy(side, 0, side, side), QIcon::Disabled);
    setIcon(icon);
    setIconSize(QSize(side, side));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
}

void TSpeedButton::Click() {
    if (OnClick)
        OnClick();
}

// --- track bar ---

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setTickPosition(QSlider::TicksBelow);
    setSingleStep(1);
    setPageStep(2);
    setFocusPolicy(Qt::StrongFocus);
    // An action is noted here, before Qt applies it; the event fires once the user's event has
    // been handled, with the position the action left, whether it moved or not.
    connect(this, &QAbstractSlider::actionTriggered, this, [this] {
        if (m_settingPosition)
            return;
        NoteUserChange();
        ++m_pendingActions;
    });
}

bool TTrackBar::event(QEvent* event) {
    ++m_eventDepth;
    const bool handled = QSlider::event(event);
    --m_eventDepth;
    while (m_eventDepth == 0 && m_pendingActions > 0) {
        --m_pendingActions;
        InvokeHandler(OnChange);
    }
    return handled;
}

void TTrackBar::SetPosition(std::int64_t position) {
    const int clamped = int(std::clamp<std::int64_t>(position, minimum(), maximum()));
    if (clamped == value())
        return;
    {
        TFlagScope setting(m_settingPosition);
        setValue(clamped);
    }
    if (OnChange)
        OnChange();
}

// --- gauge ---

TGauge::TGauge(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
}

void TGauge::SetMinValue(std::int32_t value) {
    if (value == m_min)
        return;
    if (value > m_max)
        throw ERangeError(RangeErrorMessage(-kInt32Max, std::int64_t(m_max) - 1));
    m_min = value;
    m_progress = std::max(m_progress, m_min);
    update();
}

void TGauge::SetMaxValue(std::int32_t value) {
    if (value == m_max)
        return;
    if (value < m_min)
        throw ERangeError(RangeErrorMessage(std::int64_t(m_min) + 1, kInt32Max));
    m_max = value;
    m_progress = std::min(m_progress, m_max);
    update();
}

void TGauge::SetProgress(std::int64_t value) {
    const auto clamped = std::int32_t(std::clamp<std::int64_t>(value, m_min, m_max));
    if (clamped == m_progress)
        return;
    m_progress = clamped;
    update();
}

int TGauge::PercentDone() const {
    if (m_max == m_min)
        return 0;
    return int((std::int64_t(m_progress) - m_min) * 100 / (std::int64_t(m_max) - m_min));
}

std::string TGauge::Text() const {
    return IntToStr(PercentDone()) + "%";
}

void TGauge::SetForeColor(TColor color) {
    m_foreColor = color;
    update();
}

void TGauge::SetBackColor(TColor color) {
    m_backColor = color;
    update();
}

void TGauge::SetColor(TColor color) {
    m_color = color;
    update();
}

void TGauge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect frame = rect();
    const QRect inner = frame.adjusted(1, 1, -1, -1);
    painter.fillRect(frame, ToQColor(m_color));
    painter.setPen(palette().color(QPalette::Shadow));
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
    painter.fillRect(inner, ToQColor(m_backColor));

    const std::int64_t span = std::int64_t(m_max) - m_min;
    const int filled = span == 0 ? 0 : int(inner.width() * (std::int64_t(m_progress) - m_min) / span);
    const QRect bar(inner.left(), inner.top(), filled, inner.height());
    painter.fillRect(bar, ToQColor(m_foreColor));

    // The percentage in the bar's colour over the background and in the background's colour
    // over the bar, so that it reads wherever the bar ends.
    const QString text = QString::fromStdString(Text());
    painter.setFont(font());
    painter.setClipRect(inner.adjusted(filled, 0, 0, 0));
    painter.setPen(ToQColor(m_foreColor));
    painter.drawText(inner, Qt::AlignCenter, text);
    painter.setClipRect(bar);
    painter.setPen(ToQColor(m_backColor));
    painter.drawText(inner, Qt::AlignCenter, text);
}

// --- timer ---

TTimer::TTimer(QObject* parent) : QObject(parent) {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { Tick(); });
    UpdateTimer();
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    UpdateTimer();
}

void TTimer::SetInterval(int interval) {
    if (interval == m_interval)
        return;
    m_interval = interval;
    UpdateTimer();
}

void TTimer::UpdateTimer() {
    if (m_enabled && m_interval > 0) {
        m_due = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_interval);
        m_timer.start(m_interval);
    } else {
        m_timer.stop();
    }
}

// The next pause is armed before the handler runs, so that the handler can stop or re-time its
// own timer. Other timers tick inside a handler that dispatches events; this timer does not
// enter its own handler again: a repeat burst started by a tick would otherwise start the next
// repeat inside itself at every mismatch, nesting deeper without end. A tick that falls due
// meanwhile is skipped, and the rhythm goes on once the handler has returned. A failure is
// reported only after that, so that the timer goes on ticking under its own error box; the
// failure latch keeps those ticks from opening further boxes.
void TTimer::Tick() {
    using namespace std::chrono;
    const auto interval = milliseconds(m_interval);
    const auto now = steady_clock::now();
    m_due += interval;
    // After a stall of more than a tick the rhythm starts anew rather than catching up in a burst.
    if (m_due + interval <= now)
        m_due = now + interval;
    const auto wait = ceil<milliseconds>(m_due - now);
    m_timer.start(int(std::max<milliseconds::rep>(0, wait.count())));
    if (m_inHandler)
        return;
    std::optional<std::string> failure;
    {
        TFlagScope inHandler(m_inHandler);
        failure = RunCatching(OnTimer);
    }
    if (failure)
        ReportTimerFailure(*failure, m_failure, steady_clock::now());
}

} // namespace verdan::vcl
