// The error value handed to the fault check: empty, or a fault carrying a message text.
#pragma once

#include <string>
#include <utility>

namespace mixer {

class Error {
public:
    Error() = default;
    static Error fault(std::string message) { return Error(std::move(message)); }

    bool empty() const { return !fault_; }
    const std::string& message() const { return message_; }
    bool operator==(const Error&) const = default;

private:
    explicit Error(std::string message) : fault_(true), message_(std::move(message)) {}
    bool fault_ = false;
    std::string message_;
};

}  // namespace mixer
