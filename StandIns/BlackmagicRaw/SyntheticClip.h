// The stand-in SDK's clip format: a short text file that describes a clip instead of
// holding its pictures, plus the faults to play back on given frames. Every picture is
// made from its frame index (see SyntheticPicture), so a test knows each frame exactly.
//
//   blackmagic-raw-stand-in 1
//   width 1920
//   height 1080
//   frames 100
//   rate 23.976
//   fail-read 3 7       frames whose read job fails
//   fail-process 5      frames whose decode and process job fails
//   slow 0 4            frames whose processing takes slow-us microseconds longer
//   slow-us 20000
//
// Blank lines and lines starting with "#" are skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

struct SyntheticClip {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t frameCount = 0;
    float frameRate = 0;
    std::set<std::uint64_t> failedReads;
    std::set<std::uint64_t> failedProcessing;
    std::set<std::uint64_t> slowFrames;
    std::uint32_t slowMicroseconds = 20000;

    // Nothing when the text is not a clip: wrong first line, an unknown key, a value that
    // is not a number, or a zero width, height or frame rate.
    static std::optional<SyntheticClip> parse(const std::string& text);
    static std::optional<SyntheticClip> read(const std::string& path);
    // The file form, which parse reads back.
    std::string text() const;
};
