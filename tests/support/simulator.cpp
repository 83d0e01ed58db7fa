// The controller simulator with a dump file of its own.
#include "support/simulator.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace mixer::test {
namespace {

// A name no file has yet: the simulator writes the file after the first request.
std::string freshPath() {
    // mkstemp swaps the X's for a unique suffix and creates the file; it is closed and unlinked at
    // once, so only the unused name is kept.
    char pattern[] = "/tmp/mixer-sim-dump-XXXXXX";
    const int fd = ::mkstemp(pattern);
    // With no temporary file, the dump path is /dev/null: dump() then reads empty and requests()
    // gives 0.
    if (fd < 0) return "/dev/null";
    ::close(fd);
    ::unlink(pattern);
    return pattern;
}

std::vector<std::string> withDump(const std::string& program,
                                  const std::vector<std::string>& arguments,
                                  const std::string& dumpPath) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // "--dump" and the path are two separate argv entries placed after the caller's own arguments.
    argv.insert(argv.end(), {"--dump", dumpPath});
    return argv;
}

}  // namespace

// dumpPath_ is declared before process_, so it is already set when withDump reads it here.
Simulator::Simulator(const std::string& program, const std::vector<std::string>& arguments,
                     Timeout timeout)
    : dumpPath_(freshPath()), process_(withDump(program, arguments, dumpPath_), timeout) {}

Simulator::~Simulator() {
    // The simulator is signalled and waited for before its dump file is removed.
    process_.stop();
    ::unlink(dumpPath_.c_str());
}

std::string Simulator::dump() const {
    std::ifstream in(dumpPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

long Simulator::requests() const {
    const std::string text = dump();
    const std::string key = "\nrequests ";
    const std::size_t at = text.rfind(key);
    // The last line starting with "requests " counts; stol reads the digits after it, so
    // "...\nrequests 12\n" gives 12.
    return at == std::string::npos ? 0 : std::stol(text.substr(at + key.size()));
}

}  // namespace mixer::test
