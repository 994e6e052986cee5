// Register transfers of the port connection through the Linux stand-in on its virtual port:
// what every receiver poll and every transmitted pulse costs.
#include "bench_fixtures.h"
#include "linux_system.h"
#include "lptio.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <stdlib.h>

using namespace lptio;

namespace {

using verdan::bench::TBenchPort;

TBenchPort* gPort = nullptr;

void BM_ReadRegister(benchmark::State& state) {
    TLptPortConnection& port = gPort->Connection();
    for (auto _ : state)
        benchmark::DoNotOptimize(port.ReadRegister(PORT_378, REG_CONTROL));
}
BENCHMARK(BM_ReadRegister);

// Every write changes the register, so every one of them is recorded in the port's trace.
void BM_WriteRegister(benchmark::State& state) {
    TLptPortConnection& port = gPort->Connection();
    std::uint8_t value = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(port.WriteRegister(PORT_378, REG_CONTROL, value ^= CTRL_AUTOFEED));
}
BENCHMARK(BM_WriteRegister);

// The same value again and again: the register does not change and the trace records
// nothing, so this is a write without the trace's cost.
void BM_WriteRegister_Untraced(benchmark::State& state) {
    TLptPortConnection& port = gPort->Connection();
    for (auto _ : state)
        benchmark::DoNotOptimize(port.WriteRegister(PORT_378, REG_CONTROL, CTRL_INIT));
}
BENCHMARK(BM_WriteRegister_Untraced);

void BM_IsPortPresent(benchmark::State& state) {
    TLptPortConnection& port = gPort->Connection();
    const auto code = static_cast<std::uint8_t>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(port.IsPortPresent(code));
}
// $378 is present on the default image (four reads, four writes); $3BC is absent, so the
// probe goes on to control and status.
BENCHMARK(BM_IsPortPresent)->Arg(PORT_378)->Arg(PORT_3BC);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TBenchPort port;
    gPort = &port;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gPort = nullptr;
    return 0;
}
