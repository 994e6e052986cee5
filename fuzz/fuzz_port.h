// What the fuzz targets of the port share: a virtual port of their own, started through the
// stand-in's service manager in a private runtime folder of the fuzzing process, and a model
// of the registers to check the port against.
#pragma once

#include "linux_system.h"
#include "lptio.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace verdan::fuzz {

// Bits of the bases in a present mask: $3BC, $378, $278.
inline constexpr std::uint32_t PRESENT_3BC = 1, PRESENT_378 = 2;

// The registers as a standard parallel port in its simplest mode keeps them: on a present
// base the data and control latches read back what was written, status reads the idle
// inputs ($7F) and ignores writes, the other offsets read $FF; an absent base reads $FF.
class TPortModel {
  public:
    explicit TPortModel(std::uint32_t present) : FPresent(present) {
        FRegisters.fill(0xFF);
        for (unsigned base = 0; base < 3; ++base)
            if (present & (1u << base)) {
                FRegisters[base * 8 + lptio::REG_DATA] = 0x00;
                FRegisters[base * 8 + lptio::REG_STATUS] = 0x7F;
                FRegisters[base * 8 + lptio::REG_CONTROL] = 0x00;
            }
    }

    std::uint8_t Read(std::uint8_t code) const { return FRegisters[Index(code)]; }
    void Write(std::uint8_t code, std::uint8_t value) {
        const unsigned offset = code & 7u;
        if ((FPresent & (1u << Base(code))) && (offset == lptio::REG_DATA || offset == lptio::REG_CONTROL))
            FRegisters[Index(code)] = value;
    }

  private:
    // The high four bits name the base: 1 $3BC, 2 $378, any other $278. Bit 3 is not looked at.
    static unsigned Base(std::uint8_t code) {
        switch (code >> 4) {
        case 1:
            return 0;
        case 2:
            return 1;
        default:
            return 2;
        }
    }
    static unsigned Index(std::uint8_t code) { return Base(code) * 8 + (code & 7u); }

    std::uint32_t FPresent;
    std::array<std::uint8_t, 24> FRegisters{};
};

// The stand-in with the program's folder moved to where the fuzz image lies.
class TImageSystem : public lptio::TLinuxSystem {
  public:
    explicit TImageSystem(std::string program) : FProgram(std::move(program)) {}
    std::string GetModuleFileNameA() override { return FProgram; }

  private:
    std::string FProgram;
};

// A private runtime folder with a running driver whose image declares $3BC and $378, so the
// port has present bases and an absent one. One per process; the folder goes at exit.
class TFuzzPort {
  public:
    static TFuzzPort& Instance() {
        static TFuzzPort port;
        return port;
    }

    static constexpr std::uint32_t PRESENT = PRESENT_3BC | PRESENT_378;

    lptio::TLptPortConnection& Connection() { return *FConnection; }

    // Back to the registers of a port that has just started.
    void Reset() {
        lptio::TPortPair latches[] = {{lptio::PORT_3BC | lptio::REG_DATA, 0},
                                      {lptio::PORT_3BC | lptio::REG_CONTROL, 0},
                                      {lptio::PORT_378 | lptio::REG_DATA, 0},
                                      {lptio::PORT_378 | lptio::REG_CONTROL, 0}};
        if (!FConnection->WriteBatch(latches, 4))
            Die("the port does not take writes");
    }

  private:
    struct TFolder {
        TFolder() {
            char root[] = "/tmp/verdan-fuzz-XXXXXX";
            if (!::mkdtemp(root))
                Die("no temporary folder");
            Path = root;
            ::setenv("XDG_RUNTIME_DIR", root, 1);
            std::filesystem::create_directory(Path / "program");
            std::ofstream(Path / "program" / lptio::DRIVER_FILE_NAME)
                << lptio::DRIVER_IMAGE_SIGNATURE << "\nport 3BC\nport 378\n";
        }
        ~TFolder() {
            std::error_code ignored;
            std::filesystem::remove_all(Path, ignored);
        }
        std::filesystem::path Path;
    };

    TFuzzPort()
        : FSystem((FFolder.Path / "program" / "verdan").string()),
          FConnection(std::make_unique<lptio::TLptPortConnection>(FSystem)) {
        if (!FConnection->IsReady() || !FConnection->Present3BC() || !FConnection->Present378() ||
            FConnection->Present278())
            Die("the fuzz driver did not start with the bases $3BC and $378");
    }

    [[noreturn]] static void Die(const char* why) {
        std::fprintf(stderr, "fuzz port: %s\n", why);
        std::abort();
    }

    TFolder FFolder; // first: made before the driver starts, removed after the connection ends
    TImageSystem FSystem;
    std::unique_ptr<lptio::TLptPortConnection> FConnection;
};

} // namespace verdan::fuzz
