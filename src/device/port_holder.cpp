// The holders of a port found by walking /proc: each process's descriptor links compared with the
// port's real path, narrowed to those /proc/locks says hold a lock on it when it names any.
#include "device/port_holder.hpp"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "base/printable_text.hpp"

namespace mixer::device {
namespace {

using Folder = std::unique_ptr<DIR, int (*)(DIR*)>;

Folder openFolder(const std::string& path) {
    return Folder(::opendir(path.c_str()), ::closedir);
}

// The process id a /proc entry's name is, or 0 for the entries that are no process.
int processId(const char* name) {
    int pid = 0;
    for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9' || pid > 100'000'000) return 0;
        pid = pid * 10 + (*c - '0');
    }
    return pid;
}

std::string linkTarget(const std::string& link) {
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return "";
    return std::string(target, static_cast<std::size_t>(length));
}

bool holds(const std::string& fdFolder, const std::string& port) {
    Folder folder = openFolder(fdFolder);
    if (!folder) return false;
    while (const dirent* entry = ::readdir(folder.get())) {
        if (entry->d_name[0] == '.') continue;
        if (linkTarget(fdFolder + "/" + entry->d_name) == port) return true;
    }
    return false;
}

// The processes /proc/locks names as holding a lock on the file `port` is: the one of several
// holders that keeps the port from being taken. A waiter for a lock ("->") holds none.
std::set<int> lockHolders(const std::string& port, const std::string& procRoot) {
    std::set<int> pids;
    struct stat status {};
    if (::stat(port.c_str(), &status) != 0) return pids;
    char file[64];
    std::snprintf(file, sizeof file, "%02x:%02x:%llu", ::major(status.st_dev),
                  ::minor(status.st_dev), static_cast<unsigned long long>(status.st_ino));
    std::ifstream locks(procRoot + "/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string id, kind, advisory, mode, onFile;
        int pid = 0;
        if (fields >> id >> kind >> advisory >> mode >> pid >> onFile && kind != "->" &&
            onFile == file)
            pids.insert(pid);
    }
    return pids;
}

std::string commandOf(const std::string& process) {
    std::ifstream comm(process + "/comm");
    std::string command;
    std::getline(comm, command);
    return printableText(command);
}

}  // namespace

std::vector<PortHolder> portHolders(const std::string& path, const std::string& procRoot) {
    std::vector<PortHolder> found;
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real) == nullptr) return found;
    Folder processes = openFolder(procRoot);
    if (!processes) return found;
    while (const dirent* entry = ::readdir(processes.get())) {
        const int pid = processId(entry->d_name);
        if (pid == 0) continue;
        const std::string process = procRoot + "/" + entry->d_name;
        if (holds(process + "/fd", real)) found.push_back({pid, commandOf(process)});
    }
    std::sort(found.begin(), found.end(),
              [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
    // A port is often held open by more than the program that took it: a simulator keeps its
    // own end, a shell the descriptor it passed on.
    const std::set<int> locking = lockHolders(real, procRoot);
    std::vector<PortHolder> locked;
    for (const PortHolder& holder : found)
        if (locking.count(holder.pid)) locked.push_back(holder);
    return locked.empty() ? found : locked;
}

std::string portInUseText(const std::string& path, const std::string& procRoot) {
    const std::vector<PortHolder> holders = portHolders(path, procRoot);
    std::string text = printableText(path) + " is in use by ";
    if (holders.empty()) return text + "another program";
    text += holders.size() == 1 ? "PID " : "PIDs ";
    for (std::size_t i = 0; i < holders.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(holders[i].pid);
        if (!holders[i].command.empty()) text += " (" + printableText(holders[i].command) + ")";
    }
    return text;
}

}  // namespace mixer::device
