// Input decoding throughput on a mix of what a user sends: typed text, control keys, cursor and
// function keys with modifiers, and SGR mouse reports.
#include <benchmark/benchmark.h>

#include <string>

#include "tui/input/input_decoder.hpp"

namespace mixer::bench {
namespace {

std::string inputMix() {
    const std::string pieces[] = {
        "3.5",
        "\t",
        "\x1b[Z",
        "\x1b[A",
        "\x1b[1;5C",
        "\x7f",
        "\r",
        "\x1b[3~",
        "\x1bOH",
        "\x1b[<0;12;5M",
        "\x1b[<0;12;5m",
        "\x1b[<64;40;10M",
        "\x1b"
        "b",
        "é",
        "\x03",
    };
    std::string mix;
    while (mix.size() < 64 * 1024) {
        for (const std::string& piece : pieces) mix += piece;
    }
    return mix;
}

void decodeMix(benchmark::State& state) {
    const std::string mix = inputMix();
    std::size_t events = 0;
    for (auto _ : state) {
        tui::InputDecoder decoder;
        std::vector<tui::Event> out = decoder.feed(mix);
        events += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mix.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(events));
}
BENCHMARK(decodeMix)->Name("decoder/keys and mouse reports, 64 KiB");

// Bytes as a paste or a fast typist delivers them: one read of plain digits.
void decodeText(benchmark::State& state) {
    const std::string text(4096, '7');
    for (auto _ : state) {
        tui::InputDecoder decoder;
        std::vector<tui::Event> out = decoder.feed(text);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(decodeText)->Name("decoder/typed text, one 4 KiB read");

}  // namespace
}  // namespace mixer::bench
