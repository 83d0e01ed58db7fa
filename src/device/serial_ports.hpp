// The serial ports the system knows, as the port enumeration library reports them.
#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"

namespace mixer::device {

struct SerialPort {
    std::string path;         // "/dev/ttyUSB0"
    std::string description;  // "FT232R USB UART"; may be empty
    std::string usbId;        // "0403:6001" for a USB adapter, else empty
    std::string serial;       // the USB serial number, if the adapter has one
};

// Every port found, or why the enumeration failed.
Result<std::vector<SerialPort>> listSerialPorts();

// One line of the port list: path, description, and for USB the id and serial number,
// separated by tabs.
std::string describePort(const SerialPort& port);

}  // namespace mixer::device
