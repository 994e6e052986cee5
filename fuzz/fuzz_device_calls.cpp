// Sequences of the stand-in's CreateFileA, DeviceIoControl and CloseHandle with any name,
// handle, control code, buffers and sizes, checked against a model of the driver's device:
// the handles it has given out and not yet closed, and the registers of the port. A call that
// fails leaves its last error and touches no buffer; one that succeeds leaves the last error
// as it was.
#include "fuzz_port.h"

#include "linux_system.h"
#include "lptio.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <strings.h>

using namespace lptio;
using verdan::fuzz::TFuzzPort;
using verdan::fuzz::TPortModel;

namespace {

// Set before each call under test, so that a call which leaves the last error alone can be told
// from one that sets it.
constexpr DWORD UNTOUCHED_ERROR = 0x5EED;
// Far above the largest buffer size used here, 40, so it cannot be mistaken for a real count of
// bytes.
constexpr DWORD UNTOUCHED_COUNT = 0xFFFFFFFFu;

// The abort is what makes the fuzzer report the input. As this never returns, callers go on
// without an else branch.
[[noreturn]] void Mismatch(const char* call, const char* what) {
    std::fprintf(stderr, "%s: %s\n", call, what);
    std::abort();
}

void ExpectError(TLinuxSystem& system, const char* call, DWORD error) {
    if (system.GetLastError() != error)
        Mismatch(call, "another last error");
}

// The device name as it is, in mixed case, with something added, or anything at all.
std::optional<std::string> PickName(FuzzedDataProvider& in) {
    std::string name = DEVICE_NAME;
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
        return name;
    case 1:
        // Letters flip one by one, so the name stays valid under the comparison without case in
        // CreateFile.
        for (char& c : name)
            if (in.ConsumeBool())
                c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c)
                                                                                  : std::toupper(c));
        return name;
    case 2:
        return name + in.ConsumeRandomLengthString(4);
    // No name at all; CreateFile passes it on as a null pointer.
    case 3:
        return std::nullopt;
    default:
        return in.ConsumeRandomLengthString(24);
    }
}

// An open handle, one near the handles the stand-in gives out, or any value.
THandle PickHandle(FuzzedDataProvider& in, const std::vector<THandle>& open) {
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
        if (!open.empty())
            return open[in.ConsumeIntegralInRange<std::size_t>(0, open.size() - 1)];
        // With no handle open there is nothing to choose from, so a value near the first handles
        // is taken instead.
        [[fallthrough]];
    case 1:
        // Gives 0xFF8 to 0x1040, which may hit handles that are open, already closed or not yet
        // given out.
        return 0x1000 + in.ConsumeIntegralInRange(-8, 64);
    default:
        return in.ConsumeIntegral<THandle>();
    }
}

// Two draws in three give a known code, because a random 32-bit value would hardly ever reach the
// register transfers.
DWORD PickControlCode(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
        return IOCTL_READ_PORTS;
    case 1:
        return IOCTL_WRITE_PORTS;
    default:
        return in.ConsumeIntegral<DWORD>();
    }
}

void CreateFile(FuzzedDataProvider& in, TLinuxSystem& system, std::vector<THandle>& open) {
    const std::optional<std::string> name = PickName(in);
    system.SetLastError(UNTOUCHED_ERROR);
    const THandle handle =
        system.CreateFileA(name ? name->c_str() : nullptr, GENERIC_READ_WRITE, FILE_SHARE_READ_WRITE, nullptr,
                           OPEN_EXISTING_DISPOSITION, FILE_ATTRIBUTE_NORMAL_FLAG, 0);
    // Both the call and this comparison take the C string, so a NUL in a random suffix ends the
    // name for both, and the device name followed by NUL still counts as the device.
    const bool device = name && ::strcasecmp(name->c_str(), DEVICE_NAME) == 0;
    if (!device) {
        if (handle != INVALID_HANDLE_VALUE)
            Mismatch("CreateFileA", "opened a file that is not the device");
        ExpectError(system, "CreateFileA", ERROR_FILE_NOT_FOUND_CODE);
        return;
    }
    if (handle == INVALID_HANDLE_VALUE)
        Mismatch("CreateFileA", "the device did not open");
    // Only handles still open must differ; a closed one has left the list and may be given out
    // again.
    if (std::find(open.begin(), open.end(), handle) != open.end())
        Mismatch("CreateFileA", "gave out a handle that is still open");
    ExpectError(system, "CreateFileA", UNTOUCHED_ERROR);
    open.push_back(handle);
}

void CloseHandle(FuzzedDataProvider& in, TLinuxSystem& system, std::vector<THandle>& open) {
    const THandle handle = PickHandle(in, open);
    // Looked up before the call to decide the expected result. The list does not change until the
    // erase, so the iterator stays valid.
    const auto found = std::find(open.begin(), open.end(), handle);
    system.SetLastError(UNTOUCHED_ERROR);
    const bool closed = system.CloseHandle(handle);
    if (closed != (found != open.end()))
        Mismatch("CloseHandle",
                 closed ? "closed a handle that was not open" : "an open handle did not close");
    ExpectError(system, "CloseHandle", closed ? UNTOUCHED_ERROR : ERROR_INVALID_HANDLE_CODE);
    if (closed)
        open.erase(found);
}

void DeviceIoControl(FuzzedDataProvider& in, TLinuxSystem& system, const std::vector<THandle>& open,
                     TPortModel& model) {
    const THandle handle = PickHandle(in, open);
    const DWORD code = PickControlCode(in);
    const DWORD inSize = in.ConsumeIntegralInRange<DWORD>(0, 40);
    // Half the draws copy the input size, since unequal sizes can only lead to an error.
    const DWORD outSize = in.ConsumeBool() ? inSize : in.ConsumeIntegralInRange<DWORD>(0, 40);
    // Both buffers hold the larger of the two sizes, so that either may be given for the other.
    std::vector<std::uint8_t> inBuffer = in.ConsumeBytes<std::uint8_t>(std::max(inSize, outSize));
    // At least one byte, so that data() is not null even for two zero sizes and a null pointer is
    // passed only when chosen below. Bytes the fuzz input could not supply become zero.
    inBuffer.resize(std::max<std::size_t>({inSize, outSize, 1}));
    std::vector<std::uint8_t> outBuffer(inBuffer.size(), 0xA5);
    enum { SEPARATE, SAME, NONE } outKind = SEPARATE;
    // The values 2 and 3 keep the separate buffer, so it is used for half the draws.
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        outKind = SAME;
        break;
    case 1:
        outKind = NONE;
        break;
    }
    const bool inGiven = in.ConsumeIntegralInRange(0, 7) != 0;
    const bool countGiven = in.ConsumeBool();

    const std::vector<std::uint8_t> inBefore = inBuffer;
    const std::vector<std::uint8_t> outBefore = outBuffer;
    std::uint8_t* const inPointer = inGiven ? inBuffer.data() : nullptr;
    std::uint8_t* const outPointer = outKind == SAME   ? inBuffer.data()
                                     : outKind == NONE ? nullptr
                                                       : outBuffer.data();
    DWORD returned = UNTOUCHED_COUNT;
    system.SetLastError(UNTOUCHED_ERROR);
    const bool done = system.DeviceIoControl(handle, code, inPointer, inSize, outPointer, outSize,
                                             countGiven ? &returned : nullptr, nullptr);

    const bool reading = code == IOCTL_READ_PORTS;
    std::optional<DWORD> error;
    // The order of the tests decides which error is expected when several apply: handle, then
    // control code, then parameters. A closed handle with a size of 3 must give the invalid handle
    // error, not the parameter one.
    if (std::find(open.begin(), open.end(), handle) == open.end())
        error = ERROR_INVALID_HANDLE_CODE;
    else if (!reading && code != IOCTL_WRITE_PORTS)
        error = ERROR_INVALID_FUNCTION_CODE;
    else if (!inPointer || !outPointer || inSize == 0 || inSize % 2 != 0 || inSize != outSize)
        error = ERROR_INVALID_PARAMETER_CODE;

    if (error) {
        if (done)
            Mismatch("DeviceIoControl", "a call that must fail was carried out");
        ExpectError(system, "DeviceIoControl", *error);
        if (inBuffer != inBefore || outBuffer != outBefore || returned != UNTOUCHED_COUNT)
            Mismatch("DeviceIoControl", "a failed call wrote into a buffer");
        return;
    }
    if (!done)
        Mismatch("DeviceIoControl", "a valid call failed");
    ExpectError(system, "DeviceIoControl", UNTOUCHED_ERROR);
    // A read reports the bytes of all its pairs, 6 for three pairs; a write hands nothing back and
    // reports 0.
    if (countGiven && returned != (reading ? inSize : 0))
        Mismatch("DeviceIoControl", "another count of bytes returned");
    const std::uint8_t* out = outPointer;
    for (DWORD i = 0; i < inSize; i += 2) {
        // Taken from the copy made before the call, because with a shared buffer a read puts its
        // results over the input.
        const std::uint8_t registerCode = inBefore[i];
        if (reading) {
            if (out[i] != registerCode || out[i + 1] != model.Read(registerCode))
                Mismatch("DeviceIoControl", "a read gave another pair");
        } else {
            // Applied in the order of the pairs, so when two pairs name the same latch the later
            // value remains for the reads that follow.
            model.Write(registerCode, inBefore[i + 1]);
        }
    }
    if (!reading && (inBuffer != inBefore || outBuffer != outBefore))
        Mismatch("DeviceIoControl", "a write changed a buffer");
}

} // namespace

// The port outlives a single input, so its latches are reset to zero, the state a new model starts
// from. The system and the list of open handles are made anew together, so the list begins empty
// as it should.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzPort::Instance().Reset();
    TPortModel model(TFuzzPort::PRESENT);
    FuzzedDataProvider in(data, size);
    TLinuxSystem system;
    std::vector<THandle> open;
    // Stops after 64 calls or when the input is used up, which bounds the time spent on one input.
    for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
        switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
            CreateFile(in, system, open);
            break;
        case 1:
            CloseHandle(in, system, open);
            break;
        // Two draws in four come here, so transfers are as frequent as opening and closing
        // together.
        default:
            DeviceIoControl(in, system, open, model);
            break;
        }
    }
    return 0;
}
