// Two copies of the program on a fresh virtual port, each a verdan_peer process: one
// receives (RX1, or RX2 without a wait between polls), the other sends single 1000-pulse
// bursts with the automatic repeat's echo counting on but no repeat. The delay per step is
// searched upwards from 0, where the interesting region lies; the figures are printed.
//
//   bench_two_copies [--pulses N] [--budget S]
//
// --budget caps the burst time spent per receive mode (default 60 s); a burst at delay d
// takes about 2 * N * d ms, so a probe that would overrun the budget is not made.
#include "bench_fixtures.h"
#include "peer_process.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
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

TScan Scan(const std::string& peer, const std::string& mode, int pulses, double budget) {
    TScan scan;
    scan.Mode = mode == "RX2" ? "RX2, delay 0" : "RX1, 1 ms timer";
    TBenchRuntimeFolder port;
    std::vector<std::string> receiverArgs = {"--receive", mode, "--timeout", "3600"};
    if (mode == "RX2")
        receiverArgs.insert(receiverArgs.end(), {"--rx-delay", "0"});
    TPeerProcess receiver(peer, receiverArgs);
    if (!receiver.WaitForLine("ready", 10s)) {
        std::fprintf(stderr, "the %s receiver did not start:\n%s", mode.c_str(),
                     receiver.Transcript().c_str());
        std::exit(1);
    }

    double spent = 0;
    std::optional<TProbe> firstOfRun;
    for (int delay = 0; delay <= 100; delay = NextDelay(delay)) {
        const double expected = 2.0 * pulses * delay / 1000.0;
        if (spent + expected > budget)
            break;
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
        probe.Matched = probe.Ran && sender.Value("sent") == std::to_string(pulses) &&
                        probe.Echo == std::to_string(pulses);
        probe.Seconds = probe.Ran ? std::stod(sender.Value("burst-us")) / 1e6 : 0;
        spent += probe.Seconds;
        probe.Received = receiver.WaitForValues("log", logged + 1, 2s) ? receiver.Values("log")[logged] : "-";
        if (const std::size_t code = probe.Received.rfind(' '); code != std::string::npos)
            probe.Received = probe.Received.substr(code + 1);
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

} // namespace

int main(int argc, char** argv) {
    int pulses = 1000;
    double budget = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--pulses")
            pulses = std::atoi(argv[i + 1]);
        else if (name == "--budget")
            budget = std::atof(argv[i + 1]);
    }
    const std::string peer = PeerPath();
    if (::access(peer.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "verdan_peer is not beside this program: %s\n", peer.c_str());
        return 1;
    }

    std::vector<TScan> scans;
    for (const char* mode : {"RX1", "RX2"})
        scans.push_back(Scan(peer, mode, pulses, budget));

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
