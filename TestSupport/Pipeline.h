// Two programs joined by a pipe, as a shell's "first | second" joins them, for tests and
// benchmarks that feed one program's output to a real consumer. Standard input of the
// first is empty; the outputs are collected in files, so nothing can fill up and stall.
#pragma once

#include <string>
#include <vector>

struct PipelineResult {
    std::string out;       // standard output of the second program
    std::string firstErr;  // standard error of each
    std::string secondErr;
    int firstExit = -1;    // exit code, or 128 + signal number
    int secondExit = -1;
};

// Both programs get this process's environment. argv[0] is looked up in PATH when it
// has no "/". Throws std::runtime_error when a program cannot start.
PipelineResult runPipeline(const std::vector<std::string>& first, const std::vector<std::string>& second);
