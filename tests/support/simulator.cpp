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
    char pattern[] = "/tmp/mixer-sim-dump-XXXXXX";
    const int fd = ::mkstemp(pattern);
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
    argv.insert(argv.end(), {"--dump", dumpPath});
    return argv;
}

}  // namespace

Simulator::Simulator(const std::string& program, const std::vector<std::string>& arguments,
                     Timeout timeout)
    : dumpPath_(freshPath()), process_(withDump(program, arguments, dumpPath_), timeout) {}

Simulator::~Simulator() {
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
    std::istringstream lines(dump());
    long total = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("requests ", 0) == 0) total += std::stol(line.substr(9));
    }
    return total;
}

}  // namespace mixer::test
