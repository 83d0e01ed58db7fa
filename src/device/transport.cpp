// The words for system and Modbus codes, safe on any thread (the system's from the reentrant
// call, so that links on several threads never share a buffer), and a transport lent to a Link.
#include "device/transport.hpp"

#include "base/system_error.hpp"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

namespace mixer::device {
std::string systemErrorText(int errnum) {
    return systemText(errnum);
}

// ETIMEDOUT maps to NoAnswer, so that a connect that times out reads like a silent unit; a reset,
// broken or unconnected socket becomes Dropped, which Scanner::ask tries once more; any other
// errno stays in `code` under System.
LineStatus systemFault(int errnum) {
    switch (errnum) {
        case 0:
            return {};
        case ETIMEDOUT:
            return {LineFault::NoAnswer};
        case ECONNREFUSED:
            return {LineFault::Refused};
        case ECONNRESET:
        case EPIPE:
        case ENOTCONN:
            return {LineFault::Dropped};
        case ENOTTY:
            return {LineFault::NotSerialPort};
        default:
            return {LineFault::System, errnum};
    }
}

// Indexed by the code itself: 0 and 9 hold empty strings, so they name nothing; for example 2
// gives "illegal data address", while 12 and any negative code give an empty string.
std::string exceptionName(int code) {
    static const char* const names[] = {
        "",
        "illegal function",
        "illegal data address",
        "illegal data value",
        "server device failure",
        "acknowledge, still busy with it",
        "server device busy",
        "negative acknowledge",
        "memory parity error",
        "",
        "gateway path unavailable",
        "gateway target did not respond",
    };
    return code > 0 && code < static_cast<int>(std::size(names)) ? names[code] : "";
}

// Each result is a string literal with static storage, so ScanAnswer::damage can hold the pointer
// after the call. Any fault not listed here, OtherUnit and Echo included, gives null, which
// Scanner::ask reports as a link fault.
const char* damageName(LineFault fault) {
    switch (fault) {
        case LineFault::BadCrc:
            return "bad CRC";
        case LineFault::WrongLength:
            return "wrong length";
        case LineFault::BadExceptionCode:
            return "bad exception code";
        case LineFault::TooManyRegisters:
            return "too many registers";
        case LineFault::Mismatched:
            return "it does not answer the request";
        default:
            return nullptr;
    }
}

namespace {

// Forwards every virtual, the late-answer calls and setTimeout included, so the Transport defaults
// never hide what the borrowed line does. It holds only a reference, and destroying it leaves the
// line as it is.
class BorrowedTransport : public Transport {
public:
    explicit BorrowedTransport(Transport& line) : line_(line) {}
    LineStatus connect() override { return line_.connect(); }
    bool isOpen() const override { return line_.isOpen(); }
    LineStatus readRegisters(int unit, int address, std::span<std::uint16_t> into) override {
        return line_.readRegisters(unit, address, into);
    }
    LineStatus writeRegisters(int unit, int address,
                              std::span<const std::uint16_t> values) override {
        return line_.writeRegisters(unit, address, values);
    }
    void flush() override { line_.flush(); }
    void close() override { line_.close(); }
    void sleep(std::chrono::milliseconds duration) override { line_.sleep(duration); }
    void setTimeout(std::chrono::milliseconds timeout) override { line_.setTimeout(timeout); }
    std::optional<PortLatency> portLatency() const override { return line_.portLatency(); }
    void keepLateAnswers() override { line_.keepLateAnswers(); }
    std::vector<LateAnswer> takeLateAnswers() override { return line_.takeLateAnswers(); }
    bool awaitsLateAnswers() const override { return line_.awaitsLateAnswers(); }
    bool awaitLateAnswer(std::chrono::milliseconds duration) override {
        return line_.awaitLateAnswer(duration);
    }

private:
    Transport& line_;
};

}  // namespace

// Each Link gets its own wrapper, but they all share one line: a close or setTimeout through one
// wrapper affects every other wrapper on that line.
std::unique_ptr<Transport> borrowTransport(Transport& line) {
    return std::make_unique<BorrowedTransport>(line);
}

}  // namespace mixer::device
