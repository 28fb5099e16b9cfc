// What emptying a card did: how many items went and which could not be removed or listed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DriveFormatExecuteResult {
    struct Failure {
        std::string path;
        std::string message; // the system's description of the error
        bool operator==(const Failure&) const = default;
    };

    int64_t deleted = 0; // a removed folder counts once, whatever it held
    std::vector<Failure> failed; // in the order met

    bool operator==(const DriveFormatExecuteResult&) const = default;
};
