// Where the mixer controller is: the text that names a link in messages, and the serial rates.
#include "device/link_options.hpp"

#include <termios.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "base/printable_text.hpp"

namespace mixer::device {
namespace {

// An IPv6 address takes brackets, so that its last colon is not read as the port's.
std::string hostAndPort(const std::string& host, int port) {
    const bool v6 = host.find(':') != std::string::npos;
    const std::string shown = printableText(host);
    return (v6 ? "[" + shown + "]" : shown) + ":" + std::to_string(port);
}

}  // namespace

// The names of a link are only ever printed: each is made printable here, once, so that a
// port path or host name holding control bytes never reaches a terminal as they are.
std::string describeEndpoint(const LinkOptions& options) {
    if (const auto* line = std::get_if<SerialLine>(&options.endpoint)) {
        return printableText(line->path) + " (" + std::to_string(line->baud) + " 8" + line->parity +
               std::to_string(line->stopBits) + ")";
    }
    if (const auto* gateway = std::get_if<RtuTcpGateway>(&options.endpoint))
        return "rtu+tcp:" + hostAndPort(gateway->host, gateway->port);
    const auto& server = std::get<TcpServer>(options.endpoint);
    return "tcp:" + hostAndPort(server.host, server.port);
}

std::string unitName(int unit) {
    return "unit " + std::to_string(unit);
}

std::string describeLink(const LinkOptions& options) {
    return unitName(options.unit) + " on " + describeEndpoint(options);
}

std::string linkLabel(const LinkOptions& options) {
    if (const auto* line = std::get_if<SerialLine>(&options.endpoint))
        return printableText(line->path);
    return describeEndpoint(options);
}

std::string unitOnLink(const LinkOptions& options) {
    return unitName(options.unit) + " on " + linkLabel(options);
}

std::string recordLinkName(const LinkOptions& options) {
    if (const auto* server = std::get_if<TcpServer>(&options.endpoint))
        return "tcp-" + server->host + "-" + std::to_string(server->port);
    if (const auto* gateway = std::get_if<RtuTcpGateway>(&options.endpoint))
        return "rtu_tcp-" + gateway->host + "-" + std::to_string(gateway->port);
    std::string_view port = std::get<SerialLine>(options.endpoint).path;
    while (port.size() > 1 && port.back() == '/') port.remove_suffix(1);
    const std::size_t slash = port.rfind('/');
    return std::string(slash == std::string_view::npos ? port : port.substr(slash + 1));
}

bool isSerialRate(long baud) {
    // The rates Linux's termios names with a B constant (B0, hang-up, is no rate).
    static constexpr std::array<long, 30> rates{
        50,     75,     110,     134,     150,     200,     300,     600,     1200,    1800,
        2400,   4800,   9600,    19200,   38400,   57600,   115200,  230400,  460800,  500000,
        576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};
    return std::find(rates.begin(), rates.end(), baud) != rates.end();
}

}  // namespace mixer::device
