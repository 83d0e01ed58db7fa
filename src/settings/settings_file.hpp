// Settings files: the record as text, one line per field in the form's words and order, under a
// first comment saying which program wrote it, from where and when; and the strict reader.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "settings/fields.hpp"
#include "settings/settings.hpp"

namespace mixer {

// The map a unit's registers follow, as the first comment of a file read from it names it.
// Wider than the registers so that a number no unit could hold still names a foreign map.
struct MapIdentity {
    std::uint32_t identifier = 0;
    std::uint32_t version = 0;
    bool operator==(const MapIdentity&) const = default;
};

// The source of a record read from a unit, for the first comment:
// "unit 1 on tcp:10.0.0.5:502 (map 0x4D58 version 1)".
std::string unitSource(int unit, std::string_view link, MapIdentity map);
// The source of a record made with no device.
inline constexpr std::string_view FactoryDefaultsSource = "factory defaults";

// What the first comment says.
struct FileHeader {
    std::string_view version;  // the program's, as "0.3.0"
    std::string_view source;   // unitSource(...) or FactoryDefaultsSource
    std::chrono::sys_seconds readAt;
    // What happened at that time: "read" from the source, or "kept" for a record meant for a
    // unit, "saved" for a file edited with no device.
    std::string_view event = "read";
};

// The map in the words of a source: " (map 0x4D58 version 1)".
std::string mapText(MapIdentity map);

// "# mixer-settings 0.3.0: factory defaults, read 2026-12-17T09:30:00Z" (the time in UTC).
std::string headerLine(const FileHeader& header);

// A comment or blank line of a file as it was read, and where it stood among the field lines.
struct FileComment {
    std::string text;  // the whole line, without its line end
    int line = 0;      // counted from 1
    // The index in settingsFields() of the field whose line came next in the file, or FieldCount
    // when no field line followed: rewritten in the form's order, the comment stays with it.
    std::size_t beforeField = 0;
    bool operator==(const FileComment&) const = default;
};

struct SettingsFile {
    Settings settings;  // six entries a list, autoClosing 0 or 1, no bit above the last hopper
    // The program's own first comment: the first line in the header's shape before any field
    // line, or empty when there is none. It is not among `comments`.
    std::string header;
    std::optional<MapIdentity> map;  // when the header names one
    std::vector<FileComment> comments;
    bool operator==(const SettingsFile&) const = default;
};

// The source of a record read from a file and saved to it again with no device, for its first
// comment: where the values came from, as the header it was read with says and kept through
// every edit, then "edited with no device" ("unit 1 on tcp:10.0.0.5:502 (map 0x4D58 version 1),
// read 2026-12-17T09:30:00Z, edited with no device"). The map the file named stays named.
std::string editedSource(const SettingsFile& file);

// The file for `settings`: the header line, then the 33 field lines, each followed by "\n", with
// `comments` (lines as the reader gives them: blank or starting with "#") put back before the
// field they stood before, in the order given, and the rest at the end. A value outside the
// controller's range is refused with the message of checkControllerRange, so that every file
// written reads back to the same registers. The fields of `typed` are written as typed (see
// fieldLines): such a file is refused by the reader until the text is mended.
Result<std::string> writeSettingsFile(const Settings& settings, const FileHeader& header,
                                      const std::vector<FileComment>& comments = {},
                                      const std::vector<TypedText>& typed = {});

// Reads a whole file strictly: every field exactly once, names exactly as the form writes them,
// values as the form shows them ("-12.5", "3", never "4.36", "1e1" or "5,5") within the
// controller's range, flags "yes" or "no". Blanks around names and values, a UTF-8 byte-order
// mark, CRLF line ends and a last line without one are accepted; lines whose first non-blank
// character is "#", and blank lines, are comments. On failure the message holds every problem,
// one a line ("FILE:N: what is wrong", then "FILE: NAME is missing" for each missing field in the
// form's order), separated by "\n"; a value near the form's shape says how it differs ("has a
// plus sign; write 4.5", "is not a number; use a point for decimals"). A file that is no such
// text at all (empty, comments only, UTF-16, binary, CR line ends) is one line, "FILE: the file
// is empty" and the like. `fileName` is the file as the user named it.
Result<SettingsFile> readSettingsFile(std::string_view bytes, std::string_view fileName);

}  // namespace mixer
