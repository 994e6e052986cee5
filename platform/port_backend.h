// The table of operations behind the stand-in's driver: every port base that a device reaches
// is one backend, and the driver sends each pair of a batch to the backend of its base, in
// buffer order. The virtual port is one kind of backend; a real port is another.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace lptio {

// Bit of a base in a set of bases: bit 0 $3BC, bit 1 $378, bit 2 $278.
inline constexpr std::uint32_t ALL_BASES = 7;
inline constexpr unsigned BASE_COUNT = 3;

// The register name byte as the driver reads it: bits 7-4 select the base (1: $3BC, 2: $378,
// anything else: $278), bits 2-0 the register, bit 3 is not looked at.
constexpr unsigned BaseSlot(std::uint8_t code) {
    const unsigned selector = code >> 4;
    return selector == 1 ? 0 : selector == 2 ? 1 : 2;
}

class TPortBackend {
  public:
    virtual ~TPortBackend() = default;

    // Takes the hardware for the device that is being opened, and gives it back when the
    // device is closed. Claim fails with the Win32 error that opening the device reports.
    virtual bool Claim(std::uint32_t& error) {
        error = 0;
        return true;
    }
    virtual void Release() {}

    // The open file through which other processes may reach the claimed hardware directly,
    // or -1.
    virtual int Descriptor() const { return -1; }

    // One register (offset 0 to 7) of the base. False, with the Win32 error that the batch
    // reports, when the port failed.
    virtual bool ReadRegister(unsigned offset, std::uint8_t& value, std::uint32_t& error) = 0;
    virtual bool WriteRegister(unsigned offset, std::uint8_t value, std::uint32_t& error) = 0;
};

// The backends of one open device, by base slot.
using TPortBackends = std::array<std::unique_ptr<TPortBackend>, BASE_COUNT>;

// Carries out one batch on the backends: pairs go one by one, in buffer order, each to the
// backend of its base. The output may be the input buffer itself. A pair that fails ends the
// batch with its error.
inline bool RunBatch(TPortBackends& bases, bool reading, const std::uint8_t* in, std::uint8_t* out,
                     std::uint32_t size, std::uint32_t& error) {
    for (std::uint32_t i = 0; i < size; i += 2) {
        const std::uint8_t code = in[i];
        TPortBackend& base = *bases[BaseSlot(code)];
        if (reading) {
            std::uint8_t value = 0;
            const bool done = base.ReadRegister(code & 7u, value, error);
            out[i] = code;
            out[i + 1] = value;
            if (!done)
                return false;
        } else if (!base.WriteRegister(code & 7u, in[i + 1], error)) {
            return false;
        }
    }
    return true;
}

} // namespace lptio
