// The settings file writer and its strict reader: values as exact counts of tenths both ways,
// every problem of a file named with its line.
#include "settings/settings_file.hpp"

#include <algorithm>
#include <cstdio>

#include "base/utc_time.hpp"
#include "settings/fields.hpp"
#include "settings/file_bytes.hpp"

namespace mixer {

namespace {

constexpr std::string_view HeaderStart = "# mixer-settings ";
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view EditedWithNoDevice = "edited with no device";
constexpr std::string_view NotUtf8 = "the file is not UTF-8 text: ";

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// A value written as the form shows it, read exactly: an optional minus, digits, and optionally a
// point and one digit; nullopt for any other text. The magnitude stops growing far beyond the
// controller's range, so that a long run of digits cannot overflow.
struct TenthsText {
    bool negative = false;
    std::uint64_t magnitude = 0;
};
std::optional<TenthsText> readTenthsText(std::string_view text) {
    constexpr std::uint64_t Ceiling = std::uint64_t{1} << 40;
    TenthsText result;
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') {
        result.negative = true;
        ++i;
    }
    const std::size_t firstDigit = i;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        if (result.magnitude < Ceiling)
            result.magnitude = result.magnitude * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    if (i == firstDigit) return std::nullopt;
    result.magnitude *= 10;
    if (i == text.size()) return result;
    if (text[i] != '.' || i + 2 != text.size() || !isDigit(text[i + 1])) return std::nullopt;
    result.magnitude += static_cast<std::uint64_t>(text[i + 1] - '0');
    return result;
}

std::optional<std::int64_t> inControllerRange(TenthsText value) {
    if (value.negative) {
        if (value.magnitude > static_cast<std::uint64_t>(-LeastTenths)) return std::nullopt;
        return -static_cast<std::int64_t>(value.magnitude);
    }
    if (value.magnitude > static_cast<std::uint64_t>(GreatestTenths)) return std::nullopt;
    return static_cast<std::int64_t>(value.magnitude);
}

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isDigit);
}

// A value with the look of a number but not the form's shape for one: a sign, digits, and a
// point with digits after it.
struct DecimalShape {
    char sign = 0;  // '+', '-', or 0 for none
    std::string_view whole;
    std::string_view fraction;  // empty with no point
};
std::optional<DecimalShape> decimalShape(std::string_view text) {
    DecimalShape shape;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        shape.sign = text.front();
        text.remove_prefix(1);
    }
    const std::size_t point = text.find('.');
    shape.whole = text.substr(0, point);
    if (point != std::string_view::npos) shape.fraction = text.substr(point + 1);
    if (!allDigits(shape.whole) || (point != std::string_view::npos && !allDigits(shape.fraction)))
        return std::nullopt;
    return shape;
}

// Why a value not in the form's shape is refused, and what to write where the reader can tell:
// the form's text for it when it names the same count of tenths ("+4.5", "4.50": write 4.5).
std::string valueShapeProblem(std::string_view value) {
    const std::string text = quotedText(value);
    if (std::count(value.begin(), value.end(), ',') == 1) {
        std::string pointed(value);
        pointed[pointed.find(',')] = '.';
        if (decimalShape(pointed)) return text + " is not a number; use a point for decimals";
    }
    const std::optional<DecimalShape> shape = decimalShape(value);
    if (!shape) return text + " is not a number";
    // A shape the strict reading refused has a plus sign or more than one decimal.
    const bool plus = shape->sign == '+';
    const bool decimals = shape->fraction.size() > 1;
    std::string problem = text + " has ";
    if (plus) problem += "a plus sign";
    if (plus && decimals) problem += " and ";
    if (decimals) problem += "more than one decimal";
    // The value cut to its first decimal, in the form's shape.
    const std::string cut =
        (shape->sign == '-' ? "-" : "") + std::string(shape->whole) +
        (shape->fraction.empty() ? "" : "." + std::string(shape->fraction, 0, 1));
    if (!inControllerRange(*readTenthsText(cut)))
        return problem + ", and does not fit the controller's range (" + controllerRangeText() +
               ")";
    if (shape->fraction.find_first_not_of('0', 1) != std::string_view::npos)
        return problem + "; the unit keeps tenths";
    return problem + "; write " + cut;
}

// The digits at the front of `text` in `base` (at most `most` of them), or nullopt when none.
std::optional<std::uint32_t> leadingNumber(std::string_view& text, int base, std::size_t most) {
    std::uint32_t value = 0;
    std::size_t count = 0;
    for (; count < text.size() && count < most; ++count) {
        const char c = text[count];
        int digit = -1;
        if (isDigit(c)) digit = c - '0';
        if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (digit < 0) break;
        value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
    }
    if (count == 0) return std::nullopt;
    text.remove_prefix(count);
    return value;
}

// The map a header names as " (map 0x4D58 version 1)", the first such mention.
std::optional<MapIdentity> mapNamedIn(std::string_view header) {
    constexpr std::string_view Start = " (map 0x";
    constexpr std::string_view Middle = " version ";
    for (std::size_t at = header.find(Start); at != std::string_view::npos;
         at = header.find(Start, at + 1)) {
        std::string_view rest = header.substr(at + Start.size());
        const std::optional<std::uint32_t> identifier = leadingNumber(rest, 16, 8);
        if (!identifier || !startsWith(rest, Middle)) continue;
        rest.remove_prefix(Middle.size());
        const std::optional<std::uint32_t> version = leadingNumber(rest, 10, 9);
        if (version && startsWith(rest, ")")) return MapIdentity{*identifier, *version};
    }
    return std::nullopt;
}

// "# mixer-settings VERSION: ...": the program's name, a version without blanks or colons, ": ".
bool isHeader(std::string_view line) {
    if (!startsWith(line, HeaderStart)) return false;
    const std::string_view rest = line.substr(HeaderStart.size());
    const std::size_t colon = rest.find(": ");
    if (colon == 0 || colon == std::string_view::npos) return false;
    for (char c : rest.substr(0, colon)) {
        if (isBlank(c) || c == ':') return false;
    }
    return true;
}

// A problem of the whole file, the one line of the failure.
Error fileProblem(std::string_view fileName, std::string_view problem) {
    return Error::fault(std::string(fileName) + ": " + std::string(problem));
}

// Why `bytes`, of the encoding `kind`, cannot be read as lines of text at all, or empty when they
// can.
std::string notReadableAsLines(std::string_view bytes, FileBytes kind) {
    switch (kind) {
        case FileBytes::Utf16:
            return std::string(NotUtf8) + "it looks like UTF-16; save it as UTF-8";
        case FileBytes::Utf32:
            return std::string(NotUtf8) + "it looks like UTF-32; save it as UTF-8";
        case FileBytes::Binary:
            return std::string(NotUtf8) + "it looks like binary data";
        case FileBytes::Utf8:
        case FileBytes::Unknown:  // a comment in another encoding is still a comment
            break;
    }
    if (std::all_of(bytes.begin(), bytes.end(),
                    [](char c) { return isBlank(c) || c == '\n' || c == '\r'; }))
        return "the file is empty";
    if (bytes.find('\n') == std::string_view::npos && bytes.find('\r') != std::string_view::npos)
        return "the file's lines end in CR alone; save it with LF line ends";
    return {};
}

// The reading of one file: what has been found so far and every problem met.
class Reader {
public:
    explicit Reader(std::string_view fileName) : fileName_(fileName), seen_(FieldCount, false) {}

    void line(int number, std::string_view text) {
        const std::string_view content = trimmed(text);
        if (content.empty() || content.front() == '#') {
            comment(number, text);
            return;
        }
        ++fieldLines_;
        const std::size_t colon = content.find(':');
        if (colon == std::string_view::npos) {
            problem(number,
                    quotedText(content) + " is not a field line: a name, a colon and a value");
            return;
        }
        const std::string_view name = trimmed(content.substr(0, colon));
        const std::string_view value = trimmed(content.substr(colon + 1));
        const std::size_t index = fieldIndex(name);
        if (index == FieldCount) {
            problem(number, "no field is called " + quotedText(name));
            return;
        }
        // A comment waiting for its field stays with the first line that names it.
        placeWaitingComments(index);
        if (seen_[index]) {
            problem(number, std::string(name) + " is given twice");
            return;
        }
        seen_[index] = true;
        field(number, settingsFields()[index], value);
    }

    // `utf8`: the file's bytes are UTF-8 text.
    Result<SettingsFile> finish(bool utf8) {
        placeWaitingComments(FieldCount);
        // A file of comments alone, or of bytes that are no text and name no field, is some
        // other file: one line says so, not a line for each field it lacks.
        if (fieldLines_ == 0)
            return fileProblem(fileName_,
                               "the file holds comments and blank lines only, no field lines");
        if (!utf8 && std::none_of(seen_.begin(), seen_.end(), [](bool seen) { return seen; }))
            return fileProblem(fileName_, std::string(NotUtf8) + "it looks like binary data");
        for (std::size_t i = 0; i < FieldCount; ++i) {
            if (!seen_[i])
                addProblem(std::string(fileName_) + ": " + settingsFields()[i].name +
                           " is missing");
        }
        if (!problems_.empty()) return Error::fault(std::move(problems_));
        return std::move(file_);
    }

private:
    static std::size_t fieldIndex(std::string_view name) {
        const std::vector<Field>& fields = settingsFields();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].name == name) return i;
        }
        return FieldCount;
    }

    void comment(int number, std::string_view text) {
        if (file_.header.empty() && fieldLines_ == 0 && isHeader(text)) {
            file_.header = std::string(text);
            file_.map = mapNamedIn(text);
            return;
        }
        file_.comments.push_back({std::string(text), number, FieldCount});
        ++waiting_;
    }

    void placeWaitingComments(std::size_t index) {
        for (std::size_t i = file_.comments.size() - waiting_; i < file_.comments.size(); ++i)
            file_.comments[i].beforeField = index;
        waiting_ = 0;
    }

    void field(int number, const Field& field, std::string_view value) {
        if (field.kind() == FieldKind::Flag) {
            if (value != "yes" && value != "no") {
                problem(number, field.name + ": " + quotedText(value) + " is not yes or no");
                return;
            }
            field.setChecked(file_.settings, value == "yes");
            return;
        }
        const std::optional<TenthsText> text = readTenthsText(value);
        if (!text) {
            problem(number, field.name + ": " + valueShapeProblem(value));
            return;
        }
        const std::optional<std::int64_t> tenths = inControllerRange(*text);
        if (!tenths) {
            problem(number, outOfRangeMessage(field.name, value));
            return;
        }
        field.setTenths(file_.settings, *tenths);
    }

    void problem(int number, const std::string& message) {
        addProblem(std::string(fileName_) + ":" + std::to_string(number) + ": " + message);
    }

    void addProblem(const std::string& line) {
        if (!problems_.empty()) problems_ += '\n';
        problems_ += line;
    }

    std::string_view fileName_;
    std::vector<bool> seen_;
    SettingsFile file_;
    int fieldLines_ = 0;
    std::size_t waiting_ = 0;  // comments at the end of file_.comments not yet before a field
    std::string problems_;
};

}  // namespace

std::string mapText(MapIdentity map) {
    char text[48];
    std::snprintf(text, sizeof text, " (map 0x%04X version %u)",
                  static_cast<unsigned>(map.identifier), static_cast<unsigned>(map.version));
    return text;
}

std::string unitSource(int unit, std::string_view link, MapIdentity map) {
    return "unit " + std::to_string(unit) + " on " + std::string(link) + mapText(map);
}

std::string editedSource(const SettingsFile& file) {
    // The header's source and time, without the words of an earlier edit: all that stood before
    // them, or nothing when they open the source.
    std::string_view origin;
    if (isHeader(file.header)) {
        origin = std::string_view(file.header).substr(HeaderStart.size());
        origin.remove_prefix(origin.find(": ") + 2);
        if (startsWith(origin, EditedWithNoDevice)) origin = {};
        origin = origin.substr(0, origin.find(", " + std::string(EditedWithNoDevice)));
    }
    std::string source = origin.empty() ? std::string() : std::string(origin) + ", ";
    source += EditedWithNoDevice;
    if (file.map && mapNamedIn(origin) != file.map) source += mapText(*file.map);
    return source;
}

std::string headerLine(const FileHeader& header) {
    return std::string(HeaderStart) + std::string(header.version) + ": " +
           std::string(header.source) + ", " + std::string(header.event) + " " +
           utcText(header.readAt);
}

Result<std::string> writeSettingsFile(const Settings& settings, const FileHeader& header,
                                      const std::vector<FileComment>& comments,
                                      const std::vector<TypedText>& typed) {
    if (Error range = checkControllerRange(settings); !range.empty()) return range;
    std::string text = headerLine(header) + "\n";
    const auto commentsBefore = [&](std::size_t index) {
        for (const FileComment& comment : comments) {
            if (std::min(comment.beforeField, FieldCount) == index) text += comment.text + "\n";
        }
    };
    const std::vector<std::string> lines = fieldLines(settings, typed);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        commentsBefore(i);
        text += lines[i] + "\n";
    }
    commentsBefore(FieldCount);
    return text;
}

Result<SettingsFile> readSettingsFile(std::string_view bytes, std::string_view fileName) {
    if (startsWith(bytes, ByteOrderMark)) bytes.remove_prefix(ByteOrderMark.size());
    const FileBytes kind = fileBytes(bytes);
    if (const std::string problem = notReadableAsLines(bytes, kind); !problem.empty())
        return fileProblem(fileName, problem);
    Reader reader(fileName);
    int number = 0;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        std::string_view text = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        reader.line(++number, text);
    }
    return reader.finish(kind == FileBytes::Utf8);
}

}  // namespace mixer
