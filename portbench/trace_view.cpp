/*
 * Draws the pin levels of one base over a time window and turns clicks on input rows into a
 * signal. The setters store what to show and ask for a repaint; paintEvent then works everything
 * out anew from the history, which it only reads. It reduces the changes to the levels seen per
 * pixel column, skipping whole runs by their summaries where it can, and turns those columns into
 * lines. The history is held by plain pointer, so it must outlive its use here.
 */
#include "trace_view.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <array>
#include <vector>

namespace verdan::bench {

namespace {

const QColor BACKGROUND(24, 28, 32);
const QColor GRID(52, 58, 64);
const QColor OUTPUT_TRACE(90, 220, 120);
const QColor INPUT_TRACE(250, 190, 70);
const QColor LOST(235, 70, 70);
const QColor LABEL(220, 224, 228);
const QColor CHOSEN(40, 60, 90);

// Which levels a column of pixels saw: bit 0 low, bit 1 high.
constexpr std::uint8_t SAW_LOW = 1, SAW_HIGH = 2;

// Picks the unit by size: -0.2 gives "-200 ms". Zero is handled first because the right end of the
// axis arrives as -0.0, which would otherwise be printed with a sign and a unit.
QString TimeLabel(double seconds) {
    const double magnitude = std::abs(seconds);
    if (magnitude == 0)
        return QStringLiteral("0");
    if (magnitude >= 1)
        return QString::number(seconds, 'g', 3) + QStringLiteral(" s");
    if (magnitude >= 1e-3)
        return QString::number(seconds * 1e3, 'g', 3) + QStringLiteral(" ms");
    return QString::number(seconds * 1e6, 'g', 3) + QStringLiteral(" µs");
}

} // namespace

TTraceView::TTraceView(QWidget* parent) : QWidget(parent) {
    // Qt does not clear the background for an opaque widget, so paintEvent has to fill the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setToolTip(tr("Click an input pin's trace (Pins 10, 11, 12, 13, 15): the upper half sets it high, "
                  "the lower half low."));
}

void TTraceView::SetHistory(const TTraceHistory* history) {
    m_history = history;
    update();
}

void TTraceView::SetSlot(unsigned slot) {
    m_slot = slot % lptio::BASE_COUNT;
    update();
}

void TTraceView::SetWindow(std::uint64_t end, std::uint64_t span) {
    m_end = end;
    // At least 1000 ns, which also keeps the divisions by the span in paintEvent away from zero.
    m_span = std::max<std::uint64_t>(span, 1000);
    update();
}

void TTraceView::SetChosenPin(int number) {
    m_chosenPin = number;
    update();
}

QSize TTraceView::sizeHint() const {
    return {LABEL_WIDTH + 600, static_cast<int>(PINS.size()) * ROW_HEIGHT + AXIS_HEIGHT};
}

QSize TTraceView::minimumSizeHint() const {
    return {LABEL_WIDTH + 200, static_cast<int>(PINS.size()) * ROW_HEIGHT + AXIS_HEIGHT};
}

// Only a left click on an input pin's row counts, wherever it lies across the row. With rows 24
// high, y = 30 is row 1 at 6 below its top, hence high; y = 40 is 16 below, hence low. The view
// changes no level itself, it only emits the request.
void TTraceView::mousePressEvent(QMouseEvent* event) {
    const int y = static_cast<int>(event->position().y());
    const int row = y / ROW_HEIGHT;
    if (event->button() != Qt::LeftButton || row < 0 || row >= static_cast<int>(PINS.size()) ||
        !PINS[static_cast<std::size_t>(row)].Input)
        return;
    Q_EMIT InputPinClicked(PINS[static_cast<std::size_t>(row)].Number, y - RowTop(row) < ROW_HEIGHT / 2);
}

void TTraceView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), BACKGROUND);
    // Eight pixels stay free at the right; at least one column remains however narrow the widget
    // is.
    const int width = std::max(1, this->width() - LABEL_WIDTH - 8);
    const int rows = static_cast<int>(PINS.size());
    // Times are unsigned, so a window reaching back before 0 is cut there instead of wrapping
    // round.
    const std::uint64_t from = m_end > m_span ? m_end - m_span : 0;
    const auto columnOf = [&](std::uint64_t time) {
        // `time` must not be before `from`, or the unsigned difference wraps. The window's right
        // end falls on column `width` itself, which is why the columns run from 0 to `width`
        // inclusive.
        return static_cast<int>(static_cast<long double>(time - from) * width /
                                static_cast<long double>(m_span));
    };

    // Rows and the time grid: ten divisions, labelled in time before the right end.
    for (int row = 0; row < rows; ++row) {
        if (PINS[static_cast<std::size_t>(row)].Number == m_chosenPin)
            painter.fillRect(0, RowTop(row), this->width(), ROW_HEIGHT, CHOSEN);
        painter.setPen(GRID);
        painter.drawLine(0, RowTop(row) + ROW_HEIGHT - 1, this->width(), RowTop(row) + ROW_HEIGHT - 1);
    }
    const int axisTop = rows * ROW_HEIGHT;
    for (int division = 0; division <= 10; ++division) {
        const int x = LABEL_WIDTH + division * width / 10;
        painter.setPen(GRID);
        painter.drawLine(x, 0, x, axisTop);
        painter.setPen(LABEL);
        // With a span of 2 s, division 5 gives -2e9 * 5 / 10 / 1e9 = -1, labelled "-1 s".
        const QString label = TimeLabel(-static_cast<double>(m_span) * (10 - division) / 10 / 1e9);
        const int textWidth = painter.fontMetrics().horizontalAdvance(label);
        painter.drawText(std::clamp(x - textWidth / 2, LABEL_WIDTH, this->width() - textWidth - 2),
                         axisTop + AXIS_HEIGHT - 6, label);
    }

    // Without a history only the rows and the time axis appear, with no pin labels.
    if (!m_history)
        return;
    const TTraceHistory& history = *m_history;
    // Columns before the history begins stay unmarked and so are drawn empty, as no level is known
    // there.
    const std::uint64_t shownFrom = std::max(from, history.BeginTime());
    const std::uint64_t shownTo = std::min(m_end, std::max(history.LastTime(), m_end));
    if (shownTo <= shownFrom)
        return;

    // One pass over the changes in the window marks, for every pin, the levels each column saw.
    // Within a column only the OR and the AND of each register's values count (a bit that was
    // 1 in any value, or 0 in any); the pins are looked at once per column and register.
    std::vector<std::vector<std::uint8_t>> saw(
        PINS.size(), std::vector<std::uint8_t>(static_cast<std::size_t>(width) + 1));
    std::vector<int> lostColumns;
    std::size_t index = history.FirstAfter(shownFrom);
    // The state just before the first change shown; it gives the levels at the left edge and
    // through any quiet stretch.
    TRegisters current = history.StateBefore(index)[m_slot];
    // The column a register is being gathered in, with the OR and AND of its values there so far.
    struct TColumn {
        int X;
        std::uint8_t Or, And;
    };
    std::array<TColumn, 3> column;
    const int firstColumn = std::max(0, columnOf(shownFrom));
    for (std::size_t r = 0; r < 3; ++r)
        column[r] = {firstColumn, current[r], current[r]};
    // Marks the columns `from` to `to` for the pins of register r, clipped to the view; an empty
    // range marks nothing. `ones` and `zeros` hold the bits seen as 1 and as 0, and an inverted
    // pin swaps them: a bit seen as 1 there means the connector was low.
    const auto mark = [&](std::size_t r, int from, int to, std::uint8_t ones, std::uint8_t zeros) {
        for (std::size_t pin = 0; pin < PINS.size(); ++pin) {
            if (PINS[pin].Offset != r)
                continue;
            const bool one = (ones & PINS[pin].Mask) != 0, zero = (zeros & PINS[pin].Mask) != 0;
            const std::uint8_t levels =
                static_cast<std::uint8_t>((one ? (PINS[pin].Inverted ? SAW_LOW : SAW_HIGH) : 0) |
                                          (zero ? (PINS[pin].Inverted ? SAW_HIGH : SAW_LOW) : 0));
            for (int x = std::max(0, from); x <= std::min(to, width); ++x)
                saw[pin][static_cast<std::size_t>(x)] |= levels;
        }
    };
    // A column is done: it saw what its OR and AND say; the columns up to `next` hold the
    // register's last value.
    const auto finish = [&](std::size_t r, int next) {
        // With X = 10 and next = 14, column 10 gets all it gathered, 11 to 13 get the steady
        // value, and 14 starts with that same value. Starting this way makes the first change in
        // column 14 show both levels, and so an edge.
        mark(r, column[r].X, column[r].X, column[r].Or, static_cast<std::uint8_t>(~column[r].And));
        mark(r, column[r].X + 1, next - 1, current[r], static_cast<std::uint8_t>(~current[r]));
        column[r] = {next, current[r], current[r]};
    };
    const double scale = static_cast<double>(width) / static_cast<double>(m_span);
    const std::size_t end = history.FirstAfter(shownTo);
    const auto columnAt = [&](std::uint64_t time) {
        return static_cast<int>(static_cast<double>(time - from) * scale);
    };
    TTraceHistory::TIterator at = history.At(index);
    while (index < end) {
        // A whole run of changes inside one column counts by its summary alone.
        const TRunSummary* run = index + TRunSummary::SPAN <= end ? history.Summary(index) : nullptr;
        // Summaries exist only at multiples of 256, so changes before the first multiple go one by
        // one. A run with losses does too, because each loss needs its own column below.
        if (run && !run->Lost) {
            const int x = columnAt(at->Time);
            // Times are in order, so if the first and last change of the run share a column, all
            // those between do as well.
            if (columnAt(history[index + TRunSummary::SPAN - 1].Time) == x) {
                for (std::size_t r = 0; r < 3; ++r) {
                    if (run->Or[m_slot][r] == 0 && run->And[m_slot][r] == 0xFF)
                        continue; // the register did not change in the run
                    // Must come before the merge: finish fills the gap up to x with the value held
                    // until now.
                    if (x != column[r].X)
                        finish(r, x);
                    column[r].Or |= run->Or[m_slot][r];
                    column[r].And &= run->And[m_slot][r];
                    current[r] = run->After[m_slot][r];
                }
                index += TRunSummary::SPAN;
                at += TRunSummary::SPAN;
                continue;
            }
        }
        const lptio::TTraceEvent& event = *at;
        ++index;
        ++at;
        // Noted before the base is checked, since the loss is recorded on whichever change follows
        // it, even one of another base.
        if (event.MissedBefore > 0)
            lostColumns.push_back(columnOf(event.Time));
        if (event.Slot != m_slot || event.Offset > lptio::REG_CONTROL)
            continue;
        const std::size_t r = event.Offset;
        const int x = columnAt(event.Time);
        if (x != column[r].X)
            finish(r, x);
        // Only after finish, which still needs the old value for the columns in between.
        current[r] = event.Value;
        column[r].Or |= event.Value;
        column[r].And &= event.Value;
    }
    for (std::size_t r = 0; r < 3; ++r) {
        // Carries the last known values on to the window's end, even if the last change lies long
        // before it.
        const int last = std::min(columnOf(shownTo), width);
        finish(r, last + 1);
    }

    // The traces: runs of one level as horizontal lines, columns that saw both as edges.
    QVector<QLine> outputLines, inputLines;
    for (std::size_t pin = 0; pin < PINS.size(); ++pin) {
        QVector<QLine>& lines = PINS[pin].Input ? inputLines : outputLines;
        const int top = RowTop(static_cast<int>(pin));
        const int high = top + 5, low = top + ROW_HEIGHT - 6;
        int runStart = -1;
        std::uint8_t runLevel = 0;
        // One step past the last column, where the level counts as 0, so that a run reaching the
        // right edge is closed and drawn too.
        for (int x = 0; x <= width + 1; ++x) {
            const std::uint8_t level = x <= width ? saw[pin][static_cast<std::size_t>(x)] : 0;
            // A column with both levels is handled each time, even next to another such column, so
            // that each gets its own vertical line. For the levels high, high, both, low this
            // gives a high line from 0 to 2, an edge at 2 and a low line from 3.
            if (level != runLevel || level == (SAW_LOW | SAW_HIGH)) {
                if (runLevel == SAW_HIGH || runLevel == SAW_LOW) {
                    const int y = runLevel == SAW_HIGH ? high : low;
                    lines.append(QLine(LABEL_WIDTH + runStart, y, LABEL_WIDTH + x, y));
                }
                if (level == (SAW_LOW | SAW_HIGH))
                    lines.append(QLine(LABEL_WIDTH + x, high, LABEL_WIDTH + x, low));
                runStart = x;
                runLevel = level;
            }
        }
    }
    painter.setPen(QPen(OUTPUT_TRACE, 1.5));
    painter.drawLines(outputLines);
    painter.setPen(QPen(INPUT_TRACE, 1.5));
    painter.drawLines(inputLines);
    painter.setPen(QPen(LOST, 1));
    for (const int x : lostColumns)
        painter.drawLine(LABEL_WIDTH + x, 0, LABEL_WIDTH + x, axisTop);

    // Labels last, over a plain background: number, name and the level now at the connector.
    const TRegisters now = history.StateAt(m_end)[m_slot];
    painter.fillRect(0, 0, LABEL_WIDTH - 4, axisTop, BACKGROUND);
    for (std::size_t pin = 0; pin < PINS.size(); ++pin) {
        const int top = RowTop(static_cast<int>(pin));
        // The background just painted covered the row's highlight here, so it is put back.
        if (PINS[pin].Number == m_chosenPin)
            painter.fillRect(0, top, LABEL_WIDTH - 4, ROW_HEIGHT - 1, CHOSEN);
        painter.setPen(PINS[pin].Input ? INPUT_TRACE : LABEL);
        const QString text =
            QStringLiteral("%1  %2").arg(PINS[pin].Number, 2).arg(QString::fromLatin1(PINS[pin].Name));
        painter.drawText(6, top + ROW_HEIGHT - 7, text);
        painter.drawText(LABEL_WIDTH - 22, top + ROW_HEIGHT - 7,
                         PinLevel(PINS[pin], now) ? QStringLiteral("H") : QStringLiteral("L"));
    }
}

} // namespace verdan::bench
