/*
 * Handles a command line that may hold only --help or --version, and turns it into an exit status,
 * or into nothing when the program should go on.
 */
#include "Platform/Process/CommandLine.h"

#include "Platform/Process/Log.h"

#include <cstdio>
#include <string>

namespace {

std::string usage(const CommandLine::Program& program)
{
    return "usage: " + std::string(program.name) + " [--help | --version]";
}

void writeOut(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

} // namespace

namespace CommandLine {

std::optional<int> answerWithoutArguments(const Program& program, int argc, char** argv)
{
    if (argc <= 1) {
        return std::nullopt;
    }
    const std::string_view first = argv[1];
    if (argc == 2 && first == "--help") {
        writeOut(usage(program) + "\n\n" + std::string(program.about) + "\n");
        return 0;
    }
    if (argc == 2 && first == "--version") {
        writeOut(std::string(program.name) + " " + ORVO_VERSION + "\n");
        return 0;
    }
    // Names the argument at fault: "foo --help" blames foo, while "--help foo" starts with a known
    // option and so blames argv[2].
    const std::string_view refused = argc == 2 || (first != "--help" && first != "--version") ? first : argv[2];
    Log::stderrLine(std::string(program.name) + ": unexpected argument '" + std::string(refused) + "'");
    Log::stderrLine(usage(program));
    return 2;
}

} // namespace CommandLine
