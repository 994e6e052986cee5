/*
 * Shows the live signals of one port base in a window and lets the user change the plug and the
 * input pins. Data flows one way on a timer: PollPort pulls changes into the history inside
 * m_port, Redraw moves the view's time window over it, and UpdateReadout counts edges in that same
 * window. Three timers carry the state: the poll and check timers run while attached, and the wait
 * timer runs while the wait button is checked. TryAttach moves the window into the attached state,
 * while CheckPort leaves it through ShowNotRunning when the port goes. User actions write to the
 * port through its tap, which is tested for null first.
 */
#include "bench_window.h"

#include "trace_view.h"
#include "vcd_export.h"

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace verdan::bench {

namespace {

// The poll runs more often than the drawing: with 20 ms ticks and a 100 ms redraw gap, about five
// polls are gathered into one redraw.
constexpr int POLL_MS = 20;
// Redraws while signals change, and now and then while they do not (the time axis moves).
constexpr std::uint64_t BUSY_REDRAW_NS = 100'000'000;
constexpr std::uint64_t IDLE_REDRAW_NS = 500'000'000;
// Tested only inside Redraw, so with redraws 100 ms apart about every fourth one refreshes the
// readout, and with idle redraws 500 ms apart each one does.
constexpr std::uint64_t READOUT_NS = 400'000'000;
constexpr std::uint64_t MIN_SPAN = 1'000'000;       // 1 ms
// The zoom steps are cut to this limit: 100 s zoomed out would be 200 s and becomes 120 s.
constexpr std::uint64_t MAX_SPAN = 120'000'000'000; // 2 min

// The order must follow the numeric values of lptio::TPlug, because CheckPort and ChangePlug cast
// between the list index and that type.
const char* const PLUG_NAMES[] = {"Out", "Tester: 2-15, 3-13, 4-12, 5-10, 6-11", "Self loop: 14-11"};

// Changes unit at one second: 2'000'000'000 gives "2 s" and 500'000'000 gives "500 ms".
QString SpanText(std::uint64_t span) {
    return span >= 1'000'000'000 ? QStringLiteral("%1 s").arg(static_cast<double>(span) / 1e9)
                                 : QStringLiteral("%1 ms").arg(static_cast<double>(span) / 1e6);
}

} // namespace

// Builds the widgets, then connects them, then attaches. The combo boxes get their first index
// before the connections exist, so no handler runs on a half-built window.
TBenchWindow::TBenchWindow(unsigned slot, QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(tr("VERDAN port bench"));

    QToolBar* tools = addToolBar(tr("Bench"));
    tools->setMovable(false);
    tools->addWidget(new QLabel(tr(" Base ")));
    m_base = new QComboBox;
    // Entries go in by slot number, so the list index is the slot that Slot() returns. toUpper
    // turns the hex digits of "$3bc" into "$3BC".
    for (unsigned s = 0; s < lptio::BASE_COUNT; ++s)
        m_base->addItem(QStringLiteral("$%1").arg(BaseAddress(s), 0, 16).toUpper());
    m_base->setCurrentIndex(static_cast<int>(slot % lptio::BASE_COUNT));
    tools->addWidget(m_base);
    tools->addSeparator();
    m_pause = tools->addAction(tr("Pause"));
    m_pause->setObjectName(QStringLiteral("pause"));
    m_pause->setCheckable(true);
    QAction* zoomIn = tools->addAction(tr("Zoom in"));
    zoomIn->setObjectName(QStringLiteral("zoomIn"));
    QAction* zoomOut = tools->addAction(tr("Zoom out"));
    zoomOut->setObjectName(QStringLiteral("zoomOut"));
    m_spanLabel = new QLabel;
    m_spanLabel->setObjectName(QStringLiteral("span"));
    tools->addWidget(m_spanLabel);
    tools->addSeparator();
    tools->addWidget(new QLabel(tr(" Edges of ")));
    m_chosenPin = new QComboBox;
    // Each entry carries its connector pin number as data, which the readout and the view use
    // instead of the list index.
    for (const TPinInfo& pin : PINS)
        m_chosenPin->addItem(QStringLiteral("Pin %1 %2").arg(pin.Number).arg(QString::fromLatin1(pin.Name)),
                             pin.Number);
    // PinIndex fits as a list index only because the entries were added in the order of PINS; pin
    // 14 is entry 13.
    m_chosenPin->setCurrentIndex(PinIndex(14));
    tools->addWidget(m_chosenPin);
    addToolBarBreak();
    tools = addToolBar(tr("Port"));
    tools->setMovable(false);
    tools->addWidget(new QLabel(tr(" Plug ")));
    m_plug = new QComboBox;
    m_plug->setObjectName(QStringLiteral("plug"));
    for (const char* name : PLUG_NAMES)
        m_plug->addItem(tr(name));
    tools->addWidget(m_plug);
    tools->addSeparator();
    QAction* save = tools->addAction(tr("Save VCD…"));
    save->setToolTip(tr("Save the visible window as a Value Change Dump"));
    QAction* saveAll = tools->addAction(tr("Save all…"));
    saveAll->setToolTip(tr("Save the whole retained trace as a Value Change Dump"));

    m_pages = new QStackedWidget;
    m_pages->setObjectName(QStringLiteral("pages"));
    QWidget* waiting = new QWidget;
    auto* waitingLayout = new QVBoxLayout(waiting);
    m_notRunning = new QLabel;
    m_notRunning->setObjectName(QStringLiteral("notRunning"));
    m_notRunning->setWordWrap(true);
    m_notRunning->setAlignment(Qt::AlignCenter);
    m_waitButton = new QPushButton(tr("Wait for the port"));
    m_waitButton->setCheckable(true);
    m_waitButton->setObjectName(QStringLiteral("waitForPort"));
    waitingLayout->addStretch();
    waitingLayout->addWidget(m_notRunning);
    waitingLayout->addWidget(m_waitButton, 0, Qt::AlignCenter);
    waitingLayout->addStretch();
    m_view = new TTraceView;
    // The history is handed over once; TryAttach does not repeat it, so the view counts on m_port
    // keeping the same history object from one attachment to the next.
    m_view->SetHistory(&m_port.History());
    m_view->SetSlot(Slot());
    // The waiting page must be added first, since ShowNotRunning selects it as index 0.
    m_pages->addWidget(waiting);
    m_pages->addWidget(m_view);
    setCentralWidget(m_pages);

    m_readout = new QLabel;
    m_readout->setObjectName(QStringLiteral("readout"));
    m_lost = new QLabel;
    statusBar()->addWidget(m_readout, 1);
    statusBar()->addPermanentWidget(m_lost);

    // None of the timers starts here: TryAttach starts the poll and check timers, and the wait
    // button starts the third.
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(POLL_MS);
    m_checkTimer = new QTimer(this);
    m_checkTimer->setInterval(1000);
    m_waitTimer = new QTimer(this);
    m_waitTimer->setInterval(250);

    connect(m_pollTimer, &QTimer::timeout, this, &TBenchWindow::PollPort);
    connect(m_checkTimer, &QTimer::timeout, this, &TBenchWindow::CheckPort);
    connect(m_waitTimer, &QTimer::timeout, this, &TBenchWindow::TryAttach);
    // The button's checked state is the only switch of the wait timer. toggled also fires on
    // setChecked, so TryAttach stops the waiting and CheckPort starts it without touching the
    // timer.
    connect(m_waitButton, &QPushButton::toggled, this, [this](bool waiting) {
        m_waitButton->setText(waiting ? tr("Waiting for the port… (click to stop)")
                                      : tr("Wait for the port"));
        if (waiting)
            m_waitTimer->start();
        else
            m_waitTimer->stop();
    });
    connect(m_base, &QComboBox::currentIndexChanged, this, [this] {
        m_view->SetSlot(Slot());
        CheckPort();
        Redraw();
    });
    connect(m_pause, &QAction::toggled, this, &TBenchWindow::SetPaused);
    connect(zoomIn, &QAction::triggered, this, [this] { ChangeZoom(-1); });
    connect(zoomOut, &QAction::triggered, this, [this] { ChangeZoom(1); });
    connect(m_chosenPin, &QComboBox::currentIndexChanged, this, [this] {
        m_view->SetChosenPin(m_chosenPin->currentData().toInt());
        UpdateReadout();
    });
    // activated fires only on a choice by the user. With currentIndexChanged, the update that
    // CheckPort makes to this list would be written back to the port.
    connect(m_plug, &QComboBox::activated, this, &TBenchWindow::ChangePlug);
    connect(m_view, &TTraceView::InputPinClicked, this, &TBenchWindow::SetInputPin);
    connect(save, &QAction::triggered, this, [this] { SaveVcd(false); });
    connect(saveAll, &QAction::triggered, this, [this] { SaveVcd(true); });

    m_spanLabel->setText(QStringLiteral(" ") + SpanText(m_span) + QStringLiteral(" "));
    resize(m_view->sizeHint() + QSize(0, 90));
    // Comes last because a successful attach uses the pages, the timers and the connections made
    // above.
    TryAttach();
    if (!m_port.Attached())
        ShowNotRunning(tr("The virtual port is not running: no copy of VERDAN has started its driver yet.\n"
                          "Start VERDAN; the bench never starts the port itself."));
}

// currentIndex is -1 when nothing is selected; max turns that into slot 0 before the cast to
// unsigned.
unsigned TBenchWindow::Slot() const {
    return static_cast<unsigned>(std::max(0, m_base->currentIndex())) % lptio::BASE_COUNT;
}

// Called by the constructor and on each tick of the wait timer; a failed attempt changes nothing
// in the window, so it can be repeated freely.
void TBenchWindow::TryAttach() {
    if (!m_port.Attach())
        return;
    // Unchecking the button also stops the wait timer through its toggled handler.
    m_waitButton->setChecked(false);
    m_pages->setCurrentWidget(m_view);
    m_pollTimer->start();
    m_checkTimer->start();
    CheckPort();
    Redraw();
}

// Does not begin to wait by itself: CheckPort checks the wait button afterwards, while the
// constructor leaves that to the user.
void TBenchWindow::ShowNotRunning(const QString& why) {
    m_pollTimer->stop();
    m_checkTimer->stop();
    m_notRunning->setText(why);
    m_pages->setCurrentIndex(0);
    m_readout->clear();
    m_lost->clear();
}

// m_changed collects over several polls until Redraw clears it. A change 60 ms after the last
// redraw is thus drawn at the first tick past 100 ms; without a change the next redraw comes after
// 500 ms.
void TBenchWindow::PollPort() {
    if (m_port.Poll() > 0)
        m_changed = true;
    const std::uint64_t now = lptio::TPortTap::NowNanoseconds();
    if (now - m_lastRedraw >= (m_changed ? BUSY_REDRAW_NS : IDLE_REDRAW_NS))
        Redraw();
}

// Once a second: the port may have gone or started anew, another bench may have changed the
// plug, and a base the port does not offer is said to be absent.
void TBenchWindow::CheckPort() {
    if (!m_port.StillCurrent()) {
        ShowNotRunning(tr("The virtual port has stopped or was started anew.\n"
                          "The bench follows the new port as soon as it runs."));
        // Starts the search for the new port without a click, through the button's toggled
        // handler.
        m_waitButton->setChecked(true);
        return;
    }
    // The tap is used without a null test from here on, so this must stay below the StillCurrent
    // check.
    lptio::TPortTap* tap = m_port.Tap();
    const bool present = tap->IsPresent(Slot());
    m_plug->setEnabled(present);
    if (present)
        m_plug->setCurrentIndex(static_cast<int>(tap->Plug(Slot())));
    // One label serves both messages; UpdateReadout writes to it only for a present base, so it
    // does not overwrite the notice of an absent one.
    m_lost->setText(present ? tr("Lost: %1").arg(m_port.Missed())
                            : tr("The running port does not offer the base %1").arg(m_base->currentText()));
}

// Also called directly after user actions, which restarts the redraw interval for PollPort. While
// paused the window end stays at m_pausedAt, yet polling goes on and the history keeps growing.
void TBenchWindow::Redraw() {
    const std::uint64_t now = lptio::TPortTap::NowNanoseconds();
    m_lastRedraw = now;
    m_changed = false;
    m_view->SetWindow(m_pause->isChecked() ? m_pausedAt : now, m_span);
    // The readout is for reading: a few times a second is enough, and it costs a walk over
    // every change in the window.
    if (now - m_lastReadout >= READOUT_NS) {
        m_lastReadout = now;
        UpdateReadout();
    }
}

void TBenchWindow::UpdateReadout() {
    if (!m_port.Attached())
        return;
    const TPinInfo& pin = PINS[static_cast<std::size_t>(PinIndex(m_chosenPin->currentData().toInt()))];
    // Taken from the view and not from the clock, so that the count covers what is drawn, also
    // while paused.
    const std::uint64_t end = m_view->WindowEnd();
    // The times are unsigned, so an end smaller than the span would wrap around; the window then
    // starts at 0.
    const std::uint64_t from = end > m_span ? end - m_span : 0;
    const TEdgeCount edges = CountEdges(m_port.History(), Slot(), pin, from, end);
    // The rate below divides by the span: 30 rising and 30 falling edges over 2 s give 60 edges
    // and 30 edges/s.
    const std::uint64_t total = edges.Rising + edges.Falling;
    m_readout->setText(tr("Pin %1 %2: %3 edges (%4 rising, %5 falling), %6 edges/s over the visible %7")
                           .arg(pin.Number)
                           .arg(QString::fromLatin1(pin.Name))
                           .arg(total)
                           .arg(edges.Rising)
                           .arg(edges.Falling)
                           .arg(static_cast<double>(total) * 1e9 / static_cast<double>(m_span), 0, 'g', 4)
                           .arg(SpanText(m_span)));
    if (m_port.Tap() && m_port.Tap()->IsPresent(Slot()))
        m_lost->setText(tr("Lost: %1").arg(m_port.Missed()));
}

// Positive steps widen the span, negative ones narrow it.
void TBenchWindow::ChangeZoom(int steps) {
    // Makes the readout look overdue, so the Redraw below refreshes it at once.
    m_lastReadout = 0;
    // 1, 2, 5 steps of the span.
    for (int i = 0; i < std::abs(steps); ++i) {
        // Gives the leading digit of the span: for 2'000'000'000 the decade ends at 1'000'000'000
        // and the result is 2.
        const std::uint64_t scale = [&] {
            std::uint64_t decade = 1;
            while (decade * 10 <= m_span)
                decade *= 10;
            return m_span / decade;
        }();
        // From 2 s, zooming out gives 5 s, 10 s and 20 s; zooming in gives 1 s, 500 ms and 200 ms.
        // Dividing before multiplying is exact for these values.
        if (steps > 0)
            m_span = scale == 2 ? m_span / 2 * 5 : m_span * 2;
        else
            m_span = scale == 5 ? m_span / 5 * 2 : m_span / 2;
        m_span = std::clamp(m_span, MIN_SPAN, MAX_SPAN);
    }
    m_spanLabel->setText(QStringLiteral(" ") + SpanText(m_span) + QStringLiteral(" "));
    Redraw();
}

// The pause moment must be stored before Redraw, which already finds the action checked and takes
// m_pausedAt as the window end.
void TBenchWindow::SetPaused(bool paused) {
    m_lastReadout = 0;
    if (paused)
        m_pausedAt = lptio::TPortTap::NowNanoseconds();
    Redraw();
}

void TBenchWindow::ChangePlug(int index) {
    if (lptio::TPortTap* tap = m_port.Tap())
        tap->SetPlug(Slot(), static_cast<lptio::TPlug>(std::clamp(index, 0, 2)));
}

// Polls at once so that the redraw can show what the port has recorded by then, without waiting
// for the next tick.
void TBenchWindow::SetInputPin(int pin, bool high) {
    if (lptio::TPortTap* tap = m_port.Tap()) {
        tap->SetInput(Slot(), pin, high);
        PollPort();
        Redraw();
    }
}

// The time span is settled before the file dialog opens, so the time spent choosing a name does
// not move it. When paused, even the whole trace ends at the pause.
void TBenchWindow::SaveVcd(bool wholeTrace) {
    if (!m_port.Attached())
        return;
    TVcdSpan span;
    span.Slot = Slot();
    span.To = m_pause->isChecked() ? m_pausedAt : lptio::TPortTap::NowNanoseconds();
    span.From = wholeTrace ? m_port.History().BeginTime() : (span.To > m_span ? span.To - m_span : 0);
    // The visible window may reach back before the trace begins, for example with a 2 s span half
    // a second after attaching.
    span.From = std::max(span.From, m_port.History().BeginTime());
    const QString path = QFileDialog::getSaveFileName(this, tr("Save VCD"), QStringLiteral("port.vcd"),
                                                      tr("Value Change Dump (*.vcd)"));
    if (path.isEmpty())
        return;
    QString error;
    // The qualified name is needed: inside the class, plain SaveVcd would find the member function
    // and hide the exporter.
    if (!verdan::bench::SaveVcd(m_port.History(), span, path, error))
        QMessageBox::critical(this, tr("Save VCD"), error);
    else
        statusBar()->showMessage(tr("Saved %1").arg(path), 5000);
}

} // namespace verdan::bench
