/*
 * Turns the text description of a synthetic clip into a SyntheticClip and back. read loads a file
 * of limited size and hands its text to parse, which checks the first line, then sends each keyed
 * line to a helper for one value or for a list of frames. One bad line rejects the whole clip.
 * text writes the same keys, so a clip built in memory can be saved and parsed again.
 */
#include "StandIns/BlackmagicRaw/SyntheticClip.h"

#include "Platform/Files/RegularFile.h"

#include <sstream>

namespace {

constexpr const char* firstLine = "blackmagic-raw-stand-in 1";

bool readFrameList(std::istringstream& words, std::set<std::uint64_t>& frames)
{
    std::uint64_t frame = 0;
    while (words >> frame)
        frames.insert(frame);
    // Reading stops at the end of the line or at a word that is no number. "3 7" ends at the end
    // of the line and passes, while "3 x" stops before it and fails.
    return words.eof();
}

template <class Number> bool readOne(std::istringstream& words, Number& value)
{
    std::string rest;
    // The second read has to fail, so "1920" passes but "1920 1080" and "1920px" do not.
    return static_cast<bool>(words >> value) && !(words >> rest);
}

void writeFrameList(std::ostringstream& out, const char* key, const std::set<std::uint64_t>& frames)
{
    if (frames.empty())
        return;
    out << key;
    for (const auto frame : frames)
        out << ' ' << frame;
    out << '\n';
}

} // namespace

std::optional<SyntheticClip> SyntheticClip::parse(const std::string& text)
{
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != firstLine)
        return std::nullopt;
    SyntheticClip clip;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string key;
        if (!(words >> key) || key.front() == '#')
            continue;
        // Stays false for a key that no branch knows, which rejects the clip.
        bool good = false;
        if (key == "width")
            good = readOne(words, clip.width);
        else if (key == "height")
            good = readOne(words, clip.height);
        else if (key == "frames")
            good = readOne(words, clip.frameCount);
        else if (key == "rate")
            good = readOne(words, clip.frameRate);
        else if (key == "slow-us")
            good = readOne(words, clip.slowMicroseconds);
        else if (key == "fail-read")
            good = readFrameList(words, clip.failedReads);
        else if (key == "fail-process")
            good = readFrameList(words, clip.failedProcessing);
        else if (key == "slow")
            good = readFrameList(words, clip.slowFrames);
        if (!good)
            return std::nullopt;
    }
    // Catches keys that were never given, since these fields start at zero. A frame count of zero
    // is allowed.
    if (clip.width == 0 || clip.height == 0 || !(clip.frameRate > 0))
        return std::nullopt;
    return clip;
}

std::optional<SyntheticClip> SyntheticClip::read(const std::string& path)
{
    // A description is a few lines; a file far larger is no description.
    std::string text;
    if (!RegularFile::readAll(path, text, 1 << 20))
        return std::nullopt;
    return parse(text);
}

std::string SyntheticClip::text() const
{
    std::ostringstream out;
    out << firstLine << '\n'
        << "width " << width << '\n'
        << "height " << height << '\n'
        << "frames " << frameCount << '\n'
        << "rate " << frameRate << '\n'
        << "slow-us " << slowMicroseconds << '\n';
    writeFrameList(out, "fail-read", failedReads);
    writeFrameList(out, "fail-process", failedProcessing);
    writeFrameList(out, "slow", slowFrames);
    return out.str();
}
