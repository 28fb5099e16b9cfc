/*
 * Takes example commands from the source folder's README and runs them in a folder that imitates
 * the source tree with links. ORVO_SOURCE_DIR must name that source folder for both steps.
 */
#include "TestSupport/ReadmeExamples.h"

#include "Platform/Files/Files.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace {

std::string sourceFolder()
{
    const char* folder = std::getenv("ORVO_SOURCE_DIR");
    if (!folder || !*folder) throw std::runtime_error("ORVO_SOURCE_DIR names no source folder");
    return folder;
}

} // namespace

std::vector<std::string> readmeExamples(const std::string& programPath)
{
    std::string readme;
    if (!Files::readAll(sourceFolder() + "/README.md", readme)) throw std::runtime_error("cannot read README.md");
    std::vector<std::string> examples;
    std::istringstream lines(readme);
    for (std::string line; std::getline(lines, line);) {
        const size_t start = line.find_first_not_of(' ');
        // A code block's line, indented past its list item's text.
        if (start != std::string::npos && start >= 4 && line.compare(start, programPath.size() + 1, programPath + " ") == 0) {
            // For the program "build/tool", the line "    build/tool --help" gives "build/tool
            // --help". The space in the comparison keeps out "build/tool-extra", and also the bare
            // name without arguments.
            examples.push_back(line.substr(start));
        }
    }
    return examples;
}

Subprocess::Result runReadmeExample(const std::string& command, const std::string& folder,
                                    const std::string& buildFolder)
{
    namespace fs = std::filesystem;
    const auto link = [&](const fs::path& target, const std::string& name) {
        // An existing name is left alone, so several examples can run in one folder. A relative
        // target would be resolved from the link's own folder, so both source and build folder
        // should be absolute.
        if (!fs::exists(fs::path(folder) / name)) fs::create_directory_symlink(target, fs::path(folder) / name);
    };
    link(buildFolder, "build");
    for (const auto& entry : fs::directory_iterator(sourceFolder())) {
        const std::string name = entry.path().filename();
        // Folders named build* are skipped so that "build" means only buildFolder. These are
        // links, not copies: what a command writes below them lands in the source tree.
        if (entry.is_directory() && !name.starts_with("build") && !name.starts_with(".")) link(entry.path(), name);
    }
    // With pipefail, a failure early in a pipeline shows in the exit status even when the last
    // program succeeds.
    return Subprocess::run({"bash", "-o", "pipefail", "-c", command}, {}, {std::nullopt, folder});
}

// Codec and pixel format of the first video stream, such as "h264,yuv420p". ffprobe's exit status
// is not looked at.
std::string videoFormat(const std::string& path)
{
    const auto probe = Subprocess::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "stream=codec_name,pix_fmt", "-of", "csv=p=0", path});
    std::string format = probe.out;
    while (!format.empty() && format.back() == '\n') format.pop_back();
    return format;
}
