// verdan-bench: the port bench of VERDAN. Without options it opens its window; with --vcd,
// --plug or --pin it works headless, for scripts.
#include "bench_window.h"
#include "port_follower.h"
#include "vcd_export.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

using namespace verdan::bench;

namespace {

constexpr int EXIT_FAILED = 1;
// Kept apart from EXIT_FAILED so that a script can tell a wrong command line from a run that
// failed.
constexpr int EXIT_USAGE = 2;

struct TOptions {
    // Slot 1 is $378, the same as the default of --base.
    unsigned Slot = 1;
    bool Headless = false;
    bool Wait = false;
    QString Vcd;
    double Seconds = 0;
    // Empty means that the plug is left as it is, which differs from TPlug::Out, an order to take
    // it out.
    std::optional<lptio::TPlug> Plug;
    std::vector<std::pair<int, bool>> Pins;
};

// Messages go to stderr, which leaves stdout to the results that scripts read.
void Fail(const QString& message) {
    std::fprintf(stderr, "verdan-bench: %s\n", qPrintable(message));
}

// Parses the command line; an error message when it is wrong.
std::optional<QString> ParseOptions(QCoreApplication& app, TOptions& options, bool& exitNow) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The port bench of VERDAN: every pin of the virtual parallel port live, a loopback plug, "
        "the input pins set by hand, and the waveform as a Value Change Dump.\n"
        "Without --vcd, --plug or --pin it opens its window."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption vcd(QStringLiteral("vcd"),
                                 QStringLiteral("Record for --seconds and write a VCD to <file>."),
                                 QStringLiteral("file"));
    const QCommandLineOption seconds(QStringLiteral("seconds"),
                                     QStringLiteral("How long to record for --vcd."), QStringLiteral("s"));
    const QCommandLineOption base(QStringLiteral("base"),
                                  QStringLiteral("The port base: 3BC, 378 (default) or 278."),
                                  QStringLiteral("base"), QStringLiteral("378"));
    const QCommandLineOption plug(
        QStringLiteral("plug"),
        QStringLiteral("Put the loopback plug in (tester: 2-15, 3-13, 4-12, 5-10, 6-11; "
                       "self: 14-11) or take it out (out)."),
        QStringLiteral("out|tester|self"));
    const QCommandLineOption pin(
        QStringLiteral("pin"),
        QStringLiteral("Set an input pin (10, 11, 12, 13 or 15) high or low, e.g. 11=low; "
                       "may be given more than once."),
        QStringLiteral("pin=high|low"));
    const QCommandLineOption wait(
        QStringLiteral("wait"), QStringLiteral("Wait for the virtual port when no copy of VERDAN runs yet."));
    parser.addOptions({vcd, seconds, base, plug, pin, wait});
    // parse only reports, whereas process would print and end the program itself. Errors therefore
    // return to main, and help and version have to be handled below.
    if (!parser.parse(app.arguments()))
        return parser.errorText();
    // There are three outcomes for main: a message means wrong usage, no message with exitNow set
    // means done with success, and no message without it means carry on. Help is tested before the
    // remaining checks, so it works beside an otherwise invalid base.
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        exitNow = true;
        return std::nullopt;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", qPrintable(app.applicationName()), qPrintable(app.applicationVersion()));
        exitNow = true;
        return std::nullopt;
    }
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first());

    // Upper case and the removed "$" make "3bc", "$3bc" and "3BC" the same base; the error message
    // below quotes the text as it was typed.
    QString baseText = parser.value(base).toUpper();
    if (baseText.startsWith(QLatin1Char('$')))
        baseText.remove(0, 1);
    // The numbers must match the slot order of BaseAddress; -1 marks an unknown base and is
    // refused before the cast to unsigned.
    const int slot = baseText == QLatin1String("3BC")   ? 0
                     : baseText == QLatin1String("378") ? 1
                     : baseText == QLatin1String("278") ? 2
                                                        : -1;
    if (slot < 0)
        return QStringLiteral("Unknown base '%1': the bases are 3BC, 378 and 278.").arg(parser.value(base));
    options.Slot = static_cast<unsigned>(slot);
    options.Wait = parser.isSet(wait);
    if (parser.isSet(vcd)) {
        options.Vcd = parser.value(vcd);
        if (!parser.isSet(seconds))
            return QStringLiteral("--vcd needs --seconds.");
        bool ok = false;
        options.Seconds = parser.value(seconds).toDouble(&ok);
        // Written as !(x > 0) so that a NaN, which fails every comparison, is refused along with
        // zero and negative numbers. The upper bound of 86400 s is one day and also keeps out
        // infinity.
        if (!ok || !(options.Seconds > 0) || options.Seconds > 86400)
            return QStringLiteral("Invalid value '%1' for --seconds: a number of seconds above 0.")
                .arg(parser.value(seconds));
    } else if (parser.isSet(seconds)) {
        return QStringLiteral("--seconds belongs to --vcd.");
    }
    if (parser.isSet(plug)) {
        const QString kind = parser.value(plug);
        if (kind == QLatin1String("out"))
            options.Plug = lptio::TPlug::Out;
        else if (kind == QLatin1String("tester"))
            options.Plug = lptio::TPlug::Tester;
        else if (kind == QLatin1String("self"))
            options.Plug = lptio::TPlug::SelfLoop;
        else
            return QStringLiteral("Unknown plug '%1': out, tester or self.").arg(kind);
    }
    // The settings keep the order of the command line, so when a pin is given twice the later
    // level is applied last.
    for (const QString& setting : parser.values(pin)) {
        // value() gives an empty string for a missing part, so "11" without "=" reaches the size
        // check instead of reading past the list. "11=low" becomes the pair 11 and false;
        // "11=low=1" has three parts and is refused.
        const QStringList parts = setting.split(QLatin1Char('='));
        bool ok = false;
        const int number = parts.value(0).toInt(&ok);
        const QString level = parts.value(1).toLower();
        if (parts.size() != 2 || !ok || !lptio::FindInputPin(number) ||
            (level != QLatin1String("high") && level != QLatin1String("low")))
            return QStringLiteral(
                       "Invalid --pin '%1': an input pin (10, 11, 12, 13, 15), '=', and high or low.")
                .arg(setting);
        options.Pins.emplace_back(number, level == QLatin1String("high"));
    }
    // --base or --wait alone does not count as headless; with --base 278 the window opens on that
    // base.
    options.Headless = parser.isSet(vcd) || parser.isSet(plug) || parser.isSet(pin);
    return std::nullopt;
}

QString BaseName(unsigned slot) {
    return QStringLiteral("$%1").arg(BaseAddress(slot), 0, 16).toUpper();
}

// Runs in a fixed order: check the target folder, attach, check the base, apply plug and pins,
// then record. The early returns keep a run that cannot succeed from changing the port.
int RunHeadless(const TOptions& options) {
    // Refuse a file that cannot be written before recording, not after.
    if (!options.Vcd.isEmpty()) {
        // A bare name such as port.vcd has "." as its folder, so the current folder is the one
        // tested.
        const QFileInfo target(options.Vcd);
        QString why;
        if (target.isDir())
            why = QStringLiteral("it is a folder");
        else if (!target.dir().exists())
            why = QStringLiteral("the folder %1 does not exist").arg(target.dir().path());
        else if (!QFileInfo(target.dir().path()).isWritable())
            why = QStringLiteral("the folder %1 is not writable").arg(target.dir().path());
        // The chain above stops at the first reason that applies, so an empty text means that no
        // obstacle was found.
        if (!why.isEmpty()) {
            Fail(QStringLiteral("Cannot write the VCD file %1: %2.").arg(options.Vcd, why));
            return EXIT_FAILED;
        }
    }
    TPortFollower port;
    if (!port.Attach()) {
        if (!options.Wait) {
            Fail(QStringLiteral("The virtual port is not running: no copy of VERDAN has started its driver. "
                                "Start VERDAN first, or give --wait."));
            return EXIT_FAILED;
        }
        std::fprintf(stderr, "verdan-bench: waiting for the virtual port\n");
        // Tries about 20 times a second with no time limit; a script that needs one must set it
        // from outside.
        while (!port.Attach())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    lptio::TPortTap& tap = *port.Tap();
    // Has to come before the settings below, which address this slot.
    if (!tap.IsPresent(options.Slot)) {
        Fail(QStringLiteral("The running port does not offer the base %1.").arg(BaseName(options.Slot)));
        return EXIT_FAILED;
    }
    if (options.Plug)
        tap.SetPlug(options.Slot, *options.Plug);
    for (const auto& [pin, high] : options.Pins)
        tap.SetInput(options.Slot, pin, high);
    // With only --plug or --pin the work is done once the settings are made.
    if (options.Vcd.isEmpty())
        return 0;

    std::printf("recording %s for %g s\n", qPrintable(BaseName(options.Slot)), options.Seconds);
    // stdout is usually buffered in full when it goes to a pipe; without the flush a script would
    // see this line only after the recording.
    std::fflush(stdout);
    // The recording starts where the history starts, not at the current time, so the moments spent
    // on plug and pins count towards it. With --seconds 2.5 the end is 2'500'000'000 ns later.
    const std::uint64_t from = port.History().BeginTime();
    const std::uint64_t to = from + static_cast<std::uint64_t>(options.Seconds * 1e9);
    // Polls about every 5 ms during the recording instead of once at the end. The loop condition
    // keeps to - now above zero, so the unsigned subtraction cannot wrap; with 3 ms left it sleeps
    // only 3 ms.
    for (std::uint64_t now = from; now < to; now = lptio::TPortTap::NowNanoseconds()) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<std::uint64_t>(to - now, 5'000'000)));
        port.Poll();
    }
    // Fetches changes that came between the last poll in the loop and the end time.
    port.Poll();
    QString error;
    if (!SaveVcd(port.History(), {options.Slot, from, to}, options.Vcd, error)) {
        Fail(error);
        return EXIT_FAILED;
    }
    // One key=value pair per line for scripts. The change count is the size of the whole history,
    // which may include changes that the final poll read after the end time.
    std::printf("changes=%zu\nlost=%llu\nwritten=%s\n", port.History().Size(),
                static_cast<unsigned long long>(port.Missed()), qPrintable(options.Vcd));
    return 0;
}

// Must run before ParseOptions, since --version prints this name and version.
void Describe(QCoreApplication& app) {
    app.setApplicationName(QStringLiteral("verdan-bench"));
    app.setApplicationVersion(QStringLiteral(VERDAN_VERSION));
}

} // namespace

int main(int argc, char** argv) {
    TOptions options;
    {
        // The options are read before any window exists, so that scripts need no display.
        QCoreApplication app(argc, argv);
        Describe(app);
        bool exitNow = false;
        // A message means wrong usage; exitNow is looked at only when there is none.
        if (const std::optional<QString> error = ParseOptions(app, options, exitNow)) {
            Fail(*error);
            std::fprintf(stderr, "Try 'verdan-bench --help' for more information.\n");
            return EXIT_USAGE;
        }
        if (exitNow)
            return 0;
        // Returns from inside the block, so a headless run never creates the QApplication.
        if (options.Headless)
            return RunHeadless(options);
    }
    // Qt allows one application object at a time; the block above has ended, so the
    // QCoreApplication is already destroyed here.
    QApplication app(argc, argv);
    Describe(app);
    app.setDesktopFileName(QStringLiteral("verdan-bench"));
    TBenchWindow window(options.Slot);
    window.show();
    return app.exec();
}
