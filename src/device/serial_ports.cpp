// The serial ports the system knows, through libserialport, and their adapters' latency timers.
#include "device/serial_ports.hpp"

#include <libserialport.h>

#include <cstdio>
#include <memory>

#include "base/printable_text.hpp"
#include "device/usb_latency.hpp"

namespace mixer::device {
namespace {

// Turns a null pointer from libserialport into an empty string, so that every SerialPort field and
// failure reason is built from a valid string.
std::string text(const char* value) {
    return value ? value : "";
}

// Only SP_ERR_FAIL carries a system message; it is copied and freed at once, and an empty message
// falls through to the words for its code, so SP_ERR_MEM gives "out of memory" and any other code
// gives the generic words.
std::string lastFailure(sp_return code) {
    if (code == SP_ERR_FAIL) {
        char* message = sp_last_error_message();
        std::string reason = text(message);
        sp_free_error_message(message);
        if (!reason.empty()) return reason;
    }
    if (code == SP_ERR_MEM) return "out of memory";
    if (code == SP_ERR_SUPP) return "not supported on this system";
    return "the enumeration failed";
}

// Masks to 16 bits and pads to four lowercase digits, so a vendor id of 0x403 prints as "0403".
std::string hex4(int value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04x", static_cast<unsigned>(value) & 0xffffu);
    return buffer;
}

}  // namespace

// Only a USB port whose vendor and product ids could be read gets an id, a serial number and a
// latency timer; every other port keeps those empty and latencyMs unset.
Result<std::vector<SerialPort>> listSerialPorts(const PortControl& control) {
    sp_port** list = nullptr;
    const sp_return code = sp_list_ports(&list);
    if (code != SP_OK) return Error::fault("cannot list the serial ports: " + lastFailure(code));
    // The names and descriptions belong to the list, so each one is copied through text() before
    // the owner frees the list on return.
    std::unique_ptr<sp_port*, void (*)(sp_port**)> owner(list, sp_free_port_list);

    std::vector<SerialPort> ports;
    // The list ends with a null entry; the check on `port` itself also covers a null list.
    for (sp_port** port = list; port && *port; ++port) {
        SerialPort found{text(sp_get_port_name(*port)), text(sp_get_port_description(*port)), "",
                         ""};
        int vid = 0;
        int pid = 0;
        if (sp_get_port_transport(*port) == SP_TRANSPORT_USB &&
            sp_get_port_usb_vid_pid(*port, &vid, &pid) == SP_OK) {
            found.usbId = hex4(vid) + ":" + hex4(pid);
            found.serial = text(sp_get_port_usb_serial(*port));
            found.latencyMs = latencyTimerMs(control, found.path);
        }
        ports.push_back(std::move(found));
    }
    return ports;
}

std::string describePort(const SerialPort& port) {
    // The names come from the devices themselves: printable, as any name from outside.
    std::string line = printableText(port.path) + "\t" + printableText(port.description);
    // The id column comes from hex4 alone, so it needs no printableText; without it, the id and
    // serial columns are left out.
    if (!port.usbId.empty()) line += "\t" + port.usbId + "\t" + printableText(port.serial);
    if (port.latencyMs) line += "\tlatency timer " + std::to_string(*port.latencyMs) + " ms";
    return line;
}

}  // namespace mixer::device
