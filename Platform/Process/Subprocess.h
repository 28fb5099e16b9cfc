// Child processes started from an argument vector (never through a shell), with their
// standard streams on pipes. Tests drive the suite's programs and real peers with it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

class Subprocess {
public:
    struct Options {
        // Replaces the whole environment when set; entries are "NAME=value".
        std::optional<std::vector<std::string>> environment;
        std::string workingDirectory;
    };

    struct Result {
        std::string out;
        std::string err;
        int exitStatus = -1; // exit code, or 128 + signal number
    };

    // Runs to completion, feeding `input` to standard input and then closing it.
    // argv[0] is looked up in PATH when it has no "/".
    static Result run(const std::vector<std::string>& argv, const std::string& input = {},
                      const Options& options = {});

    // Starts a child to talk to line by line. Throws std::runtime_error when it cannot start.
    Subprocess(const std::vector<std::string>& argv, const Options& options = {});
    // Closes its pipes and waits for the child, killing it when it has not ended within a second.
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    pid_t pid() const { return pid_; }
    bool write(const std::string& bytes);
    void closeInput();
    // The next line of standard output without its line feed; nothing at end of output
    // or when the timeout passes first.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // Closes standard input, reads the rest of both outputs and waits: the exit result.
    Result finish();

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string outBuffer_;
    size_t outConsumed_ = 0; // bytes of outBuffer_ already returned by readLine
    std::string errBuffer_;
    bool finished_ = false;
};
