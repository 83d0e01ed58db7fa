// A history record to its JSON line and back (through the JSON library, never by hand), its
// printed lines, and who wrote it.
#include "store/history_record.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/utc_time.hpp"

namespace mixer::store {

namespace {

// Writing keeps the keys in the documented order, so that a line reads as the record does.
using OrderedJson = nlohmann::ordered_json;
using Json = nlohmann::json;

struct OutcomeName {
    WriteOutcome outcome;
    std::string_view key;
    std::string_view words;
};
constexpr std::array<OutcomeName, 6> OutcomeNames{{
    {WriteOutcome::Written, "written", "written and read back"},
    {WriteOutcome::Unchanged, "unchanged", "nothing changed"},
    {WriteOutcome::NotWritten, "not written", "not written"},
    {WriteOutcome::NotVerified, "not verified", "not verified"},
    {WriteOutcome::NotReadBack, "not read back", "not read back"},
    {WriteOutcome::Uncertain, "uncertain", "may or may not have been written"},
}};

// Linear search over the six rows; a value matching none of them falls back to the first row, so
// its key reads "written".
const OutcomeName& nameOf(WriteOutcome outcome) {
    for (const OutcomeName& name : OutcomeNames)
        if (name.outcome == outcome) return name;
    return OutcomeNames.front();
}

// An empty optional becomes JSON null rather than a missing key, because parseRecordLine insists
// that every key be present and takes null as the empty value.
template <class T>
OrderedJson orNull(const std::optional<T>& value) {
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// Reads the keys of one JSON object, remembering the first that is missing or of the wrong kind;
// once one has failed, the rest give defaults and the record is refused as a whole.
class Reader {
public:
    // Holds a reference only: the parsed object must outlive the Reader.
    explicit Reader(const Json& object) : object_(object) {}

    // After a recorded fault, this returns an empty text so that reading can go on to the end and
    // fail as a whole.
    std::string text(const char* key) { return take(key, false).value_or(""); }
    std::optional<std::string> textOrNull(const char* key) { return take(key, true); }

    // `least` and `most` are both inclusive. A missing key records a fault through find. A null
    // accepted by `nullable` gives no value and records no fault.
    std::optional<std::int64_t> integer(const char* key, std::int64_t least, std::int64_t most,
                                        bool nullable) {
        const Json* value = find(key);
        if (value == nullptr) return std::nullopt;
        if (nullable && value->is_null()) return std::nullopt;
        if (!value->is_number_integer())
            return refuse(key, nullable ? "a whole number or null" : "a whole number");
        // The parser keeps numbers from 0 up as unsigned, so that the largest ones fit.
        const bool inRange =
            value->is_number_unsigned()
                ? value->get<std::uint64_t>() <= std::uint64_t(most) &&
                      value->get<std::int64_t>() >= least
                : value->get<std::int64_t>() >= least && value->get<std::int64_t>() <= most;
        // For example, a "uid" of -1 fails `least` 0, and 4294967296 is unsigned but above
        // UINT32_MAX, so both are refused as "a number in range".
        if (!inRange) return refuse(key, "a number in range");
        return value->get<std::int64_t>();
    }

    // A key that is missing or not a list gives nullptr with the fault recorded, so the caller's
    // loop simply does not run.
    const Json* array(const char* key) {
        const Json* value = find(key);
        if (value != nullptr && !value->is_array()) {
            refuse(key, "a list");
            return nullptr;
        }
        return value;
    }

    bool failed() const { return !fault_.empty(); }
    const std::string& fault() const { return fault_; }
    // Only the first fault is kept. Because parseRecordLine reads the keys in the order the line
    // writes them, the message names the earliest bad key in that order.
    void fail(std::string fault) {
        if (fault_.empty()) fault_ = std::move(fault);
    }

private:
    // Once a fault is recorded, no further key is looked up, so each later read returns its
    // default without adding a fault.
    const Json* find(const char* key) {
        if (failed()) return nullptr;
        const auto found = object_.find(key);
        if (found == object_.end()) {
            fail(std::string("it has no \"") + key + "\"");
            return nullptr;
        }
        return &*found;
    }

    std::optional<std::string> take(const char* key, bool nullable) {
        const Json* value = find(key);
        if (value == nullptr || (nullable && value->is_null())) return std::nullopt;
        if (value->is_string()) return value->get<std::string>();
        return refuse(key, nullable ? "a text or null" : "a text");
    }

    // Returns nullopt so that the callers can return it directly as their empty result.
    std::nullopt_t refuse(const char* key, const char* kind) {
        fail(std::string("its \"") + key + "\" is not " + kind);
        return std::nullopt;
    }

    const Json& object_;
    std::string fault_;
};

// Each item gets its own Reader. Its fault is passed up to the record's Reader with a prefix, and
// since fail keeps only the first, a later bad item does not replace an earlier one.
FieldChange readChange(const Json& item, Reader& record) {
    if (!item.is_object()) {
        record.fail("one of its \"changes\" is not an object");
        return {};
    }
    Reader reader(item);
    FieldChange change{reader.text("field"), reader.textOrNull("before"), reader.text("asked"),
                       reader.textOrNull("after")};
    if (reader.failed()) record.fail("one of its \"changes\": " + reader.fault());
    return change;
}

// The line takes one of two forms. With a read-back: "  Measure time, s: 3.5 -> 4.5", or with "?"
// for a missing before, and " (asked 4.5)" added when the read-back differs. Without one: "
// Measure time, s: 3.5, asked 4.5", or just "asked 4.5" when nothing was read.
std::string changeLine(const FieldChange& change) {
    std::string line = "  " + change.field + ": ";
    if (change.after) {
        line += change.before.value_or("?") + " -> " + *change.after;
        if (*change.after != change.asked) line += " (asked " + change.asked + ")";
    } else {
        if (change.before) line += *change.before + ", ";
        line += "asked " + change.asked;
    }
    return line;
}

std::string passwordName(uid_t uid) {
    // sysconf gives -1 when the system sets no limit, hence the 16384 fallback. A buffer that
    // proves too small makes getpwuid_r fail, and the number is used instead.
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(static_cast<std::size_t>(size > 0 ? size : 16384), '\0');
    struct passwd entry;
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_name == nullptr || found->pw_name[0] == '\0') {
        return std::to_string(uid);
    }
    return found->pw_name;
}

}  // namespace

std::string_view outcomeKey(WriteOutcome outcome) {
    return nameOf(outcome).key;
}

// Only an exact match counts. An unknown word gives no outcome, which parseRecordLine refuses with
// the word quoted.
std::optional<WriteOutcome> outcomeFromKey(std::string_view key) {
    for (const OutcomeName& name : OutcomeNames)
        if (name.key == key) return name.outcome;
    return std::nullopt;
}

std::string_view outcomeWords(WriteOutcome outcome) {
    return nameOf(outcome).words;
}

std::string recordLine(const HistoryRecord& record) {
    OrderedJson changes = OrderedJson::array();
    for (const FieldChange& change : record.changes) {
        changes.push_back({{"field", change.field},
                           {"before", orNull(change.before)},
                           {"asked", change.asked},
                           {"after", orNull(change.after)}});
    }
    // The order of this list is the order of the keys on the line, because ordered_json keeps keys
    // in insertion order. `prev` is last.
    const OrderedJson line = {
        {"time", utcText(record.time)},
        {"user", record.user},
        {"sudoUser", orNull(record.sudoUser)},
        {"uid", record.uid},
        {"host", record.host},
        {"version", record.version},
        {"link", record.link},
        {"line", orNull(record.line)},
        {"unit", record.unit},
        {"map", orNull(record.map)},
        {"mapVersion", orNull(record.mapVersion)},
        {"outcome", outcomeKey(record.outcome)},
        {"fault", orNull(record.fault)},
        {"changes", std::move(changes)},
        {"backup", orNull(record.backup)},
        {"unsent", orNull(record.unsent)},
        {"reason", orNull(record.reason)},
        {"prev", record.prev},
    };
    return line.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

Result<HistoryRecord> parseRecordLine(std::string_view line) {
    // With exceptions off, bad JSON yields a discarded value rather than throwing, which is tested
    // next.
    const Json object = Json::parse(line, nullptr, false);
    if (object.is_discarded()) return Error::fault("it is no whole JSON text");
    if (!object.is_object()) return Error::fault("it is no JSON object");
    Reader reader(object);
    HistoryRecord record;
    // The time and the outcome are kept as text and checked only after every key has been read. A
    // missing key is therefore reported before a badly formed time or an unknown outcome.
    const std::string time = reader.text("time");
    record.user = reader.text("user");
    record.sudoUser = reader.textOrNull("sudoUser");
    // The uid must lie in 0..UINT32_MAX. The 0 given after a fault is never used, because the
    // fault refuses the record.
    record.uid = reader.integer("uid", 0, UINT32_MAX, false).value_or(0);
    record.host = reader.text("host");
    record.version = reader.text("version");
    record.link = reader.text("link");
    record.line = reader.textOrNull("line");
    record.unit = int(reader.integer("unit", INT_MIN, INT_MAX, false).value_or(0));
    record.map = reader.textOrNull("map");
    // A null mapVersion leaves the optional empty, and a number is kept as an int.
    if (const auto version = reader.integer("mapVersion", INT_MIN, INT_MAX, true))
        record.mapVersion = int(*version);
    const std::string outcome = reader.text("outcome");
    record.fault = reader.textOrNull("fault");
    if (const Json* changes = reader.array("changes")) {
        for (const Json& item : *changes) record.changes.push_back(readChange(item, reader));
    }
    record.backup = reader.textOrNull("backup");
    record.unsent = reader.textOrNull("unsent");
    record.reason = reader.textOrNull("reason");
    record.prev = reader.text("prev");
    if (reader.failed()) return Error::fault(reader.fault());

    const std::optional<std::chrono::sys_seconds> at = parseUtcText(time);
    if (!at) return Error::fault("its \"time\" is not a UTC time as 2026-12-17T09:30:00Z");
    record.time = *at;
    const std::optional<WriteOutcome> known = outcomeFromKey(outcome);
    if (!known)
        return Error::fault("its \"outcome\" \"" + outcome + "\" is none this program knows");
    record.outcome = *known;
    return record;
}

std::vector<std::string> describeRecord(const HistoryRecord& record) {
    std::string time = utcText(record.time);
    // utcText gives "2026-12-17T09:30:00Z", and the T becomes a space: "2026-12-17 09:30:00Z".
    time[time.find('T')] = ' ';
    std::string head = time + " ";
    // When run through sudo, the head reads "SUDO_USER as USER on HOST".
    if (record.sudoUser) head += *record.sudoUser + " as ";
    head += record.user + " on " + record.host + ": unit " + std::to_string(record.unit) + " on " +
            record.link + ": " + std::string(outcomeWords(record.outcome));
    if (record.fault) head += ": " + *record.fault;
    if (record.reason) head += " (reason: " + *record.reason + ")";
    std::vector<std::string> lines{head};
    for (const FieldChange& change : record.changes) lines.push_back(changeLine(change));
    return lines;
}

void stampRecord(HistoryRecord& record, std::chrono::sys_seconds time) {
    record.time = time;
    // The real uid is used, not the effective one, so a set-uid run still names the person who
    // started it.
    const uid_t uid = ::getuid();
    record.uid = uid;
    record.user = passwordName(uid);
    const char* const sudoUser = std::getenv("SUDO_USER");
    // A SUDO_USER that is set but empty counts as unset.
    record.sudoUser = sudoUser != nullptr && sudoUser[0] != '\0'
                          ? std::optional<std::string>(sudoUser)
                          : std::nullopt;
    char host[256] = "";
    // The buffer starts all zero and gethostname gets one byte less than its size, so the name
    // stays terminated even when it is cut short. A failure or an empty name gives "unknown".
    record.host = ::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0' ? host : "unknown";
}

}  // namespace mixer::store
