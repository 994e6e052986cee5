// The port bench's window on the offscreen platform, on a real virtual port in a runtime
// folder of its own: the page without a port and the wait for one, the plug, the input pins
// set by a click, a port that goes away and comes back, and the zoom.
#include "bench_window.h"
#include "linux_system.h"
#include "lptio.h"
#include "port_bench.h"
#include "trace_view.h"
#include "virtual_port.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <filesystem>
#include <memory>

#include <stdlib.h>

using namespace verdan::bench;
using namespace lptio;
namespace fs = std::filesystem;

class TstBenchWindow : public QObject {
    Q_OBJECT

  private:
    fs::path m_root;
    std::unique_ptr<TLinuxSystem> m_system;
    std::unique_ptr<TLptPortConnection> m_connection;

    void StartPort() {
        m_connection.reset();
        m_system = std::make_unique<TLinuxSystem>();
        m_connection = std::make_unique<TLptPortConnection>(*m_system);
        QVERIFY(m_connection->IsReady());
    }
    fs::path PortFile() const { return m_root / "verdan" / VIRTUAL_PORT_FILE_NAME; }
    std::uint8_t Status() { return m_connection->ReadRegister(PORT_378, REG_STATUS); }
    static QStackedWidget* Pages(TBenchWindow& window) {
        return window.findChild<QStackedWidget*>(QStringLiteral("pages"));
    }

  private Q_SLOTS:
    void init() {
        char root[] = "/tmp/verdan-bench-window-XXXXXX";
        QVERIFY(::mkdtemp(root));
        m_root = root;
        ::setenv("XDG_RUNTIME_DIR", root, 1);
    }
    void cleanup() {
        m_connection.reset();
        m_system.reset();
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    void withoutAPortItSaysSoAndWaitsForOne() {
        TBenchWindow window(1);
        window.show();
        QCOMPARE(Pages(window)->currentIndex(), 0);
        QVERIFY(window.findChild<QLabel*>(QStringLiteral("notRunning"))
                    ->text()
                    .contains(QStringLiteral("not running")));
        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("waitForPort")), Qt::LeftButton);
        QTest::qWait(600);
        QVERIFY(!fs::exists(PortFile())); // waiting never starts the port
        StartPort();
        QTRY_COMPARE(Pages(window)->currentIndex(), 1);
    }

    void thePlugAndAClickOnAnInputPinActOnThePort() {
        StartPort();
        TBenchWindow window(1);
        window.show();
        QCOMPARE(Pages(window)->currentIndex(), 1);
        auto* plug = window.findChild<QComboBox*>(QStringLiteral("plug"));
        plug->setCurrentIndex(1);
        Q_EMIT plug->activated(1);
        m_connection->WriteRegister(PORT_378, REG_DATA, 0x02); // D1, Pin 3, to Select, Pin 13
        QCOMPARE(Status(), std::uint8_t{0x97});
        plug->setCurrentIndex(0);
        Q_EMIT plug->activated(0);
        QCOMPARE(Status(), STATUS_IDLE);

        // Busy, Pin 11: the lower half of its row sets it low, which sets status bit 7.
        TTraceView* view = window.View();
        const int row = PinIndex(11);
        QTest::mouseClick(view, Qt::LeftButton, {},
                          QPoint(400, TTraceView::RowTop(row) + TTraceView::ROW_HEIGHT - 4));
        QCOMPARE(Status(), std::uint8_t{0xFF});
        QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(400, TTraceView::RowTop(row) + 4));
        QCOMPARE(Status(), STATUS_IDLE);
        // An output pin's row does nothing.
        QTest::mouseClick(view, Qt::LeftButton, {},
                          QPoint(400, TTraceView::RowTop(PinIndex(14)) + TTraceView::ROW_HEIGHT - 4));
        QCOMPARE(m_connection->ReadRegister(PORT_378, REG_CONTROL), std::uint8_t{0x00});
    }

    void aPortThatGoesAwayIsFollowedWhenItComesBack() {
        StartPort();
        TBenchWindow window(1);
        window.show();
        QCOMPARE(Pages(window)->currentIndex(), 1);
        fs::remove(PortFile());
        QTRY_COMPARE(Pages(window)->currentIndex(), 0);
        QVERIFY(window.findChild<QPushButton*>(QStringLiteral("waitForPort"))->isChecked());
        StartPort();
        QTRY_COMPARE(Pages(window)->currentIndex(), 1);
        // The bench follows the new port: an input pin set there shows in its status.
        QTest::mouseClick(window.View(), Qt::LeftButton, {},
                          QPoint(400, TTraceView::RowTop(PinIndex(10)) + TTraceView::ROW_HEIGHT - 4));
        QCOMPARE(Status(), std::uint8_t{0x3F});
    }

    void theZoomStepsOneTwoFive() {
        StartPort();
        TBenchWindow window(1);
        auto* span = window.findChild<QLabel*>(QStringLiteral("span"));
        auto* zoomIn = window.findChild<QAction*>(QStringLiteral("zoomIn"));
        auto* zoomOut = window.findChild<QAction*>(QStringLiteral("zoomOut"));
        QCOMPARE(span->text().trimmed(), QStringLiteral("2 s"));
        zoomOut->trigger();
        QCOMPARE(span->text().trimmed(), QStringLiteral("5 s"));
        zoomOut->trigger();
        QCOMPARE(span->text().trimmed(), QStringLiteral("10 s"));
        for (int i = 0; i < 4; ++i)
            zoomIn->trigger();
        QCOMPARE(span->text().trimmed(), QStringLiteral("500 ms"));
        QCOMPARE(window.View()->WindowSpan(), std::uint64_t{500'000'000});
    }
};

QTEST_MAIN(TstBenchWindow)
#include "tst_bench_window.moc"
