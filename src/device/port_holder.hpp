// Which processes hold a serial port open, as the system lists them under /proc: so that a port
// in use names who uses it.
#pragma once

#include <string>
#include <vector>

namespace mixer::device {

struct PortHolder {
    int pid = 0;
    std::string command;  // as /proc/PID/comm gives it, made printable; empty when unknown
    bool operator==(const PortHolder&) const = default;
};

// Every process with a descriptor open on the file at `path` (its real path, links followed), as
// `procRoot` lists them: a link PID/fd/N to that path, the command from PID/comm; only those of
// them that hold a lock on it when `procRoot`/locks names any. In PID order; empty when none can
// be seen (the descriptors of another user's processes are closed to us).
std::vector<PortHolder> portHolders(const std::string& path, const std::string& procRoot = "/proc");

// "PATH is in use by PID 1234 (minicom)", "PATH is in use by PIDs 1234 (minicom), 1240 (cat)",
// or "PATH is in use by another program" when the system names none.
std::string portInUseText(const std::string& path, const std::string& procRoot = "/proc");

}  // namespace mixer::device
