// The serial ports the system knows, as the port enumeration library reports them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "device/port_control.hpp"

namespace mixer::device {

struct SerialPort {
    std::string path;                // "/dev/ttyUSB0"
    std::string description;         // "FT232R USB UART"; may be empty
    std::string usbId;               // "0403:6001" for a USB adapter, else empty
    std::string serial;              // the USB serial number, if the adapter has one
    std::optional<int> latencyMs{};  // the adapter's latency timer, if its driver has one
};

// Every port found, with the latency timer of each USB adapter read through `control`, or why
// the enumeration failed.
Result<std::vector<SerialPort>> listSerialPorts(const PortControl& control = systemPortControl());

// One line of the port list: path, description, and for USB the id, the serial number and the
// latency timer where there is one ("latency timer 16 ms"), separated by tabs.
std::string describePort(const SerialPort& port);

}  // namespace mixer::device
