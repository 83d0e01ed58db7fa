// A state folder of the test process's own, so that the backups and unsent records of the
// program under test never land in the real home: made on first use, removed at exit.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

namespace mixer::test {

class StateHome {
public:
    StateHome() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/mixer-state-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~StateHome() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    StateHome(const StateHome&) = delete;
    StateHome& operator=(const StateHome&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline const std::string& testStateHome() {
    static const StateHome home;
    return home.path();
}

// `environment` with XDG_STATE_HOME and HOME both at `home` (the test's own by default).
inline std::vector<std::string> withStateHome(std::vector<std::string> environment,
                                              const std::string& home = testStateHome()) {
    environment.push_back("XDG_STATE_HOME=" + home);
    environment.push_back("HOME=" + home);
    return environment;
}

}  // namespace mixer::test
