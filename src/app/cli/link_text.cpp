// Reading TCP addresses and unit lists as typed, and telling two lines apart.
#include "app/cli/link_text.hpp"

#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <set>

#include "base/printable_text.hpp"

namespace mixer {
namespace {

// The range check runs on the long that plainNumber returns, before the cast, so a value past the
// unit range is refused rather than narrowed to an int. Every failure here carries the same
// message, which parseUnitList does not show; it writes its own.
Result<int> unitNumber(std::string_view text) {
    const Result<long> value = plainNumber(text);
    if (!value.ok() || value.value() < device::LeastUnit || value.value() > device::MostUnit)
        return Error::fault("not a unit number");
    return static_cast<int>(value.value());
}

// The path a serial port resolves to, or the path as given when it does not resolve.
std::string resolved(const std::string& path) {
    // realpath with a null buffer allocates the result with malloc, hence the unique_ptr with free
    // as its deleter. It returns null when the path does not resolve, for example when the port
    // does not exist.
    std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
    return real ? std::string(real.get()) : path;
}

std::string unitRange() {
    return "from " + std::to_string(device::LeastUnit) + " to " + std::to_string(device::MostUnit);
}

}  // namespace

// The digit check refuses empty text and a leading '-', which from_chars would otherwise take.
// Leading zeros pass, so "007" gives 7.
Result<long> plainNumber(std::string_view text) {
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return Error::fault("not a number");
    long value = 0;
    // With digits only, the one failure left is a number too large for long, which from_chars
    // reports as result_out_of_range.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size())
        return Error::fault("not a number");
    return value;
}

std::string quoted(std::string_view text) {
    return "'" + printableText(text) + "'";
}

// For "[::1]:1502" the bracket branch gives host "::1" and port 1502. For "plc:502" the colon
// branch gives host "plc" and port 502. For "plc" the host is the whole text and server.port keeps
// the value TcpServer starts with.
Result<device::TcpServer> parseTcpServer(std::string_view text, std::string_view prefix) {
    device::TcpServer server;
    std::string_view port;
    bool portGiven = false;
    // The closing bracket found is the first one, and only ":PORT" or nothing may follow it, so
    // "[::1]x" is refused.
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos)
            return Error::fault("missing ']' after the IPv6 address");
        server.host = std::string(text.substr(1, close - 1));
        const std::string_view after = text.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return Error::fault("expected ':PORT' after ']'");
            port = after.substr(1);
            portGiven = true;
        }
    } else {
        const auto colon = text.find(':');
        // A second colon outside brackets can only be a bare IPv6 address such as "::1", which has
        // no port that could be told apart. The message shows the bracketed form with the caller's
        // prefix.
        if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos)
            return Error::fault("an IPv6 address goes in brackets, as " + std::string(prefix) +
                                "[::1]:502");
        // substr with npos takes the rest of the text, so the host is the whole text when there is
        // no colon.
        server.host = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos) {
            port = text.substr(colon + 1);
            portGiven = true;
        }
    }
    // The port check comes before the host check, so "plc:" reports the missing port, while ":502"
    // reports the missing host.
    if (portGiven && port.empty()) return Error::fault("no port after ':'");
    if (server.host.empty()) return Error::fault("no host name or address");
    // This catches stray brackets that the branches above leave in the host, as in "a]b" or
    // "[a[b]".
    if (server.host.find_first_of("[]") != std::string::npos)
        return Error::fault("a host name or address holds no '[' or ']'");
    if (portGiven) {
        const Result<long> value = plainNumber(port);
        // "0", "65536" and "+502" all get this message, because plainNumber refuses the sign.
        if (!value.ok() || value.value() < 1 || value.value() > 65535)
            return Error::fault("the port is a number from 1 to 65535");
        server.port = static_cast<int>(value.value());
    }
    return server;
}

// "7,1-4,3" gives 1, 2, 3, 4, 7: the set sorts the units and drops duplicates.
Result<std::vector<int>> parseUnitList(std::string_view text) {
    std::set<int> units;
    // The loop runs while start <= size, so empty text, a trailing comma ("1,") or a doubled comma
    // yields an empty item, and unitNumber refuses it.
    for (std::size_t start = 0; start <= text.size();) {
        // find returns npos when no comma is left; clamping it to the size makes the last item run
        // to the end. start then becomes size + 1, which ends the loop.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view item = text.substr(start, comma - start);
        const std::size_t dash = item.find('-');
        // With no dash the item is one number. "3-" fails on its empty end, and "1-2-3" fails
        // because "2-3" is not a plain number.
        const Result<int> first = unitNumber(item.substr(0, dash));
        const Result<int> last =
            dash == std::string_view::npos ? first : unitNumber(item.substr(dash + 1));
        if (!first.ok() || !last.ok()) {
            // Text with no ',' or '-' was meant as a single number, so it gets the short message.
            // Any list or range gets the message with the "1-4,7" form.
            return Error::fault(text.find_first_of(",-") == std::string_view::npos
                                    ? "expected a number " + unitRange()
                                    : "expected unit numbers " + unitRange() +
                                          " and ranges, as 1-4,7");
        }
        if (last.value() < first.value())
            return Error::fault("the range " + std::string(item) + " ends below its start");
        for (int unit = first.value(); unit <= last.value(); ++unit) units.insert(unit);
        start = comma + 1;
    }
    return std::vector<int>(units.begin(), units.end());
}

// Only endpoints of the same kind can match. A TcpServer and an RtuTcpGateway that hold the same
// host and port compare unequal.
bool sameEndpoint(const device::LinkOptions& a, const device::LinkOptions& b) {
    const auto* lineA = std::get_if<device::SerialLine>(&a.endpoint);
    const auto* lineB = std::get_if<device::SerialLine>(&b.endpoint);
    // Both paths are resolved, so a symlink such as a by-id path and the device it points to count
    // as one line.
    if (lineA && lineB) return resolved(lineA->path) == resolved(lineB->path);
    const auto* serverA = std::get_if<device::TcpServer>(&a.endpoint);
    const auto* serverB = std::get_if<device::TcpServer>(&b.endpoint);
    if (serverA && serverB) return *serverA == *serverB;
    const auto* gatewayA = std::get_if<device::RtuTcpGateway>(&a.endpoint);
    const auto* gatewayB = std::get_if<device::RtuTcpGateway>(&b.endpoint);
    return gatewayA && gatewayB && *gatewayA == *gatewayB;
}

}  // namespace mixer
