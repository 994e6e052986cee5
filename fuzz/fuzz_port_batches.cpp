// ReadBatch and WriteBatch of the port connection on both of its paths, fed the same batches:
// through the driver (the stand-in's virtual port) and direct (port instructions, here those
// of the recording fake on a Windows 9x system). Both must agree with the register model:
// a batch of at least one pair is carried out, a read gives each pair the value of the
// register its code names and leaves the code, a write leaves the pairs as they were; a
// batch of no pairs is refused.
//
// Input: a run of batches, each one byte (bit 0: write; the rest: the count, 0 to 16)
// followed by its pairs.
#include "fuzz_port.h"

#include "fake_system.h"
#include "lptio.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace lptio;
using verdan::fuzz::TFuzzPort;
using verdan::fuzz::TPortModel;

namespace {

[[noreturn]] void Mismatch(const char* path, const char* what, std::size_t batch) {
    std::fprintf(stderr, "%s path, batch %zu: %s\n", path, batch, what);
    std::abort();
}

void Check(const char* path, TLptPortConnection& connection, bool write, std::vector<TPortPair> pairs,
           const TPortModel& before, std::size_t batch) {
    const std::vector<TPortPair> given = pairs;
    const auto count = static_cast<std::uint32_t>(pairs.size());
    const bool done =
        write ? connection.WriteBatch(pairs.data(), count) : connection.ReadBatch(pairs.data(), count);
    if (done != (count > 0))
        Mismatch(path, count > 0 ? "batch refused" : "empty batch carried out", batch);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (pairs[i].Code != given[i].Code)
            Mismatch(path, "code changed", batch);
        const std::uint8_t expected = write ? given[i].Value : before.Read(given[i].Code);
        if (pairs[i].Value != expected)
            Mismatch(path, write ? "a write changed a value" : "a read gave another value", batch);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzPort& port = TFuzzPort::Instance();
    port.Reset();

    TFakeSystem fake;
    fake.Script.PlatformId = VER_PLATFORM_WIN32_WINDOWS;
    fake.Script.DriverRunning = false;
    fake.Script.PresentBases = {0x3BC, 0x378};
    TLptPortConnection direct(fake);
    if (!direct.IsReady())
        std::abort();

    TPortModel model(TFuzzPort::PRESENT);
    std::size_t pos = 0;
    for (std::size_t batch = 0; pos < size; ++batch) {
        const std::uint8_t head = data[pos++];
        const bool write = head & 1;
        const std::size_t count = std::min<std::size_t>((head >> 1) % 17, (size - pos) / 2);
        std::vector<TPortPair> pairs(count);
        if (count > 0)
            std::memcpy(pairs.data(), data + pos, 2 * count);
        pos += 2 * count;

        Check("driver", port.Connection(), write, pairs, model, batch);
        Check("direct", direct, write, pairs, model, batch);
        if (write)
            for (const TPortPair& pair : pairs)
                model.Write(pair.Code, pair.Value);
    }
    return 0;
}
