// Two copies of the program on a fresh virtual port, each a verdan_peer process: one
// receives (RX1, or RX2 without a wait between polls), the other sends single 1000-pulse
// bursts with the automatic repeat's echo counting on but no repeat. The delay per step is
// searched upwards from 0, where the interesting region lies; the figures are printed.
//
//   bench_two_copies [--pulses N] [--budget S] [--bursts K]
//
// First, K bursts in a row (10 unless told) at each of the step delays that matter, the
// receiver in RX2 without a wait at steps 0 and 1 ms and in RX1 at 2 ms (the fastest step a
// 1 ms poll can follow): how many were received exactly, and the real pulse rate.
//
// --budget caps the burst time spent per receive mode (default 60 s); a burst at delay d
// takes about 2 * N * d ms, so a probe that would overrun the budget is not made.
#include "bench_fixtures.h"
#include "peer_process.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

using verdan::e2e::TPeerProcess;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using verdan::bench::TBenchRuntimeFolder;

struct TProbe {
    int Delay = 0;
    bool Ran = false;     // the sender finished its burst
    bool Matched = false; // echo count equal to the number of pulses
    std::string Echo;
    std::string Received; // the receiver's log count for the burst, "-" when it logged none
    double Seconds = 0;
};

struct TScan {
    std::string Mode;
    std::vector<TProbe> Probes;
    std::optional<int> HighestMismatch;
    std::optional<TProbe> LowestMatch; // of the run of matches that ended the scan
    bool Settled = false;              // two matches in a row were found
};

std::string PeerPath() {
    return (fs::read_symlink("/proc/self/exe").parent_path() / "verdan_peer").string();
}

// Upwards from 0: every delay up to 6, then in steps that grow by half. The scan ends at two
// matches in a row (the first of them is the lowest matching delay) or when the next burst
// would overrun the budget.
int NextDelay(int delay) {
    return delay < 6 ? delay + 1 : delay + delay / 2;
}

// One burst of `pulses` at the step delay `delay` from a new sending copy, and what the
// receiver logged for it.
TProbe SendOneBurst(const std::string& peer, TPeerProcess& receiver, int pulses, int delay, double expected) {
    TProbe probe;
    probe.Delay = delay;
    const std::size_t logged = receiver.Values("log").size();
    const int timeout = static_cast<int>(expected * 2) + 30;
    TPeerProcess sender(peer,
                        {"--receive", "OFF", "--send", std::to_string(pulses), "--tx-delay",
                         std::to_string(delay), "--single-burst", "--timeout", std::to_string(timeout)});
    const std::optional<int> status = sender.Finish(std::chrono::seconds(timeout + 10));
    probe.Ran = status == 0;
    probe.Echo = sender.Value("echo");
    probe.Matched =
        probe.Ran && sender.Value("sent") == std::to_string(pulses) && probe.Echo == std::to_string(pulses);
    probe.Seconds = probe.Ran ? std::stod(sender.Value("burst-us")) / 1e6 : 0;
    probe.Received = receiver.WaitForValues("log", logged + 1, 2s) ? receiver.Values("log")[logged] : "-";
    if (const std::size_t code = probe.Received.rfind(' '); code != std::string::npos)
        probe.Received = probe.Received.substr(code + 1);
    return probe;
}

std::unique_ptr<TPeerProcess> StartReceiver(const std::string& peer, const std::string& mode) {
    std::vector<std::string> receiverArgs = {"--receive", mode, "--timeout", "3600"};
    if (mode == "RX2")
        receiverArgs.insert(receiverArgs.end(), {"--rx-delay", "0"});
    auto receiver = std::make_unique<TPeerProcess>(peer, receiverArgs);
    if (!receiver->WaitForLine("ready", 10s)) {
        std::fprintf(stderr, "the %s receiver did not start:\n%s", mode.c_str(),
                     receiver->Transcript().c_str());
        std::exit(1);
    }
    return receiver;
}

TScan Scan(const std::string& peer, const std::string& mode, int pulses, double budget) {
    TScan scan;
    scan.Mode = mode == "RX2" ? "RX2, delay 0" : "RX1, 1 ms timer";
    TBenchRuntimeFolder port;
    const std::unique_ptr<TPeerProcess> receiverProcess = StartReceiver(peer, mode);
    TPeerProcess& receiver = *receiverProcess;

    double spent = 0;
    std::optional<TProbe> firstOfRun;
    for (int delay = 0; delay <= 100; delay = NextDelay(delay)) {
        const double expected = 2.0 * pulses * delay / 1000.0;
        if (spent + expected > budget)
            break;
        const TProbe probe = SendOneBurst(peer, receiver, pulses, delay, expected);
        spent += probe.Seconds;
        scan.Probes.push_back(probe);
        std::fprintf(stderr, "  %s delay %3d ms: echo %s, %s\n", mode.c_str(), delay, probe.Echo.c_str(),
                     probe.Matched ? "match" : "mismatch");

        if (!probe.Matched) {
            scan.HighestMismatch = delay;
            firstOfRun.reset();
        } else if (!firstOfRun) {
            firstOfRun = probe;
        } else {
            scan.LowestMatch = firstOfRun;
            scan.Settled = true;
            break;
        }
    }
    if (!scan.Settled && firstOfRun)
        scan.LowestMatch = firstOfRun;
    receiver.Terminate();
    receiver.Finish(10s);
    return scan;
}

// Bursts in a row at one step delay, each judged by the receiver's log line: exact when it
// counted every pulse of every burst.
struct TExactRun {
    std::string Mode;
    int Delay = 0;
    int Bursts = 0;
    int Exact = 0;
    std::vector<std::string> Counts;
    double Seconds = 0; // all bursts together
    // The receiver's longest absence from the port, and its absences over 10 us / 100 us /
    // 1 ms, over the whole run (its loop steps are its polls in RX2).
    std::string ReceiverGapMax, ReceiverGaps;
};

TExactRun RunExact(const std::string& peer, const std::string& mode, int delay, int pulses, int bursts) {
    TExactRun run;
    run.Mode = mode == "RX2" ? "RX2, delay 0" : "RX1, 1 ms timer";
    run.Delay = delay;
    run.Bursts = bursts;
    TBenchRuntimeFolder port;
    const std::unique_ptr<TPeerProcess> receiverProcess = StartReceiver(peer, mode);
    TPeerProcess& receiver = *receiverProcess;
    for (int burst = 0; burst < bursts; ++burst) {
        const TProbe probe = SendOneBurst(peer, receiver, pulses, delay, 2.0 * pulses * delay / 1000.0);
        run.Counts.push_back(probe.Received);
        run.Seconds += probe.Seconds;
        run.Exact += probe.Ran && probe.Received == std::to_string(pulses) ? 1 : 0;
    }
    std::fprintf(stderr, "  %s step %d ms: %d of %d bursts exact\n", mode.c_str(), delay, run.Exact, bursts);
    receiver.Terminate();
    receiver.Finish(10s);
    run.ReceiverGapMax = receiver.Value("step-gap-max-us");
    run.ReceiverGaps = receiver.Value("step-gaps-over");
    return run;
}

} // namespace

int main(int argc, char** argv) {
    int pulses = 1000;
    double budget = 60;
    int exactBursts = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--pulses")
            pulses = std::atoi(argv[i + 1]);
        else if (name == "--budget")
            budget = std::atof(argv[i + 1]);
        else if (name == "--bursts")
            exactBursts = std::atoi(argv[i + 1]);
    }
    const std::string peer = PeerPath();
    if (::access(peer.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "verdan_peer is not beside this program: %s\n", peer.c_str());
        return 1;
    }

    std::vector<TExactRun> exactRuns;
    for (const auto& [mode, delay] : {std::pair{"RX2", 0}, std::pair{"RX2", 1}, std::pair{"RX1", 2}})
        exactRuns.push_back(RunExact(peer, mode, delay, pulses, exactBursts));
    std::vector<TScan> scans;
    for (const char* mode : {"RX1", "RX2"})
        scans.push_back(Scan(peer, mode, pulses, budget));

    std::printf("\n%d bursts of %d pulses in a row, exact = the receiver's log line counts %d\n\n",
                exactBursts, pulses, pulses);
    std::printf("%-16s %6s %7s %11s %8s %11s %15s  %s\n", "receiver", "step", "exact", "pulses/s", "step us",
                "rx gap max", "rx gaps over", "counts logged");
    for (const TExactRun& run : exactRuns) {
        std::string counts;
        for (const std::string& count : run.Counts)
            counts += (counts.empty() ? "" : " ") + count;
        const double rate = run.Seconds > 0 ? run.Bursts * pulses / run.Seconds : 0.0;
        std::printf("%-16s %3d ms %3d/%-3d %11.0f %8.1f %8s us %15s  %s\n", run.Mode.c_str(), run.Delay,
                    run.Exact, run.Bursts, rate, rate > 0 ? 1e6 / rate / 2 : 0.0, run.ReceiverGapMax.c_str(),
                    run.ReceiverGaps.c_str(), counts.c_str());
    }
    std::printf(
        "(step us: the sender's time per step, half a pulse; rx gaps over: how often the receiver was\n"
        " away from the port for more than 10 us / 100 us / 1 ms between two polls, whole run)\n");

    std::printf("\n%d-pulse bursts between two copies, automatic repeat off, pass = echo count %d\n\n",
                pulses, pulses);
    std::printf("%-16s %6s %8s %9s %-9s %9s %11s\n", "receiver", "delay", "received", "echo", "result",
                "burst s", "pulses/s");
    for (const TScan& scan : scans)
        for (const TProbe& probe : scan.Probes)
            std::printf("%-16s %6d %8s %9s %-9s %9.3f %11.0f\n", scan.Mode.c_str(), probe.Delay,
                        probe.Received.c_str(), probe.Echo.c_str(),
                        !probe.Ran      ? "no run"
                        : probe.Matched ? "match"
                                        : "mismatch",
                        probe.Seconds, probe.Seconds > 0 ? pulses / probe.Seconds : 0.0);

    std::printf("\n%-16s %24s %22s %14s\n", "receiver", "highest mismatching ms", "lowest matching ms",
                "pulses/s there");
    for (const TScan& scan : scans) {
        const std::string highest = scan.HighestMismatch ? std::to_string(*scan.HighestMismatch) : "none";
        std::string lowest = "none within budget";
        std::string rate = "-";
        if (scan.LowestMatch) {
            lowest = std::to_string(scan.LowestMatch->Delay) + (scan.Settled ? "" : " (once)");
            char text[32];
            std::snprintf(text, sizeof text, "%.0f", pulses / scan.LowestMatch->Seconds);
            rate = text;
        }
        std::printf("%-16s %24s %22s %14s\n", scan.Mode.c_str(), highest.c_str(), lowest.c_str(),
                    rate.c_str());
    }
    return 0;
}
