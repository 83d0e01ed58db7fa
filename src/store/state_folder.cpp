// The state folder from the environment (or the password database) and the names of records.
#include "store/state_folder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/utc_time.hpp"

namespace mixer::store {

namespace {

constexpr std::string_view ProgramFolder = "mixer-settings";

std::optional<std::string> variable(const char* name) {
    const char* const value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> passwordHome() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    struct passwd entry;
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
        return std::nullopt;
    }
    return std::string(found->pw_dir);
}

bool isSafe(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

}  // namespace

StateEnvironment processEnvironment() {
    return {variable("XDG_STATE_HOME"), variable("HOME")};
}

Result<std::string> stateFolder(const StateEnvironment& environment) {
    const std::optional<std::string>& state = environment.xdgStateHome;
    if (state && !state->empty() && state->front() == '/') {
        return *state + "/" + std::string(ProgramFolder);
    }
    std::optional<std::string> home = environment.home;
    if (!home || home->empty()) home = passwordHome();
    if (!home) {
        return Error::fault(
            "no folder for the program's files: HOME is unset and the password "
            "database names no home for this user");
    }
    return *home + "/.local/state/" + std::string(ProgramFolder);
}

std::string tcpLinkName(std::string_view host, int port) {
    return "tcp-" + std::string(host) + "-" + std::to_string(port);
}

std::string serialLinkName(std::string_view port) {
    while (port.size() > 1 && port.back() == '/') port.remove_suffix(1);
    const std::size_t slash = port.rfind('/');
    return std::string(slash == std::string_view::npos ? port : port.substr(slash + 1));
}

std::string unitFileName(std::string_view linkName, int unit) {
    // One "_" for each character, however many bytes UTF-8 gives it.
    std::string link;
    for (std::size_t i = 0; i < linkName.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(linkName[i]);
        const bool continuation =
            (c & 0xC0) == 0x80 && i > 0 && static_cast<unsigned char>(linkName[i - 1]) >= 0x80;
        if (!continuation) link += isSafe(linkName[i]) ? linkName[i] : '_';
    }
    return link + "-unit" + std::to_string(unit) + ".settings";
}

std::string recordFileName(std::chrono::sys_seconds at, std::string_view linkName, int unit) {
    return utcText(at, true) + "-" + unitFileName(linkName, unit);
}

}  // namespace mixer::store
