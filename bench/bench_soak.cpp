// A soak of two copies of the program, each a verdan_peer process, on a fresh virtual port:
// one receives, the other sends many bursts one after the other. Two rounds:
//   - bursts of 1000 pulses, the receiver in RX2 at delay 0, the step delay at 1 ms, the
//     automatic repeat off (at 1 ms the sender's count of steps that find the echo line high
//     rarely equals the pulse count, and each repeat would lengthen the step);
//   - bursts of 15 pulses at the initial settings (RX1, step delay 70 ms).
// Every burst's log line must equal what was sent; the resident memory (VmRSS) and the open
// file count of both copies are printed at the first burst and at the last.
//
// A pulse stays high for one step. A receiver that the system keeps off the processor for
// longer than that (on a loaded machine a busy loop is preempted for milliseconds) cannot see
// it, whatever its logic: such a loss is counted apart, by the receiver's longest absence
// from the port during the session, and named. The exit status is 1 when a pulse was lost
// while the receiver was at the port, a log line counted more than was sent, a session was
// lost, or a copy's open file count grew.
//
//   bench_soak [--long] [--bursts-1000 K] [--bursts-15 K]
//
// By default 5 and 10 bursts (the short soak of the test suite, about 40 s); --long runs
// 200 and 1000 (about 65 minutes).
#include "bench_fixtures.h"
#include "peer_process.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

using verdan::e2e::TPeerProcess;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using verdan::bench::TBenchRuntimeFolder;

struct TResources {
    long RssKb = -1;
    long OpenFiles = -1;
};

TResources ResourcesOf(pid_t pid) {
    TResources resources;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            resources.RssKb = std::atol(line.c_str() + 6);
    std::error_code error;
    long files = 0;
    for (fs::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && entry != end; entry.increment(error))
        ++files;
    if (!error)
        resources.OpenFiles = files;
    return resources;
}

struct TRound {
    std::string Name;
    int Pulses = 0;
    int Bursts = 0;
    int StepMicroseconds = 0;
    std::vector<std::string> ReceiverArgs;
    std::vector<std::string> SenderArgs;
};

struct TOutcome {
    int BurstsSent = 0; // by the sender's own count, repeats included
    int Logged = 0;
    long PulsesLost = 0;
    long LostWhileAway = 0; // in sessions where the receiver was away for longer than a step
    int WrongLines = 0;
    int LinesOver = 0;            // more pulses logged than sent
    TResources First[2], Last[2]; // receiver, sender
    double Seconds = 0;
    bool Ran = false;
    // The receiver's longest absence from the port between two steps of its loop, and how many
    // of its absences lasted over 1 ms.
    std::string ReceiverGapMax;
    std::string ReceiverGapsOver1ms;
    // The sender's step delay at the end: each mismatch of the echo count raises it.
    std::string FinalDelay;
};

// The count at the end of a log line "hh:mm:ss Принят код N".
long LoggedCount(const std::string& line) {
    const std::size_t space = line.rfind(' ');
    return space == std::string::npos ? -1 : std::atol(line.c_str() + space + 1);
}

TOutcome Soak(const std::string& peer, const TRound& round) {
    TOutcome outcome;
    TBenchRuntimeFolder port;
    const auto started = std::chrono::steady_clock::now();
    const int timeout = round.Bursts * (round.Pulses * 2 * 80 / 1000 + 5) + 60;
    std::vector<std::string> receiverArgs = round.ReceiverArgs;
    receiverArgs.insert(receiverArgs.end(), {"--timeout", std::to_string(timeout + 30)});
    TPeerProcess receiver(peer, receiverArgs);
    if (!receiver.WaitForLine("ready", 10s)) {
        std::fprintf(stderr, "the receiver did not start:\n%s", receiver.Transcript().c_str());
        return outcome;
    }
    std::vector<std::string> senderArgs = round.SenderArgs;
    senderArgs.insert(senderArgs.end(), {"--receive", "OFF", "--send", std::to_string(round.Pulses),
                                         "--bursts", std::to_string(round.Bursts), "--linger", "3000",
                                         "--timeout", std::to_string(timeout)});
    TPeerProcess sender(peer, senderArgs);
    const auto wait = std::chrono::seconds(timeout);
    if (receiver.WaitForValues("log", 1, wait)) {
        outcome.First[0] = ResourcesOf(receiver.Pid());
        outcome.First[1] = ResourcesOf(sender.Pid());
    }
    // The sender's last burst ends while the receiver waits; it stays a while after it.
    if (sender.WaitForValues("burst", static_cast<std::size_t>(round.Bursts), wait)) {
        receiver.WaitForValues("log", static_cast<std::size_t>(round.Bursts), 2s);
        outcome.Last[0] = ResourcesOf(receiver.Pid());
        outcome.Last[1] = ResourcesOf(sender.Pid());
    }
    outcome.Ran = sender.Finish(10s) == 0;
    receiver.Terminate();
    receiver.Finish(10s);
    outcome.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    outcome.BurstsSent = std::atoi(sender.Value("bursts").c_str());
    outcome.FinalDelay = sender.Value("delay");
    outcome.ReceiverGapMax = receiver.Value("step-gap-max-us");
    const std::string gaps = receiver.Value("step-gaps-over");
    outcome.ReceiverGapsOver1ms = gaps.substr(gaps.rfind('/') + 1);
    const std::vector<std::string> lines = receiver.Values("log");
    const std::vector<std::string> sessionGaps = receiver.Values("session-gap-max-us");
    outcome.Logged = static_cast<int>(lines.size());
    long received = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const long count = LoggedCount(lines[i]);
        received += count;
        if (count == round.Pulses)
            continue;
        ++outcome.WrongLines;
        outcome.LinesOver += count > round.Pulses;
        const long away = i < sessionGaps.size() ? std::atol(sessionGaps[i].c_str()) : 0;
        if (count < round.Pulses && away > round.StepMicroseconds)
            outcome.LostWhileAway += round.Pulses - count;
    }
    outcome.PulsesLost = static_cast<long>(outcome.BurstsSent) * round.Pulses - received;
    return outcome;
}

std::string Figure(long value, const char* unit) {
    return value < 0 ? std::string("-") : std::to_string(value) + unit;
}

} // namespace

int main(int argc, char** argv) {
    int bursts1000 = 5, bursts15 = 10;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--long") {
            bursts1000 = 200;
            bursts15 = 1000;
        } else if (name == "--bursts-1000" && i + 1 < argc) {
            bursts1000 = std::atoi(argv[++i]);
        } else if (name == "--bursts-15" && i + 1 < argc) {
            bursts15 = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench_soak [--long] [--bursts-1000 K] [--bursts-15 K]\n");
            return 2;
        }
    }
    const std::string peer = (fs::read_symlink("/proc/self/exe").parent_path() / "verdan_peer").string();
    if (::access(peer.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "verdan_peer is not beside this program: %s\n", peer.c_str());
        return 1;
    }

    std::vector<TRound> rounds;
    if (bursts1000 > 0)
        rounds.push_back({"1000 pulses, RX2 delay 0, step 1 ms, no repeat",
                          1000,
                          bursts1000,
                          1000,
                          {"--receive", "RX2", "--rx-delay", "0"},
                          {"--tx-delay", "1", "--no-repeat"}});
    if (bursts15 > 0)
        rounds.push_back(
            {"15 pulses, initial settings (RX1, step 70 ms)", 15, bursts15, 70000, {"--receive", "RX1"}, {}});

    bool clean = true;
    long away = 0;
    // A burst whose echo count did not match is sent again by the automatic repeat: the repeat
    // is a burst like any other and must arrive whole too.
    // "step at end": the sender's step delay after the round, in ms.
    std::printf("%-48s %6s %7s %5s %6s %6s %10s %8s %6s %8s %11s %11s\n", "round", "bursts", "repeats",
                "step", "logged", "pulses", "lost (away)", "sessions", "wrong", "seconds", "rx away max",
                "rx away>1ms");
    std::printf("%-48s %6s %7s %5s %6s %6s %10s %8s %6s %8s %11s %11s\n", "", "", "", "at end", "", "lost",
                "", "lost", "lines", "", "us", "times");
    std::vector<TOutcome> outcomes;
    for (const TRound& round : rounds) {
        const TOutcome outcome = Soak(peer, round);
        outcomes.push_back(outcome);
        const int sessionsLost = outcome.BurstsSent - outcome.Logged;
        std::printf("%-48s %6d %7d %5s %6d %6ld %10ld %8d %6d %8.1f %11s %11s\n", round.Name.c_str(),
                    outcome.BurstsSent, outcome.BurstsSent - round.Bursts, outcome.FinalDelay.c_str(),
                    outcome.Logged, outcome.PulsesLost, outcome.LostWhileAway, sessionsLost,
                    outcome.WrongLines, outcome.Seconds, outcome.ReceiverGapMax.c_str(),
                    outcome.ReceiverGapsOver1ms.c_str());
        std::fflush(stdout);
        away += outcome.LostWhileAway;
        if (!outcome.Ran || outcome.BurstsSent < round.Bursts ||
            outcome.PulsesLost != outcome.LostWhileAway || sessionsLost != 0 || outcome.LinesOver != 0)
            clean = false;
        for (int copy = 0; copy < 2; ++copy)
            if (outcome.First[copy].OpenFiles < 0 ||
                outcome.Last[copy].OpenFiles != outcome.First[copy].OpenFiles)
                clean = false;
    }
    std::printf("\n%-48s %-9s %12s %12s %10s %10s\n", "round", "copy", "RSS first", "RSS last", "files 1st",
                "files last");
    for (std::size_t i = 0; i < rounds.size(); ++i)
        for (int copy = 0; copy < 2; ++copy) {
            const TOutcome& outcome = outcomes[i];
            std::printf("%-48s %-9s %12s %12s %10s %10s\n", rounds[i].Name.c_str(),
                        copy == 0 ? "receiver" : "sender", Figure(outcome.First[copy].RssKb, " kB").c_str(),
                        Figure(outcome.Last[copy].RssKb, " kB").c_str(),
                        Figure(outcome.First[copy].OpenFiles, "").c_str(),
                        Figure(outcome.Last[copy].OpenFiles, "").c_str());
        }
    if (!clean)
        std::printf(
            "\nFAIL: soak lost pulses while the receiver was at the port, or sessions, or a copy's open "
            "files grew\n");
    else if (away == 0)
        std::printf("\nPASS: soak clean (no pulse or session lost, open files flat)\n");
    else
        std::printf("\nPASS: soak clean but for %ld pulses lost while the system kept the receiver off the "
                    "processor for longer than a step (no session lost, open files flat)\n",
                    away);
    return clean ? 0 : 1;
}
