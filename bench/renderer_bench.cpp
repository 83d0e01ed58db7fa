// The renderer's diff on the settings form's own frames: a focus change, a typed character and a
// full repaint, with the bytes each comes to.
#include <benchmark/benchmark.h>

#include <string>

#include "app/screens/settings_form.hpp"
#include "bench_terminal.hpp"
#include "settings/no_device_source.hpp"
#include "tui/term/renderer.hpp"

namespace mixer::bench {
namespace {

// The form's frame after `keys`, typed in one go.
tui::Canvas formAfter(const std::string& keys) {
    bool typed = false;
    BenchTerminal terminal([&]() -> std::optional<std::string> {
        if (typed) return std::nullopt;
        typed = true;
        return keys;
    });
    const Settings settings = getSettings().value();
    showForm(settings, lend(terminal));
    return terminal.lastFrame();
}

// Diffs `from` to `to` and back, so the renderer's idea of the terminal stays true; the time is
// per diff and the bytes those of `from` to `to`.
void change(benchmark::State& state, const std::string& fromKeys, const std::string& toKeys) {
    const tui::Canvas from = formAfter(fromKeys), to = formAfter(toKeys);
    tui::Renderer renderer(tui::ColorMode::TrueColor);
    renderer.frame(nullptr, from);
    const std::size_t bytes = renderer.frame(&from, to).size();
    renderer.frame(&to, from);
    std::string out;
    for (auto _ : state) {
        out.clear();
        renderer.appendFrame(&from, to, out);
        renderer.appendFrame(&to, from, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(2 * state.iterations());
    state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK_CAPTURE(change, checkboxToField, std::string(""), std::string("\t"))
    ->Name("renderer/focus from the first checkbox to the measure time field");
BENCHMARK_CAPTURE(change, fieldToField, std::string("\t"), std::string("\t\t"))
    ->Name("renderer/focus from field to field");
BENCHMARK_CAPTURE(change, typedCharacter, std::string("\t"), std::string("\t1"))
    ->Name("renderer/typed character");

void fullRepaint(benchmark::State& state, tui::ColorMode mode) {
    const tui::Canvas form = formAfter("");
    tui::Renderer renderer(mode);
    std::string out;
    for (auto _ : state) {
        out.clear();
        renderer.appendFrame(nullptr, form, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}

BENCHMARK_CAPTURE(fullRepaint, trueColor, tui::ColorMode::TrueColor)
    ->Name("renderer/full repaint, 24-bit colour");
BENCHMARK_CAPTURE(fullRepaint, indexed, tui::ColorMode::Indexed256)
    ->Name("renderer/full repaint, 256 colours");

}  // namespace
}  // namespace mixer::bench
