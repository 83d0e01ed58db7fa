// The whole settings form inside the process: build and first frame, and the cost of one event
// (decode, handle, compose, diff to bytes) for a Tab, a typed character and long pastes.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include "app/screens/settings_form.hpp"
#include "bench_terminal.hpp"
#include "settings/no_device_source.hpp"

namespace mixer::bench {
namespace {

// The tty reads the terminal this many bytes at a time, so a paste arrives in such chunks.
constexpr std::size_t ReadChunk = 4096;

void runForm(BenchTerminal& terminal) {
    const Settings settings = getSettings().value();
    showForm(settings, lend(terminal));
}

void firstFrame(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        BenchTerminal terminal([] { return std::nullopt; });
        runForm(terminal);
        bytes = terminal.bytes();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(firstFrame)->Name("form/build and first frame")->Unit(benchmark::kMicrosecond);

// Each timed iteration is one input, as one read from the terminal: `setup` goes first, untimed,
// then `input(i)` for the i-th.
void perEvent(benchmark::State& state, const std::string& setup,
              const std::function<std::string(std::int64_t)>& input) {
    bool setupDone = setup.empty();
    std::size_t before = 0;
    std::int64_t count = 0;
    BenchTerminal* self = nullptr;
    BenchTerminal terminal([&]() -> std::optional<std::string> {
        if (!setupDone) {
            setupDone = true;
            return setup;
        }
        if (before == 0) before = self->bytes();
        if (!state.KeepRunning()) return std::nullopt;
        return input(count++);
    });
    self = &terminal;
    runForm(terminal);
    const auto events = static_cast<double>(state.iterations());
    state.counters["bytes per input"] = static_cast<double>(terminal.bytes() - before) / events;
}

void tabCycle(benchmark::State& state) {
    perEvent(state, "", [](std::int64_t) { return "\t"; });
}
BENCHMARK(tabCycle)->Name("form/Tab round the focus cycle")->Unit(benchmark::kMicrosecond);

// Digits in turn, so that every character changes what the field shows.
void typedCharacter(benchmark::State& state) {
    perEvent(state, "\t",
             [](std::int64_t i) { return std::string(1, static_cast<char>('1' + i % 9)); });
}
BENCHMARK(typedCharacter)->Name("form/typed character")->Unit(benchmark::kMicrosecond);

void clickCheckbox(benchmark::State& state) {
    perEvent(state, "", [](std::int64_t) { return "\x1b[<0;72;21M\x1b[<0;72;21m"; });
}
BENCHMARK(clickCheckbox)
    ->Name("form/click on a checkbox (press and release)")
    ->Unit(benchmark::kMicrosecond);

// A paste of `state.range(0)` digits at the end of the measure time field, in read-sized chunks.
void paste(benchmark::State& state) {
    std::string digits;
    for (std::int64_t i = 0; i < state.range(0); ++i) digits += static_cast<char>('0' + i % 10);
    for (auto _ : state) {
        bool focused = false;
        std::size_t offset = 0;
        BenchTerminal terminal([&]() -> std::optional<std::string> {
            if (!focused) {
                focused = true;
                return "\t";
            }
            if (offset >= digits.size()) return std::nullopt;
            std::string chunk = digits.substr(offset, ReadChunk);
            offset += chunk.size();
            return chunk;
        });
        runForm(terminal);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(paste)
    ->Name("form/paste into a field")
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mixer::bench
