// The values of the link options as typed: a TCP server's address, a list of units, and how a
// value is quoted back in a usage error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "device/link_options.hpp"

namespace mixer {

// The text after "tcp:" (or `prefix`, "rtu+tcp:"): "HOST", "HOST:PORT", "[V6]" or "[V6]:PORT";
// a fault says what is wrong with it, as the words after "--device 'tcp:...': ".
Result<device::TcpServer> parseTcpServer(std::string_view text, std::string_view prefix = "tcp:");

// "1-4,7" as the units 1, 2, 3, 4 and 7: numbers and ranges within the units a master may
// address, in number order, each once; a fault says what is wrong, as the words after
// "--unit '1-4,7': ".
Result<std::vector<int>> parseUnitList(std::string_view text);

// A whole number written in plain decimal digits; no sign, no blanks. A fault when it is not.
Result<long> plainNumber(std::string_view text);

// The text as typed, in quotes, printable as every name from outside (control bytes and bytes
// above 0x7F as \xNN), so that the message stays one line and sends the terminal nothing.
std::string quoted(std::string_view text);

// Whether two links are on the same line: the same serial port (by the path it resolves to,
// when it does), the same TCP server or the same gateway (its host and port: one bus behind it).
bool sameEndpoint(const device::LinkOptions& a, const device::LinkOptions& b);

}  // namespace mixer
