// "This failed, and here is why": the one error value of the program and its toolkit, and a
// result that holds either a value or such an error.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace mixer {

// Empty on success, or a fault carrying a message text for the user.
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

// A value, or the fault that stopped it from being made. A failed one always says why; asking
// it for its value is a mistake that debug builds stop at.
template <class T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Error error) : error_(std::move(error)) { assert(!error_.empty()); }

    bool ok() const { return value_.has_value(); }
    const T& value() const& {
        assert(ok());
        return *value_;
    }
    T& value() & {
        assert(ok());
        return *value_;
    }
    T&& value() && {
        assert(ok());
        return std::move(*value_);
    }
    const Error& error() const { return error_; }

private:
    std::optional<T> value_;
    Error error_;
};

}  // namespace mixer
