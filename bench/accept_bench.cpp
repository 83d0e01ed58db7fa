// The numeric fields' acceptance rule on whole texts of several lengths, the same rule read one
// character at a time as a field carries it along a paste, and the reading of a field's text.
#include <benchmark/benchmark.h>

#include <string>

#include "settings/settings.hpp"

namespace mixer::bench {
namespace {

void wholeText(benchmark::State& state, const std::string& text) {
    for (auto _ : state) benchmark::DoNotOptimize(acceptFloatText(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

std::string longNumber(std::size_t digits) {
    std::string text = "1.";
    while (text.size() < digits) text += static_cast<char>('0' + text.size() % 10);
    return text;
}

BENCHMARK_CAPTURE(wholeText, short, std::string("3.5"))->Name("accept/whole text 3.5");
BENCHMARK_CAPTURE(wholeText, exponent, std::string("-1_250.75e-3"))
    ->Name("accept/whole text -1_250.75e-3");
BENCHMARK_CAPTURE(wholeText, hex, std::string("0x1.8p3"))->Name("accept/whole text 0x1.8p3");
BENCHMARK_CAPTURE(wholeText, long1k, longNumber(1'000))->Name("accept/whole text, 1000 digits");
BENCHMARK_CAPTURE(wholeText, long100k, longNumber(100'000))
    ->Name("accept/whole text, 100000 digits");

// What one more character costs a field that keeps the scan of the text before it.
void scanOneMore(benchmark::State& state) {
    FloatTextScan scan;
    scan.add(longNumber(100'000));
    for (auto _ : state) {
        FloatTextScan next = scan;
        next.add('7');
        benchmark::DoNotOptimize(next.accepted());
    }
}
BENCHMARK(scanOneMore)->Name("accept/scan of 100000 digits, one character more");

// What reading a field back costs: the grammar's decision and then the value.
void readBack(benchmark::State& state, const std::string& text) {
    for (auto _ : state) benchmark::DoNotOptimize(parseTenths(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(readBack, short, std::string("3.5"))->Name("parse/3.5");
BENCHMARK_CAPTURE(readBack, exponent, std::string("-1_250.75e-3"))->Name("parse/-1_250.75e-3");
BENCHMARK_CAPTURE(readBack, long100k, longNumber(100'000))->Name("parse/100000 digits");

}  // namespace
}  // namespace mixer::bench
