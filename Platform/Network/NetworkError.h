// A failed network operation: the system's error code, for the callers that tell
// causes apart (a busy port), and one line that describes it for the user.
#pragma once

#include <string>
#include <system_error>

struct NetworkError {
    std::error_code code;
    std::string description;
};
