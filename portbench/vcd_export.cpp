/*
 * Turns a span of the history into Value Change Dump text and saves it. VcdText writes the header
 * with one wire per pin, then all levels at time zero, then walks the changes and writes only the
 * pins whose level really changed. Times are relative to the start of the span. SaveVcd builds the
 * complete text in memory before it touches the file.
 */
#include "vcd_export.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <charconv>

namespace verdan::bench {

namespace {

// One printable character per wire: '!' for Pin 1 onwards.
char WireId(std::size_t index) {
    // The header and the value lines must use the same index into PINS, as this character is all
    // that ties a change to its wire; index 16 gives '1'.
    return static_cast<char>('!' + index);
}

void AppendNumber(std::string& text, std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so the buffer is long enough. to_chars writes no
    // terminating zero, hence the append up to `end`.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, end);
}

void AppendLevel(std::string& text, bool level, std::size_t index) {
    text += level ? '1' : '0';
    text += WireId(index);
    text += '\n';
}

} // namespace

std::string WireName(const TPinInfo& pin) {
    // The padding gives pin01 to pin09, so names sort in pin order.
    std::string name = pin.Number < 10 ? "pin0" : "pin";
    AppendNumber(name, static_cast<std::uint64_t>(pin.Number));
    return name + "_" + pin.Name;
}

std::string VcdText(const TTraceHistory& history, const TVcdSpan& span, const std::string& date) {
    const unsigned slot = span.Slot % lptio::BASE_COUNT;
    char base[8];
    std::snprintf(base, sizeof base, "%X", BaseAddress(slot));
    std::string text;
    text.reserve(4096);
    text += "$date " + date + " $end\n";
    text += "$version VERDAN port bench " VERDAN_VERSION " $end\n";
    text += "$comment parallel port 0x" + std::string(base) + " of the VERDAN virtual port; time 0 is ";
    AppendNumber(text, span.From);
    text += " ns of the monotonic clock $end\n";
    text += "$timescale 1 ns $end\n";
    text += "$scope module lpt_" + std::string(base) + " $end\n";
    for (std::size_t i = 0; i < PINS.size(); ++i) {
        text += "$var wire 1 ";
        text += WireId(i);
        text += ' ' + WireName(PINS[i]) + " $end\n";
    }
    text += "$upscope $end\n$enddefinitions $end\n";

    // Every value at time zero, as plain changes (some readers skip $dumpvars).
    std::size_t index = history.FirstAfter(span.From);
    // Changes exactly at From are already in this state, so each one walked below is later and its
    // relative time is at least 1.
    TRegisters registers = history.StateBefore(index)[slot];
    text += "#0\n";
    for (std::size_t i = 0; i < PINS.size(); ++i)
        AppendLevel(text, PinLevel(PINS[i], registers), i);

    // The last time written; it starts at 0 to match the "#0" above.
    std::uint64_t stamped = 0;
    const std::size_t end = history.FirstAfter(span.To);
    for (; index < end; ++index) {
        const lptio::TTraceEvent& event = history[index];
        // Written before the base is checked, so a loss is reported even when the change after it
        // belongs to another base.
        if (event.MissedBefore > 0) {
            text += "$comment ";
            AppendNumber(text, event.MissedBefore);
            text += " changes of the port were lost before the next one $end\n";
        }
        if (event.Slot != slot || event.Offset > lptio::REG_CONTROL)
            continue;
        const std::uint8_t old = registers[event.Offset];
        registers[event.Offset] = event.Value;
        // Bits that differ: $0F followed by $0D leaves $02, so only the pin with that mask is
        // written. A register written again with the same value adds nothing.
        const std::uint8_t changed = old ^ event.Value;
        if (changed == 0)
            continue;
        const std::uint64_t time = event.Time - span.From;
        bool first = true;
        for (std::size_t i = 0; i < PINS.size(); ++i) {
            if (PINS[i].Offset != event.Offset || (changed & PINS[i].Mask) == 0)
                continue;
            // The time goes out just before the first pin that changed, and not again when another
            // change has the same nanosecond.
            if (first && time != stamped) {
                text += '#';
                AppendNumber(text, time);
                text += '\n';
                stamped = time;
            }
            first = false;
            AppendLevel(text, PinLevel(PINS[i], event.Value), i);
        }
    }
    // The end of the span, so that viewers show all of it.
    if (span.To > span.From && span.To - span.From > stamped) {
        text += '#';
        AppendNumber(text, span.To - span.From);
        text += '\n';
    }
    return text;
}

bool SaveVcd(const TTraceHistory& history, const TVcdSpan& span, const QString& path, QString& error) {
    const std::string text =
        VcdText(history, span, QDateTime::currentDateTime().toString(Qt::ISODate).toStdString());
    // QSaveFile writes to a temporary file and replaces the target only in commit, so until then
    // an earlier file stays as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        const QFileInfo info(path);
        const QString reason = info.isDir() ? QStringLiteral("it is a folder")
                               : !info.dir().exists()
                                   ? QStringLiteral("the folder %1 does not exist").arg(info.dir().path())
                                   : file.errorString();
        error = QStringLiteral("Cannot write the VCD file %1: %2.").arg(path, reason);
        return false;
    }
    const qint64 written = file.write(text.data(), static_cast<qint64>(text.size()));
    // commit is tried only after every byte was accepted; a short write goes straight to the error
    // and the temporary file is dropped.
    if (written != static_cast<qint64>(text.size()) || !file.commit()) {
        error = QStringLiteral("Cannot write the VCD file %1: %2.").arg(path, file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}

} // namespace verdan::bench
