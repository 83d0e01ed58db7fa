// Fuzz target for the command line: any argument list (arguments split at NUL bytes) gives
// either a usage problem of one printable line or options within their ranges, and the options
// read back from their own canonical spelling come out the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/command_line.hpp"

namespace {

// Inputs longer than this return at once without parsing, which keeps each run short.
constexpr std::size_t MaxInput = 1024;

void require(bool condition) {
    if (!condition) std::abort();
}

// "HOST:PORT", an IPv6 address in brackets.
std::string hostAndPort(const std::string& host, int port) {
    // A colon in the host marks an IPv6 address, which gets brackets so the port's colon stays
    // apart: host "::1" with port 502 gives "[::1]:502".
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Spells a parsed link back as arguments, so a second parse of them must give the same link; the
// serial flags --rs485, --rts and --rts-delay appear only when set.
std::vector<std::string> canonical(const mixer::device::LinkOptions& link) {
    using namespace mixer::device;
    std::vector<std::string> arguments;
    if (const auto* line = std::get_if<SerialLine>(&link.endpoint)) {
        // Any parity but 'E' or 'O' is spelled "none"; checkLink has already held it to E, O or N.
        const char* parity = line->parity == 'E' ? "even" : line->parity == 'O' ? "odd" : "none";
        arguments = {"--device", line->path, "--baud",      std::to_string(line->baud),
                     "--parity", parity,     "--stop-bits", std::to_string(line->stopBits)};
        if (line->rs485) arguments.push_back("--rs485");
        if (line->rts != RtsMode::None)
            arguments.insert(arguments.end(), {"--rts", line->rts == RtsMode::Up ? "up" : "down"});
        if (line->rtsDelayUs)
            arguments.insert(arguments.end(), {"--rts-delay", std::to_string(*line->rtsDelayUs)});
    } else if (const auto* gateway = std::get_if<RtuTcpGateway>(&link.endpoint)) {
        arguments = {"--device", "rtu+tcp:" + hostAndPort(gateway->host, gateway->port)};
    } else {
        const auto& server = std::get<TcpServer>(link.endpoint);
        arguments = {"--device", "tcp:" + hostAndPort(server.host, server.port)};
    }
    arguments.insert(arguments.end(), {"--unit", std::to_string(link.unit), "--timeout",
                                       std::to_string(link.timeoutMs)});
    return arguments;
}

void checkLink(const mixer::device::LinkOptions& link) {
    using namespace mixer::device;
    // The ranges every parsed link must keep; any value outside them aborts the run.
    require(link.unit >= 1 && link.unit <= 247);
    require(link.timeoutMs >= 1 && link.timeoutMs <= 60000);
    if (const auto* line = std::get_if<SerialLine>(&link.endpoint)) {
        require(!line->path.empty() && line->path.rfind("tcp:", 0) != 0 &&
                line->path.rfind("rtu+tcp:", 0) != 0);
        require(isSerialRate(line->baud));
        require(line->parity == 'E' || line->parity == 'O' || line->parity == 'N');
        require(line->stopBits == 1 || line->stopBits == 2);
        // RS-485 and an RTS mode exclude each other, and an RTS delay needs an RTS mode and is
        // never negative.
        require(!(line->rs485 && line->rts != RtsMode::None));
        require(!line->rtsDelayUs || (line->rts != RtsMode::None && *line->rtsDelayUs >= 0));
    } else if (const auto* gateway = std::get_if<RtuTcpGateway>(&link.endpoint)) {
        require(!gateway->host.empty());
        require(gateway->port >= 1 && gateway->port <= 65535);
    } else {
        const auto& server = std::get<TcpServer>(link.endpoint);
        require(!server.host.empty());
        require(server.port >= 1 && server.port <= 65535);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > MaxInput) return 0;
    // Starts with one empty argument, and each NUL byte opens a new one: bytes "a\0b" give {"a",
    // "b"}, and a trailing NUL adds an empty last argument.
    std::vector<std::string> arguments(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            arguments.emplace_back();
        else
            arguments.back() += static_cast<char>(data[i]);
    }
    // Empty input gives no arguments at all rather than one empty argument.
    if (size == 0) arguments.clear();

    const mixer::CommandLine line = mixer::parseCommandLine(arguments);
    require(mixer::parseCommandLine(arguments) == line);  // getopt's globals start afresh
    // A usage problem must come with no link and be a single line: every byte is at least 0x20 and
    // not DEL, while bytes from 0x80 up may pass.
    if (line.action == mixer::CommandLine::Action::Usage) {
        require(!line.problem.empty() && !line.link);
        for (const char c : line.problem) {
            const auto byte = static_cast<unsigned char>(c);
            require(byte >= 0x20 && byte != 0x7f);
        }
        return 0;
    }
    require(line.problem.empty());
    // A run with no link has nothing further to check.
    if (!line.link) return 0;
    checkLink(*line.link);
    // The canonical spelling must parse as a run with an equal link, so each option survives the
    // round trip.
    const mixer::CommandLine again = mixer::parseCommandLine(canonical(*line.link));
    require(again.action == mixer::CommandLine::Action::Run && again.link == line.link);
    return 0;
}
