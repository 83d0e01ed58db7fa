// Reading --unit lists and telling lines apart, and the rules of the commands that take many
// units: --scan, --save, --diff and --write.
#include "app/jobs_options.hpp"

#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <memory>
#include <set>

namespace mixer {
namespace {

// Unit numbers run from 1 to 247 inclusive. unitNumber enforces this range, and the messages in
// parseUnitList spell it out as text.
constexpr int LeastUnit = 1;
constexpr int MostUnit = 247;

// Only plain decimal digits pass, so an empty piece (as in "1,,2") and a sign (as in "-4") both
// give nullopt before from_chars runs. from_chars then rejects a value too large for int, and the
// range check drops 0 and anything above 247. For example, "007" reads as 7 and "248" fails.
std::optional<int> unitNumber(std::string_view text) {
    int value = 0;
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    if (value < LeastUnit || value > MostUnit) return std::nullopt;
    return value;
}

// The path a serial port resolves to, or the path as given when it does not resolve.
std::string resolved(const std::string& path) {
    // realpath allocates the name it returns, so the result is held with free as its deleter. When
    // the path does not resolve (a port that does not exist), the text as typed is compared
    // instead.
    std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
    return real ? std::string(real.get()) : path;
}

// Gives the option's spelling for usage messages. None gives an empty string.
const char* commandName(FileCommand::Kind kind) {
    switch (kind) {
        case FileCommand::Kind::Save:
            return "--save";
        case FileCommand::Kind::Diff:
            return "--diff";
        case FileCommand::Kind::Load:
            return "--load";
        case FileCommand::Kind::Write:
            return "--write";
        case FileCommand::Kind::Edit:
            return "--edit";
        case FileCommand::Kind::None:
            break;
    }
    return "";
}

}  // namespace

// Each comma-separated item is either one number or "A-B", split at its first dash. The set sorts
// the units and drops repeats, so "7,1-3,2" gives 1, 2, 3, 7. Success always holds at least one
// unit, because every item must parse.
std::optional<std::vector<int>> parseUnitList(std::string_view text, std::string& problem) {
    std::set<int> units;
    for (std::size_t start = 0; start <= text.size();) {
        // When no comma is left, find gives npos and min clamps it to the end. The item is then
        // the rest of the text, and start moves one past the end, which ends the loop. Because the
        // loop runs while start <= size, a trailing comma as in "1," yields an empty last item,
        // and that item fails.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view item = text.substr(start, comma - start);
        const std::size_t dash = item.find('-');
        // With no dash, substr(0, npos) is the whole item and last repeats first. "3-" fails on
        // its empty second part. "1-2-3" fails because "2-3" is not all digits.
        const auto first = unitNumber(item.substr(0, dash));
        const auto last =
            dash == std::string_view::npos ? first : unitNumber(item.substr(dash + 1));
        if (!first || !last) {
            // The wording depends on the whole text: "x" or "0" gets the single-number message,
            // while "1,x" gets the list message.
            problem = text.find_first_of(",-") == std::string_view::npos
                          ? "expected a number from 1 to 247"
                          : "expected unit numbers from 1 to 247 and ranges, as 1-4,7";
            return std::nullopt;
        }
        // A backwards range such as "5-2" is refused, not swapped.
        if (*last < *first) {
            problem = "the range " + std::string(item) + " ends below its start";
            return std::nullopt;
        }
        for (int unit = *first; unit <= *last; ++unit) units.insert(unit);
        start = comma + 1;
    }
    return std::vector<int>(units.begin(), units.end());
}

// Two serial lines match by resolved path, so a symlink and the port it names count as one line.
// Two TCP endpoints match by their own ==. A serial endpoint and a TCP endpoint never match.
bool sameEndpoint(const device::LinkOptions& a, const device::LinkOptions& b) {
    const auto* lineA = std::get_if<device::SerialLine>(&a.endpoint);
    const auto* lineB = std::get_if<device::SerialLine>(&b.endpoint);
    if (lineA && lineB) return resolved(lineA->path) == resolved(lineB->path);
    const auto* serverA = std::get_if<device::TcpServer>(&a.endpoint);
    const auto* serverB = std::get_if<device::TcpServer>(&b.endpoint);
    return serverA && serverB && *serverA == *serverB;
}

// The checks run in order. First, --scan with any file command. Then, for anything other than
// --scan, --save, --diff or --write: a unit list, more than one device, or --jobs. Last, --save -
// when it would cover more than one unit in all.
std::string manyUnitsConflict(const ManyUnitsChoice& choice) {
    using Kind = FileCommand::Kind;
    const Kind kind = choice.file.kind;
    const bool takesMany =
        choice.scan || kind == Kind::Save || kind == Kind::Diff || kind == Kind::Write;
    static const std::string Those = "--scan, --save, --diff and --write";
    if (choice.scan && kind != Kind::None)
        return std::string("--scan and ") + commandName(kind) + " cannot be used together";
    if (!takesMany) {
        if (choice.units > 1) return "--unit names one unit here; a list is for " + Those;
        if (choice.devices > 1) return "--device is given more than once; several are for " + Those;
        if (choice.jobsGiven) return "--jobs is for " + Those;
    }
    // units * devices is the number of jobs. Two units on one device make 2 and are refused for
    // "-", while --save with a folder takes them.
    if (kind == Kind::Save && choice.file.path == "-" && choice.units * choice.devices > 1)
        return "--save - takes one unit; for several, --save names a folder";
    return "";
}

}  // namespace mixer
