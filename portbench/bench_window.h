// The port bench's window: the live traces of one base, pause and zoom, the edge readout of a
// chosen pin, the loopback plug, the input pins set by a click, and "Save VCD…". Without a
// running port it says so and can wait for one.
#pragma once

#include "port_follower.h"

#include <QMainWindow>

class QAction;
class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace verdan::bench {

class TTraceView;

class TBenchWindow : public QMainWindow {
    Q_OBJECT

  public:
    explicit TBenchWindow(unsigned slot, QWidget* parent = nullptr);

    TTraceView* View() const { return m_view; }

  private:
    void TryAttach();
    void ShowNotRunning(const QString& why);
    void PollPort();
    void CheckPort();
    void Redraw();
    void UpdateReadout();
    void ChangeZoom(int steps);
    void SetPaused(bool paused);
    void ChangePlug(int index);
    void SetInputPin(int pin, bool high);
    void SaveVcd(bool wholeTrace);
    unsigned Slot() const;

    TPortFollower m_port;
    TTraceView* m_view = nullptr;
    QStackedWidget* m_pages = nullptr;
    QLabel* m_notRunning = nullptr;
    QPushButton* m_waitButton = nullptr;
    QComboBox* m_base = nullptr;
    QComboBox* m_chosenPin = nullptr;
    QComboBox* m_plug = nullptr;
    QAction* m_pause = nullptr;
    QLabel* m_spanLabel = nullptr;
    QLabel* m_readout = nullptr;
    QLabel* m_lost = nullptr;
    QTimer* m_pollTimer = nullptr;
    QTimer* m_checkTimer = nullptr;
    QTimer* m_waitTimer = nullptr;
    std::uint64_t m_span = 2'000'000'000;
    std::uint64_t m_pausedAt = 0;
    std::uint64_t m_lastRedraw = 0;
    std::uint64_t m_lastReadout = 0;
    bool m_changed = false;
};

} // namespace verdan::bench
