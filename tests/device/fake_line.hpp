// A scripted line with a unit behind it (or several, for a scan), for the session's exchange
// rules: each request meets the next step of the script, time passes only when the session sleeps
// or a request times out, a late answer is kept when the line keeps them, and every event goes
// into a transcript the tests compare.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "device/register_map.hpp"
#include "device/transport.hpp"

namespace mixer::device::test {

// What the unit keeps of a write.
enum class Keeps { All, Nothing, Other };

// What comes back for a request.
enum class Reply {
    Answer,   // at once
    Silence,  // nothing: the request times out
    Late,     // after `lateMs` from the request, past its timeout
    Fail,     // `status` at once
};

struct Step {
    Reply reply = Reply::Answer;
    Keeps keeps = Keeps::All;
    LineStatus status{};
    int lateMs = 0;
    bool signal = false;     // a signal arrives while this request is under way
    int refuseConnects = 0;  // after a failure: how many connects are refused then
    // Registers the unit sets: before it answers a read, after it carries out a write.
    std::vector<std::pair<int, std::uint16_t>> sets{};
};

inline const Step Answers{};
inline const Step Silent{Reply::Silence, Keeps::Nothing};
inline const Step AnswerLost{Reply::Silence, Keeps::All};
inline const Step Ignores{Reply::Answer, Keeps::Nothing};
inline const Step KeepsOther{Reply::Answer, Keeps::Other};
inline const Step ChangedMeanwhile = KeepsOther;  // for a read: another value of the unit's
inline const Step LateBy1500{Reply::Late, Keeps::All, {}, 1500};

inline Step failing(LineFault fault, int code = 0, Keeps keeps = Keeps::Nothing) {
    return {Reply::Fail, keeps, {fault, code}};
}

inline Step withSignal(Step step) {
    step.signal = true;
    return step;
}

inline Step setting(Step step, int address, std::uint16_t value) {
    step.sets.emplace_back(address, value);
    return step;
}

// The register a unit that keeps other values changes: measure time, low word, one tenth more.
inline constexpr int OtherRegister = 5;

class FakeLine : public Transport {
public:
    FakeLine(Registers unit, int timeoutMs, std::vector<Step> script)
        : unit_(unit), timeoutMs_(timeoutMs), script_(script.begin(), script.end()) {}

    // What the unit holds now.
    const Registers& unit() const { return unit_; }
    // From now on only the units made present answer, each from registers of its own, and the
    // script's steps go to their requests alone: the others are silent. The transcript names
    // the unit of each request.
    void present(int unit, Registers held) { present_[unit] = held; }
    const std::vector<std::string>& transcript() const { return transcript_; }
    const std::set<int>& unitsAddressed() const { return units_; }
    bool signalled() const { return signalled_ || (signalAtMs_ && clockMs_ >= *signalAtMs_); }
    // Steps that bring a signal also raise `signals` in the process, for glue that watches the
    // real pending set.
    void raiseOnSignalSteps(std::vector<int> signals) { raised_ = std::move(signals); }
    // A signal arrives once the clock reaches `ms`.
    void signalAt(int ms) { signalAtMs_ = ms; }
    // An event of the test's own (the hook before a write), in its place among the requests.
    void note(std::string event) { log(std::move(event)); }

    LineStatus connect() override {
        if (open_) return {};
        if (refusals_ > 0) {
            --refusals_;
            log("connect: refused");
            return {LineFault::Refused};
        }
        open_ = true;
        log("connect");
        return {};
    }

    bool isOpen() const override { return open_; }

    // A read meets a unit whose values changed meanwhile where the step keeps "other" values.
    LineStatus readRegisters(int unit, int address, std::span<std::uint16_t> into) override {
        const std::string request =
            "read " + std::to_string(address) + "-" + std::to_string(address + into.size() - 1);
        return answer(
            unit, request,
            [&](const Registers& shown, Registers& held, const Step& step) {
                if (step.keeps == Keeps::Other) ++held[OtherRegister];
                for (const auto& [at, value] : step.sets)
                    held[static_cast<std::size_t>(at)] = value;
                std::copy_n(shown.begin() + address, into.size(), into.begin());
            },
            address, static_cast<int>(into.size()));
    }

    LineStatus writeRegisters(int unit, int address,
                              std::span<const std::uint16_t> values) override {
        const std::string request =
            "write " + std::to_string(address) + "-" + std::to_string(address + values.size() - 1);
        return answer(
            unit, request,
            [&](const Registers&, Registers& held, const Step& step) {
                if (step.keeps == Keeps::Nothing) return;
                std::copy(values.begin(), values.end(), held.begin() + address);
                if (step.keeps == Keeps::Other) ++held[OtherRegister];
                for (const auto& [at, value] : step.sets)
                    held[static_cast<std::size_t>(at)] = value;
            },
            address, static_cast<int>(values.size()));
    }

    void flush() override {
        if (late_ && late_->arrivesAtMs <= clockMs_) {
            log(keepLate() ? "flush: a late answer kept" : "flush: a late answer thrown away");
        } else {
            log("flush");
        }
    }

    void close() override {
        if (!open_) return;
        open_ = false;
        // The old connection is read first; a new one holds nothing of it.
        if (late_ && late_->arrivesAtMs <= clockMs_) keepLate();
        late_.reset();
        awaited_ = 0;
        log("close");
    }

    // Late answers, as a line that keeps them does: the one late answer on the line is kept
    // when it comes while the line is read, after the wait of its request.
    void keepLateAnswers() override { keeping_ = true; }
    std::vector<LateAnswer> takeLateAnswers() override {
        std::vector<LateAnswer> taken;
        taken.swap(kept_);
        return taken;
    }
    bool awaitsLateAnswers() const override { return awaited_ > 0; }
    bool awaitLateAnswer(std::chrono::milliseconds duration) override {
        const int until = clockMs_ + static_cast<int>(duration.count());
        if (awaited_ > 0 && late_ && late_->arrivesAtMs <= until) {
            clockMs_ = std::max(clockMs_, late_->arrivesAtMs);
            keepLate();
            log("wait: a late answer kept");
            return true;
        }
        sleep(duration);
        return false;
    }

    void sleep(std::chrono::milliseconds duration) override {
        clockMs_ += static_cast<int>(duration.count());
        // Consecutive sleeps are one wait in the transcript.
        if (!transcript_.empty() && transcript_.back().rfind("wait ", 0) == 0) {
            waitedMs_ += static_cast<int>(duration.count());
            transcript_.back() = "wait " + std::to_string(waitedMs_) + " ms";
        } else {
            waitedMs_ = static_cast<int>(duration.count());
            log("wait " + std::to_string(waitedMs_) + " ms");
        }
    }

private:
    struct Late {
        int arrivesAtMs;
        Registers registers;  // as the unit held them when it answered
        int unit;
        int sentAtMs;
        int address;
        int count;
    };

    // The late answer on the line, kept when late answers are; false when it is thrown away.
    bool keepLate() {
        const Late late = *late_;
        late_.reset();
        if (!keeping_) return false;
        --awaited_;
        LateAnswer kept;
        kept.unit = late.unit;
        kept.registers.assign(late.registers.begin() + late.address,
                              late.registers.begin() + late.address + late.count);
        kept.after = std::chrono::milliseconds(late.arrivesAtMs - late.sentAtMs);
        kept_.push_back(std::move(kept));
        return true;
    }

    // Plays the next step for a request: the unit takes it (`take`, with what it shows, what it
    // holds and what it keeps), and the reply comes back, unless a late answer to an earlier
    // request is still on the line: that one is taken as the reply, or refused as another
    // unit's.
    template <class Take>
    LineStatus answer(int unit, std::string request, Take take, int address, int count) {
        units_.insert(unit);
        const bool here = present_.empty() || present_.count(unit) > 0;
        if (!present_.empty()) request = "unit " + std::to_string(unit) + " " + request;
        const Step step = here ? next() : Silent;
        if (step.signal) {
            signalled_ = true;
            for (int signal : raised_) ::raise(signal);
        }
        if (!open_) {
            log(request + ": not connected");
            return {LineFault::Dropped};
        }
        // Only a unit present has registers; a silent one is never asked for them.
        Registers& held = here && !present_.empty() ? present_[unit] : unit_;
        // A late answer that comes during this request's wait takes it.
        if (late_ && late_->arrivesAtMs <= clockMs_ + timeoutMs_) {
            const Late stale = *late_;
            if (stale.unit != unit) {
                clockMs_ = std::max(clockMs_ + 1, stale.arrivesAtMs);
                const bool kept = keepLate();
                log(request + (kept ? ": kept" : ": took") + " the late answer of unit " +
                    std::to_string(stale.unit));
                return {LineFault::OtherUnit};
            }
            late_.reset();
            take(stale.registers, held, Answers);
            log(request + ": took the late answer to the request before");
            return {};
        }
        if (!here) {
            clockMs_ += timeoutMs_;
            if (keeping_) ++awaited_;
            log(request + ": no answer");
            return {LineFault::NoAnswer};
        }
        take(held, held, step);
        switch (step.reply) {
            case Reply::Answer:
                log(request + ": answered");
                return {};
            case Reply::Fail:
                log(request + ": failed");
                if (step.status.fault == LineFault::Dropped) open_ = false;
                refusals_ = step.refuseConnects;
                return step.status;
            case Reply::Late:
                late_ = Late{clockMs_ + step.lateMs, held, unit, clockMs_, address, count};
                break;
            case Reply::Silence:
                break;
        }
        clockMs_ += timeoutMs_;
        if (keeping_) ++awaited_;
        log(request + ": no answer");
        return {LineFault::NoAnswer};
    }

    Step next() {
        if (script_.empty()) return Answers;
        Step step = script_.front();
        script_.pop_front();
        return step;
    }

    void log(std::string event) { transcript_.push_back(std::move(event)); }

    Registers unit_;
    std::map<int, Registers> present_;
    int timeoutMs_;
    std::deque<Step> script_;
    std::vector<std::string> transcript_;
    std::set<int> units_;
    std::optional<Late> late_;
    bool keeping_ = false;
    int awaited_ = 0;  // requests whose wait passed, while late answers are kept
    std::vector<LateAnswer> kept_;
    std::optional<int> signalAtMs_;
    bool signalled_ = false;
    bool open_ = false;
    int refusals_ = 0;
    std::vector<int> raised_;
    int clockMs_ = 0;
    int waitedMs_ = 0;
};

}  // namespace mixer::device::test
