// bmpipe throughput: a 1920 x 1080 synthetic clip decoded to rgba and piped into
// `ffmpeg -f null -`, with 1, 4 and 8 jobs in flight, beside the stand-in SDK's own rate
// for the same frames and job counts in the same run (reads and decodes, pictures
// dropped in the callback). The goal is that bmpipe adds under 10% to the SDK's time.
// A second reference, measured in the same run, is the rate at which the same bytes go
// from memory through a pipe into the same FFmpeg: when that is the slower of the two,
// it is the bound for any program that pipes frames.
//
// Usage: BmpipeBench [frames, default 240]; each figure is the best of three rounds. Build it optimised (scripts/run.sh's build/).
#include "Platform/Process/Subprocess.h"
#include "StandIns/BlackmagicRaw/BlackmagicRawAPI.h"
#include "StandIns/BlackmagicRaw/SyntheticClip.h"
#include "TestSupport/TemporaryDirectory.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Stopwatch = std::chrono::steady_clock;

constexpr int rounds = 3;

double secondsSince(Stopwatch::time_point start)
{
    return std::chrono::duration<double>(Stopwatch::now() - start).count();
}

// The SDK alone: keeps `jobs` frames in flight and drops each picture once made.
class SdkOnly final : public IBlackmagicRawCallback {
public:
    double framesPerSecond(const std::string& clipPath, std::uint32_t jobs)
    {
        IBlackmagicRawFactory* factory = CreateBlackmagicRawFactoryInstanceFromPath(BMPIPE_LIBRARIES);
        IBlackmagicRaw* codec = nullptr;
        IBlackmagicRawClip* clip = nullptr;
        if (!factory || factory->CreateCodec(&codec) != S_OK || codec->OpenClip(clipPath.c_str(), &clip) != S_OK)
            throw std::runtime_error("the stand-in SDK did not open the clip");
        codec->SetCallback(this);
        std::uint64_t frames = 0;
        clip->GetFrameCount(&frames);
        const auto start = Stopwatch::now();
        for (std::uint64_t frame = 0; frame < frames; ++frame) {
            {
                std::unique_lock lock(mutex_);
                room_.wait(lock, [&] { return inFlight_ < jobs; });
                ++inFlight_;
            }
            IBlackmagicRawJob* job = nullptr;
            clip->CreateJobReadFrame(frame, &job);
            job->Submit();
        }
        codec->FlushJobs();
        const double seconds = secondsSince(start);
        clip->Release();
        codec->Release();
        factory->Release();
        return double(frames) / seconds;
    }

    HRESULT QueryInterface(BlackmagicRawIID, void**) override { return E_NOTIMPL; }
    std::uint32_t AddRef() override { return 0; }
    std::uint32_t Release() override { return 0; }
    void ReadComplete(IBlackmagicRawJob* job, HRESULT, IBlackmagicRawFrame* frame) override
    {
        IBlackmagicRawJob* process = nullptr;
        frame->SetResourceFormat(blackmagicRawResourceFormatRGBAU8);
        frame->CreateJobDecodeAndProcessFrame(&process);
        process->Submit();
        job->Release();
    }
    void ProcessComplete(IBlackmagicRawJob* job, HRESULT, IBlackmagicRawProcessedImage*) override
    {
        job->Release();
        std::lock_guard lock(mutex_);
        --inFlight_;
        room_.notify_one();
    }
    void DecodeComplete(IBlackmagicRawJob*, HRESULT) override {}
    void TrimProgress(IBlackmagicRawJob*, float) override {}
    void TrimComplete(IBlackmagicRawJob*, HRESULT) override {}
    void SidecarMetadataParseWarning(void*, const char*, std::uint32_t, const char*) override {}
    void SidecarMetadataParseError(void*, const char*, std::uint32_t, const char*) override {}
    void PreparePipelineComplete(void*, HRESULT) override {}

private:
    std::mutex mutex_;
    std::condition_variable room_;
    std::uint32_t inFlight_ = 0;
};

// Starts argv[0] (looked up in PATH) with standard input and output on the given
// descriptors and standard error on /dev/null.
pid_t spawn(const std::vector<std::string>& argv, int input, int output)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> pointers;
    for (const auto& word : argv)
        pointers.push_back(const_cast<char*>(word.c_str()));
    pointers.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

void waitFor(pid_t pid, const std::string& what)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(what + " failed");
}

// FFmpeg reading the frames from a pipe the way a pipeline gives them.
std::vector<std::string> ffmpegReading(const std::vector<std::string>& inputArguments)
{
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin"};
    argv.insert(argv.end(), inputArguments.begin(), inputArguments.end());
    argv.insert(argv.end(), {"-f", "null", "-"});
    return argv;
}

// bmpipe | ffmpeg, with the input arguments bmpipe printed.
double bmpipeFramesPerSecond(const std::string& clipPath, const std::vector<std::string>& inputArguments,
                             std::uint32_t jobs, std::uint64_t frames)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    const auto start = Stopwatch::now();
    const pid_t bmpipe = spawn({BMPIPE_BINARY, "-t", std::to_string(jobs), clipPath}, devNull, fds[1]);
    const pid_t ffmpeg = spawn(ffmpegReading(inputArguments), fds[0], devNull);
    close(fds[0]);
    close(fds[1]);
    close(devNull);
    waitFor(bmpipe, "bmpipe");
    waitFor(ffmpeg, "ffmpeg");
    return double(frames) / secondsSince(start);
}

// The same bytes written into the same FFmpeg by a writer that has them ready, through a
// pipe as large as bmpipe makes it: what the pipe and FFmpeg allow at most.
double pipeFramesPerSecond(const std::vector<std::string>& inputArguments, std::size_t frameBytes,
                           std::uint64_t frames)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    // Written through, so the pages are real memory and not the kernel's one zero page.
    const std::vector<char> frame(frameBytes, '\x40');
    const auto start = Stopwatch::now();
    const pid_t ffmpeg = spawn(ffmpegReading(inputArguments), fds[0], devNull);
    close(fds[0]);
    close(devNull);
    for (std::uint64_t sent = 0; sent < frames; ++sent) {
        for (std::size_t at = 0; at < frameBytes;) {
            const ssize_t written = write(fds[1], frame.data() + at, frameBytes - at);
            if (written <= 0)
                throw std::runtime_error("ffmpeg stopped reading");
            at += std::size_t(written);
        }
    }
    close(fds[1]);
    waitFor(ffmpeg, "ffmpeg");
    return double(frames) / secondsSince(start);
}

std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> result;
    for (std::string word; in >> word;)
        result.push_back(word);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    const std::uint64_t frames = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 240;
    TemporaryDirectory folder;
    SyntheticClip description;
    description.width = 1920;
    description.height = 1080;
    description.frameCount = frames;
    description.frameRate = 24;
    const std::string clipPath = folder / "bench.braw";
    std::ofstream(clipPath) << description.text();

    const auto printed = Subprocess::run({BMPIPE_BINARY, "-f", clipPath});
    if (printed.exitStatus != 0)
        throw std::runtime_error("bmpipe -f failed: " + printed.err);
    const auto inputArguments = words(printed.out);

    std::printf("bmpipe, %llu frames of 1920x1080 rgba, frames per second\n", static_cast<unsigned long long>(frames));
    std::printf("%5s %14s %16s %14s %14s %16s\n", "jobs", "stand-in SDK", "bmpipe | ffmpeg", "added to SDK",
                "pipe ceiling", "added to slower");
    for (const std::uint32_t jobs : {1u, 4u, 8u}) {
        double anchor = 0, piped = 0, ceiling = 0;
        // The best of a few rounds, taken in turns, so a busy moment of the machine
        // weighs on none of the three more than on the others.
        for (int round = 0; round < rounds; ++round) {
            SdkOnly sdk;
            anchor = std::max(anchor, sdk.framesPerSecond(clipPath, jobs));
            piped = std::max(piped, bmpipeFramesPerSecond(clipPath, inputArguments, jobs, frames));
            ceiling = std::max(ceiling, pipeFramesPerSecond(inputArguments, 1920 * 1080 * 4, frames));
        }
        // Time added per frame, as a share of the reference's own time per frame.
        auto added = [piped](double reference) { return (reference / piped - 1.0) * 100.0; };
        std::printf("%5u %14.1f %16.1f %13.1f%% %14.1f %15.1f%%\n", jobs, anchor, piped, added(anchor), ceiling,
                    added(std::min(anchor, ceiling)));
    }
    std::printf("goal: bmpipe adds less than 10%% to the stand-in SDK's time per frame\n"
                "pipe ceiling: the same bytes from memory into the same ffmpeg; no program can pipe faster\n");
    return 0;
}
