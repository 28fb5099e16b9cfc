// The one error by which the timeline editor refuses an edit. Its message is written for
// the user and shown as it stands; a refused edit has changed nothing.
#pragma once

#include <stdexcept>
#include <string>

class ResolveEditError : public std::runtime_error {
public:
    explicit ResolveEditError(const std::string& message) : std::runtime_error(message) {}

    std::string message() const { return what(); }

    bool operator==(const ResolveEditError& other) const { return message() == other.message(); }
};
