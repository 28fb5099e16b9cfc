// The README's examples of a program, run as a user runs them from the source folder, so
// that what the README shows keeps working.
#pragma once

#include "Platform/Process/Subprocess.h"

#include <string>
#include <vector>

// The example commands of the README (lines of a code block) that start the program by
// its path in the build folder, such as "build/redpipe/redpipe", as written.
std::vector<std::string> readmeExamples(const std::string& programPath);

// Runs the command with bash in `folder`, a failing command anywhere in a pipeline failing
// it. There "build" leads to the build folder and each folder of the sources to its
// sources, so the command finds what it names and writes its outputs into `folder`.
Subprocess::Result runReadmeExample(const std::string& command, const std::string& folder,
                                    const std::string& buildFolder);

// The codec and pixel format of a video file's first video stream, as ffprobe names them
// ("h264,yuv420p"): what decides whether common players open it.
std::string videoFormat(const std::string& path);
