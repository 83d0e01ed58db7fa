// Fuzz target for the settings file reader: any bytes give a whole record or problems that each
// name a line (or a missing field) or one that names the whole file, in plain ASCII; a record read
// writes out and reads back to the same record, map and comments, and writing it again gives the
// same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "settings/fields.hpp"
#include "settings/settings_file.hpp"

namespace {

using namespace mixer;

// Longer files only repeat what short ones already exercise, at a higher cost per run.
constexpr std::size_t MaxInput = 16384;

void require(bool condition) {
    if (!condition) std::abort();
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::size_t lineCount(std::string_view bytes) {
    return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
}

// Each problem: "f:N: ..." with N a line of the input, lines in order, then "f: NAME is missing"
// in the form's order; or one line about the whole file, "f: the file ..."; every byte
// printable ASCII.
void checkProblems(const std::string& message, std::string_view bytes) {
    require(!message.empty());
    for (const char c : message) require(c == '\n' || (c >= 0x20 && c <= 0x7E));
    if (startsWith(message, "f: the file")) {
        require(message.find('\n') == std::string::npos);
        return;
    }
    std::size_t lastLine = 0;
    std::size_t nextField = 0;
    std::size_t start = 0;
    while (start <= message.size()) {
        const std::size_t end = std::min(message.find('\n', start), message.size());
        const std::string_view line(message.data() + start, end - start);
        start = end + 1;
        if (startsWith(line, "f: ")) {
            const std::vector<Field>& fields = settingsFields();
            while (nextField < fields.size() &&
                   line != "f: " + fields[nextField].name + " is missing") {
                ++nextField;
            }
            require(nextField < fields.size());
            ++nextField;
            continue;
        }
        require(nextField == 0 && startsWith(line, "f:"));
        std::size_t number = 0;
        std::size_t at = 2;
        for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at)
            number = number * 10 + static_cast<std::size_t>(line[at] - '0');
        require(at > 2 && line.substr(at, 2) == ": ");
        require(number >= lastLine && number >= 1 && number <= lineCount(bytes));
        lastLine = number;
    }
}

void checkWhole(const Settings& settings) {
    for (const auto* list : {&settings.stage2Threshold, &settings.stage2Impulse,
                             &settings.stage3Threshold, &settings.stage3Impulse}) {
        require(list->size() == static_cast<std::size_t>(HopperCount));
    }
    require(settings.autoClosing == 0 || settings.autoClosing == 1);
    require(settings.disabledHoppers >= 0 && settings.disabledHoppers < (1 << HopperCount));
    require(checkControllerRange(settings).empty());
}

std::vector<FileComment> placesOnly(std::vector<FileComment> comments) {
    std::stable_sort(comments.begin(), comments.end(),
                     [](const auto& a, const auto& b) { return a.beforeField < b.beforeField; });
    for (FileComment& comment : comments) comment.line = 0;
    return comments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > MaxInput) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Result<SettingsFile> read = readSettingsFile(bytes, "f");
    if (!read.ok()) {
        checkProblems(read.error().message(), bytes);
        return 0;
    }
    const SettingsFile& file = read.value();
    checkWhole(file.settings);
    require(!file.map || !file.header.empty());
    for (const FileComment& comment : file.comments) require(comment.beforeField <= FieldCount);

    // Written again under a header that names the same map, the file reads back the same.
    const std::string source = file.map ? unitSource(1, "tcp:127.0.0.1:502", *file.map)
                                        : std::string(FactoryDefaultsSource);
    const FileHeader header{"0.0.0", source, std::chrono::sys_seconds{}};
    const Result<std::string> text = writeSettingsFile(file.settings, header, file.comments);
    require(text.ok());
    const Result<SettingsFile> again = readSettingsFile(text.value(), "f");
    require(again.ok());
    require(again.value().settings == file.settings);
    require(again.value().map == file.map);
    require(again.value().header == headerLine(header));
    require(placesOnly(again.value().comments) == placesOnly(file.comments));
    const Result<std::string> twice =
        writeSettingsFile(again.value().settings, header, again.value().comments);
    require(twice.ok() && twice.value() == text.value());
    return 0;
}
