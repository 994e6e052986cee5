// The logic traces of the 17 pins of one base against time, as a logic analyser draws them:
// one row per pin with its number, name and present level at the connector, the time running
// to the right. A click on the row of an input pin asks to set it: high in the upper half of
// the row, low in the lower half.
#pragma once

#include "trace_history.h"

#include <QWidget>

#include <cstdint>

namespace verdan::bench {

class TTraceView : public QWidget {
    Q_OBJECT

  public:
    static constexpr int ROW_HEIGHT = 24;
    static constexpr int LABEL_WIDTH = 150;
    static constexpr int AXIS_HEIGHT = 22;

    explicit TTraceView(QWidget* parent = nullptr);

    void SetHistory(const TTraceHistory* history);
    void SetSlot(unsigned slot);
    // The span shown and its right end (the present while running, a fixed time in pause).
    void SetWindow(std::uint64_t end, std::uint64_t span);
    // The pin whose edges the readout counts is marked.
    void SetChosenPin(int number);

    std::uint64_t WindowEnd() const { return m_end; }
    std::uint64_t WindowSpan() const { return m_span; }
    // The y of the middle of a pin's row, for a click in its upper or lower half.
    static int RowTop(int pinIndex) { return pinIndex * ROW_HEIGHT; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  Q_SIGNALS:
    void InputPinClicked(int pin, bool high);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    const TTraceHistory* m_history = nullptr;
    unsigned m_slot = 1;
    std::uint64_t m_end = 0;
    std::uint64_t m_span = 2'000'000'000;
    int m_chosenPin = 14;
};

} // namespace verdan::bench
