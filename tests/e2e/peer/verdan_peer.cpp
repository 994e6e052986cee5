// One copy of the program logic without its window: the receiver and the transmitter on the
// real port connection, with plain controls that follow the window's rules and the timers
// Timer2, Timer3 and Timer4 run by a small event loop. Two of them on one virtual port play
// the two copies of the program side by side.
//
// Output, one line each, flushed at once: "ready" when the connection is ready and the chosen
// receive mode runs; "log=<line>" for every line the receive log takes, after
// "session-gap-max-us=<us>", the longest time between two steps of a busy loop during that
// session (0 where none ran); "burst=<sent>/<echo>"
// when a press of "TX" has done its work (its repeats included); at the end the results as
// key=value lines. Exit status: 0 done, 1 connection not ready, 2 bad options, 3 the time
// ran out before the job was done.
#include "peer_event_loop.h"
#include "receiver_fakes.h"
#include "transmitter_fakes.h"

#include "convert.h"
#include "line_signals.h"
#include "lptio.h"
#include "receiver.h"
#include "stop_flags.h"
#include "system_factory.h"
#include "transmitter.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <signal.h>

using namespace verdan;
using namespace verdan::peer;

namespace {

enum class TReceiveMode { Rx1, Rx2, Off };

struct TOptions {
    TReceiveMode Receive = TReceiveMode::Rx1;
    std::optional<int> RxDelay;            // TrackBar1, 0..50
    std::optional<int> PollInterval;       // Timer4's interval
    std::optional<int> Send;               // N in Edit2; none: no burst
    std::optional<int> TxDelay;            // TrackBar2, 0..100
    std::optional<int> Increment;          // SpinEdit2
    std::optional<int> Pause;              // SpinEdit1, 1..10000
    int Sessions = 0;                      // log lines after which to end; 0: no limit
    bool SingleBurst = false;              // end after the first burst, even with a repeat pending
    bool NoRepeat = false;                 // CheckBox2 (automatic repeat) unticked
    int Presses = 1;                       // presses of "TX", each one --gap ms after the last ended
    int Gap = 100;                         // milliseconds
    int Linger = 0;                        // milliseconds to stay once the job is done
    double Timeout = 30;                   // seconds
    std::optional<std::string> RxRegister; // ComboBox2's text
    std::optional<std::string> RxBit;      // ComboBox3's text
    std::optional<bool> RxInvert;          // CheckBox1
};

constexpr const char* USAGE =
    "usage: verdan_peer [--receive RX1|RX2|OFF] [--rx-delay MS] [--poll-interval MS]\n"
    "                   [--send N] [--tx-delay MS] [--increment MS] [--pause MS]\n"
    "                   [--single-burst] [--no-repeat] [--bursts K] [--gap MS] [--sessions K]\n"
    "                   [--linger MS] [--timeout S]\n"
    "                   [--rx-register TEXT] [--rx-bit TEXT] [--rx-invert 0|1]\n";

int ParseInt(std::string_view text, int low, int high) {
    const std::int32_t value = StrToInt(text);
    if (value < low || value > high)
        throw EError("'" + std::string(text) + "' is out of range");
    return value;
}

TOptions ParseOptions(int argc, char** argv) {
    TOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (name == "--single-burst" || name == "--no-repeat") {
            (name == "--single-burst" ? options.SingleBurst : options.NoRepeat) = true;
            continue;
        }
        constexpr std::string_view VALUED[] = {"--receive",     "--rx-delay",  "--poll-interval", "--send",
                                               "--tx-delay",    "--increment", "--pause",         "--bursts",
                                               "--gap",         "--sessions",  "--linger",        "--timeout",
                                               "--rx-register", "--rx-bit",    "--rx-invert"};
        if (std::find(std::begin(VALUED), std::end(VALUED), name) == std::end(VALUED))
            throw EError("unknown option " + std::string(name));
        if (i + 1 >= argc)
            throw EError("missing value after " + std::string(name));
        const std::string_view value = argv[++i];
        if (name == "--receive") {
            if (value == "RX1")
                options.Receive = TReceiveMode::Rx1;
            else if (value == "RX2")
                options.Receive = TReceiveMode::Rx2;
            else if (value == "OFF")
                options.Receive = TReceiveMode::Off;
            else
                throw EError("unknown receive mode '" + std::string(value) + "'");
        } else if (name == "--rx-delay") {
            options.RxDelay = ParseInt(value, 0, 50);
        } else if (name == "--poll-interval") {
            options.PollInterval = ParseInt(value, 0, 1000000);
        } else if (name == "--send") {
            options.Send = ParseInt(value, INT32_MIN, INT32_MAX);
        } else if (name == "--tx-delay") {
            options.TxDelay = ParseInt(value, 0, 100);
        } else if (name == "--increment") {
            options.Increment = ParseInt(value, INT32_MIN, INT32_MAX);
        } else if (name == "--pause") {
            options.Pause = ParseInt(value, 1, 10000);
        } else if (name == "--bursts") {
            options.Presses = ParseInt(value, 1, INT32_MAX);
        } else if (name == "--gap") {
            options.Gap = ParseInt(value, 0, 1000000);
        } else if (name == "--linger") {
            options.Linger = ParseInt(value, 0, 1000000);
        } else if (name == "--sessions") {
            options.Sessions = ParseInt(value, 0, INT32_MAX);
        } else if (name == "--rx-register") {
            options.RxRegister = std::string(value);
        } else if (name == "--rx-bit") {
            options.RxBit = std::string(value);
        } else if (name == "--rx-invert") {
            options.RxInvert = ParseInt(value, 0, 1) == 1;
        } else if (name == "--timeout") {
            options.Timeout = std::stod(std::string(value));
            if (!(options.Timeout > 0))
                throw EError("the timeout must be above 0");
        }
    }
    return options;
}

// Asked from outside to end, as closing the window would.
volatile std::sig_atomic_t gCloseRequested = 0;

extern "C" void RequestClose(int) {
    gCloseRequested = 1;
}

void Print(const std::string& line) {
    std::cout << line << std::endl;
}

// The receiver's controls; Timer4 and Timer3 are real timers of the loop.
class TPeerReceiverControls final : public testing::FakeReceiverControls {
  public:
    TPeerReceiverControls(TPeerTimer& timer4, TPeerTimer& timer3) : m_timer4(timer4), m_timer3(timer3) {}

    void SetPollTimerEnabled(bool enabled) override {
        FakeReceiverControls::SetPollTimerEnabled(enabled);
        m_timer4.SetEnabled(enabled);
    }
    void SetSessionWatchEnabled(bool enabled) override {
        FakeReceiverControls::SetSessionWatchEnabled(enabled);
        m_timer3.SetEnabled(enabled);
    }

  private:
    TPeerTimer& m_timer4;
    TPeerTimer& m_timer3;
};

// The transmitter's controls with Timer2 a real timer of the loop. It also notes what the
// report needs of every burst: each burst sets the gauge's maximum once, at its start, and
// nothing else does; the echo count of a burst is the last count it wrote into Edit6, which a
// match then sets back to "0".
class TPeerTransmitterControls final : public testing::FakeTransmitterControls {
  public:
    explicit TPeerTransmitterControls(TPeerTimer& timer2) : m_timer2(timer2) {}

    void SetRepeatTimerEnabled(bool enabled) override {
        FakeTransmitterControls::SetRepeatTimerEnabled(enabled);
        m_timer2.SetEnabled(enabled);
    }
    void SetRepeatTimerInterval(int milliseconds) override {
        FakeTransmitterControls::SetRepeatTimerInterval(milliseconds);
        m_timer2.SetInterval(milliseconds);
    }
    void SetGaugeMaxValue(int value) override {
        FakeTransmitterControls::SetGaugeMaxValue(value);
        ++Bursts;
        BurstEcho = 0;
    }
    void SetEchoText(const std::string& text) override {
        FakeTransmitterControls::SetEchoText(text);
        if (text != "0")
            BurstEcho = StrToInt(text);
    }

    int Bursts = 0;
    int BurstEcho = 0;

  private:
    TPeerTimer& m_timer2;
};

// The two sounds, as names for the report; a match of a burst is its default beep.
class TPeerSound final : public ISound {
  public:
    explicit TPeerSound(const TPeerTransmitterControls& controls) : m_controls(controls) {}
    void Beep(TBeep sound) override {
        Names.push_back(sound == TBeep::Default ? "default" : "warning");
        if (sound == TBeep::Default)
            MatchedBurst = m_controls.Bursts;
    }
    std::vector<std::string> Names;
    int MatchedBurst = 0;

  private:
    const TPeerTransmitterControls& m_controls;
};

std::string Join(const std::vector<std::string>& items) {
    std::string joined;
    for (const std::string& item : items)
        joined += (joined.empty() ? "" : ",") + item;
    return joined;
}

int RunPeer(const TOptions& options) {
    const auto system = lptio::CreateSystemApi();
    lptio::TLptPortConnection connection(*system);
    if (!connection.IsReady()) {
        Print("last-error=" + IntToStr(system->GetLastError()));
        return 1;
    }

    TConnectionPort port(connection);
    testing::FakeSettings settings; // the window's initial settings, port $378
    if (options.RxRegister)
        settings.Register = *options.RxRegister;
    if (options.RxBit)
        settings.ReceiveBit = *options.RxBit;
    if (options.RxInvert)
        settings.ReceiveInvert = *options.RxInvert;
    TLineSignals lines(settings, port);

    TPeerEventLoop loop;
    TPeerTimer timer4(loop.Clock(), 1, true);
    TPeerTimer timer3(loop.Clock(), 10, false);
    TPeerTimer timer2(loop.Clock(), 300, false);
    TPeerTimer nextPress(loop.Clock(), options.Gap, false);
    loop.AddTimer(timer4);
    loop.AddTimer(timer3);
    loop.AddTimer(timer2);
    loop.AddTimer(nextPress);

    TPeerReceiverControls rxControls(timer4, timer3);
    TLocalClock clock;
    TPulseReceiver receiver(lines, rxControls, loop, clock);
    TPeerTransmitterControls txControls(timer2);
    TPeerSound sound(txControls);
    TPulseTransmitter transmitter(lines, txControls, loop, sound);

    bool closing = false;
    bool sendingDone = !options.Send.has_value();
    bool timedOut = false;
    std::optional<TTimePoint> lingerUntil;
    int presses = 0;
    int burstDepth = 0;
    double lastBurstMicroseconds = 0;
    const TTimePoint deadline = TClock::now() + std::chrono::duration_cast<TClock::duration>(
                                                    std::chrono::duration<double>(options.Timeout));

    const auto sessionsDone = [&] {
        return options.Sessions == 0 || static_cast<int>(rxControls.Log.size()) >= options.Sessions;
    };
    // What closing the window does: every running loop ends at its next test.
    const auto close = [&] {
        closing = true;
        LoopStop = true;
        TxStop = true;
    };
    const auto closeWhenDone = [&] {
        const bool jobs = options.Send.has_value() || options.Sessions > 0;
        if (!jobs || !sendingDone || !sessionsDone() || lingerUntil)
            return;
        if (options.Linger == 0)
            close();
        else
            lingerUntil = TClock::now() + std::chrono::milliseconds(options.Linger);
    };
    // A burst pressed by "TX" or by Timer2; one nested in another's dispatch is part of it.
    // An error ends the burst like its last step does; the error then goes to the loop.
    const auto runBurst = [&](const std::function<void()>& press) {
        const TTimePoint start = TClock::now();
        ++burstDepth;
        const auto ended = [&] {
            // A burst cut short by the close has not done its job.
            if (--burstDepth != 0 || closing)
                return;
            lastBurstMicroseconds = std::chrono::duration<double, std::micro>(TClock::now() - start).count();
            if (!timer2.Enabled() || options.SingleBurst) {
                Print("burst=" + txControls.Edit1 + "/" + IntToStr(txControls.BurstEcho));
                if (++presses < options.Presses) {
                    nextPress.SetEnabled(true);
                    return;
                }
                sendingDone = true;
                closeWhenDone();
            }
        };
        try {
            press();
        } catch (const EError&) {
            ended();
            throw;
        }
        ended();
    };

    std::set<std::string> reportedErrors;
    loop.OnError = [&](const EError& error) {
        if (reportedErrors.insert(error.what()).second)
            std::cerr << "error=" << error.what() << std::endl;
    };
    loop.BeforeDispatch = [&] {
        if (closing)
            return;
        if (gCloseRequested || (lingerUntil && TClock::now() >= *lingerUntil)) {
            close();
        } else if (TClock::now() >= deadline) {
            timedOut = true;
            close();
        }
    };

    // Each session's longest absence from the port goes out before its log line.
    rxControls.OnEdit4Change = [&] {
        loop.ForgetRecentGaps();
        receiver.Edit4Change();
    };
    rxControls.BeforeAppend = [&](const std::string& line) {
        Print("session-gap-max-us=" + std::to_string(loop.StepGaps().LongestRecent.count() / 1000));
        Print("log=" + line);
    };
    txControls.OnTrackBar2Change = [&](int position) { transmitter.TrackBar2Change(position); };
    timer4.OnTimer = [&] { receiver.Timer4Timer(); };
    timer3.OnTimer = [&] {
        receiver.Timer3Timer();
        closeWhenDone();
    };
    timer2.OnTimer = [&] { runBurst([&] { transmitter.Timer2Timer(); }); };
    nextPress.OnTimer = [&] {
        nextPress.SetEnabled(false);
        runBurst([&] { transmitter.SpeedButton2Click(); });
    };

    // The settings the person would make before starting, each with its control's events.
    if (options.RxDelay && *options.RxDelay != rxControls.TrackBar1) {
        rxControls.TrackBar1 = *options.RxDelay;
        receiver.TrackBar1Change(rxControls.TrackBar1);
    }
    if (options.PollInterval)
        timer4.SetInterval(*options.PollInterval);
    if (options.TxDelay)
        txControls.SetDelayPosition(*options.TxDelay);
    if (options.Increment)
        txControls.SpinEdit2 = *options.Increment;
    if (options.Pause && *options.Pause != txControls.SpinEdit1) {
        txControls.SpinEdit1 = *options.Pause;
        transmitter.SpinEdit1Change();
    }
    if (options.Send)
        txControls.Edit2 = IntToStr(*options.Send);
    if (options.NoRepeat)
        txControls.CheckBox2 = false;

    // The clicks, in order. RX1 is the mode at start, so choosing it again does nothing; the
    // RX2 loop runs inside its click and handles the clicks after it in its own dispatch.
    if (options.Receive == TReceiveMode::Rx2)
        loop.Post([&] { receiver.RadioButton2Click(); });
    else if (options.Receive == TReceiveMode::Off)
        loop.Post([&] { receiver.RadioButton3Click(); });
    loop.Post([] { Print("ready"); });
    if (options.Send)
        loop.Post([&] { runBurst([&] { transmitter.SpeedButton2Click(); }); });

    loop.Run([&] { return closing; }, std::chrono::milliseconds(20));

    Print("sessions=" + rxControls.Edit4);
    Print("pulses=" + rxControls.Edit3);
    if (options.Send) {
        Print("sent=" + txControls.Edit1);
        Print("echo=" + IntToStr(txControls.BurstEcho));
        Print("beeps=" + Join(sound.Names));
        Print("delay=" + IntToStr(txControls.TrackBar2));
        Print("bursts=" + IntToStr(txControls.Bursts));
        Print("matched=" +
              std::string(sound.MatchedBurst != 0 && sound.MatchedBurst == txControls.Bursts ? "1" : "0"));
        Print("burst-us=" + IntToStr(static_cast<std::int64_t>(lastBurstMicroseconds)));
    }
    Print("errors=" + IntToStr(static_cast<std::int64_t>(reportedErrors.size())));
    const TPeerEventLoop::TStepGaps& gaps = loop.StepGaps();
    Print("steps=" + std::to_string(gaps.Steps));
    Print("step-gap-max-us=" + std::to_string(gaps.Longest.count() / 1000));
    Print("step-gaps-over=" + std::to_string(gaps.Over10us) + "/" + std::to_string(gaps.Over100us) + "/" +
          std::to_string(gaps.Over1ms));
    if (timedOut) {
        Print("timeout=1");
        if (!sendingDone || !sessionsDone())
            return 3;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    TOptions options;
    try {
        options = ParseOptions(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n' << USAGE;
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = RequestClose;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    return RunPeer(options);
}
