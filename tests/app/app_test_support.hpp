// What the app tests share: a terminal lent to every screen run, a settings link of the test's
// own, typed clicks and repeats, and what a run wrote to stderr.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <deque>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/screens/run_sequence.hpp"
#include "base/error.hpp"
#include "settings/settings.hpp"
#include "tui/testing/memory_terminal.hpp"

namespace mixer {

// gtest prints errors in failure messages with this.
inline void PrintTo(const Error& error, std::ostream* out) {
    *out << (error.empty() ? std::string("no error") : "fault \"" + error.message() + "\"");
}

}  // namespace mixer

namespace mixer::test {

// A factory that hands each screen run `terminal`, which the test keeps to inspect afterwards;
// counts the runs in `runs` when given.
inline tui::TerminalFactory lend(tui::Terminal& terminal, int* runs = nullptr) {
    return [&terminal, runs] {
        if (runs) ++*runs;
        return tui::borrowTerminal(terminal);
    };
}

// A link that records its writes and answers as the test sets it up; `held` lists the signals
// it reports held after each exchange in turn (none after the list), `formLeft` what it was
// told the form held when a signal stopped it and `formLeftTyped` the fields it was given as
// typed, `quits` the same of a form closed by Quit.
struct FakeLink {
    Result<Settings> readAnswer = factoryDefaults();
    Error writeAnswer;
    std::deque<int> held;
    std::vector<std::pair<std::string, Settings>> writes;
    std::vector<Settings> formLeft;
    std::vector<std::vector<TypedText>> formLeftTyped;
    std::vector<std::pair<Settings, std::vector<TypedText>>> quits;

    SettingsSource link() {
        return {[this] { return readAnswer; },
                [this](const Settings& s) {
                    writes.emplace_back("applied", s);
                    return writeAnswer;
                },
                [this](const Settings& s) {
                    writes.emplace_back("defaults", s);
                    return writeAnswer;
                },
                [this] {
                    if (held.empty()) return 0;
                    const int signal = held.front();
                    held.pop_front();
                    return signal;
                },
                [this](const Settings& s, const std::vector<TypedText>& typed) {
                    formLeft.push_back(s);
                    formLeftTyped.push_back(typed);
                },
                nullptr,
                [this](const Settings& s, const std::vector<TypedText>& typed) {
                    quits.emplace_back(s, typed);
                }};
    }
};

// Press and release of a mouse button (0 left, 1 middle, 2 right) on cell (x, y), as SGR mouse
// reports send them: counting from 1.
inline std::string click(int x, int y, int button = 0) {
    std::string at =
        std::to_string(button) + ";" + std::to_string(x + 1) + ";" + std::to_string(y + 1);
    return "\x1b[<" + at + "M" + "\x1b[<" + at + "m";
}

// `s` written `n` times over.
inline std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Holds what is written to file descriptor 2 while it lives: the panic path writes there.
class StderrCapture {
public:
    StderrCapture() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
        std::fflush(stderr);
        ::dup2(::fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture() {
        restore();
        std::fclose(file_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Ends the capture and returns what was written.
    std::string text() {
        restore();
        std::string out;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;) out += static_cast<char>(c);
        return out;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::FILE* file_;
    int saved_;
};

}  // namespace mixer::test
