// The command line of a program that takes no arguments of its own: "--help" and
// "--version" answer on standard output, anything else is refused. Called first thing in
// main(), before the program opens any file.
#pragma once

#include <optional>
#include <string_view>

namespace CommandLine {

struct Program {
    std::string_view name;  // as typed: "OrvoDriveHelper"
    std::string_view about; // what the program does, after the usage line of --help
};

// Nothing when there are no arguments and the program goes on. Else the exit status
// main() returns, the answer written: 0 after --help or --version (alone), 2 after a
// usage message on standard error for anything else.
std::optional<int> answerWithoutArguments(const Program& program, int argc, char** argv);

} // namespace CommandLine
