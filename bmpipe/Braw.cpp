#include "bmpipe/Braw.h"

#include "bmpipe/BrawFormats.h"
#include "bmpipe/FrameReorderWindow.h"
#include "Platform/Files/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <unistd.h>

namespace {

// Decimal, as strtol reads it: leading blanks, a sign, digits up to the first non-digit.
std::optional<std::int32_t> toInt32(const std::string& text)
{
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// The folder of the running program with links resolved; empty when it cannot be told.
std::string executableFolder()
{
    char resolved[PATH_MAX];
    if (!realpath("/proc/self/exe", resolved))
        return {};
    std::string path = resolved;
    return path.substr(0, path.rfind('/'));
}

bool writeAll(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written == 0)
            errno = EIO; // no reason given: it cannot take the rest either
        if (written <= 0)
            return false;
        bytes += written;
        size -= std::size_t(written);
    }
    return true;
}

// A frame takes many trips through a default 64 KiB pipe, each waking the reader; a
// larger pipe (up to the system's limit for users) takes it in far fewer. Not a pipe, or
// no larger size allowed: nothing changes.
void widenOutputPipe(std::size_t frameBytes)
{
    int limit = 1 << 20;
    if (std::FILE* file = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
        if (std::fscanf(file, "%d", &limit) != 1)
            limit = 1 << 20;
        std::fclose(file);
    }
    const int wanted = static_cast<int>(std::min<std::size_t>(frameBytes, std::size_t(limit)));
    if (::fcntl(STDOUT_FILENO, F_GETPIPE_SZ) < wanted)
        ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, wanted);
}

} // namespace

Braw::Braw() = default;

Braw::~Braw()
{
    if (codec_)
        codec_->FlushJobs();
    if (clip_)
        clip_->Release();
    if (codec_)
        codec_->Release();
    if (factory_)
        factory_->Release();
}

void Braw::addArgs(ArgParse* parser)
{
    std::vector<std::string> formats, descriptions;
    for (const auto& format : BrawFormats::colorFormats()) {
        formats.push_back(format.option);
        descriptions.push_back(format.description);
    }
    parser->addArg({'c', "color-format", "Bit depth and order of color information to be output:"}, &colorFormat_,
                   formats, descriptions);
    parser->addArg({'t', "threads", "Number of CPU threads to use for decoding"}, &threadsText_);
    parser->addArg({'i', "in", "Start frame index for decoding"}, &inText_);
    parser->addArg({'o', "out", "End frame index for decoding"}, &outText_);
    parser->addArg({'s', "scale", "Scale input video down by this factor."}, &scaleText_, {"1", "2", "4", "8"});
    parser->addArg({'n', "info", "Print details of clip"}, &info_);
    parser->addArg({'v', "verbose", "Print more information to CERR while processing"}, &context_->verbose);
    parser->addArg({'f', "ff-format", "Print FFmpeg arguments for processing decoded video"}, &ffFormat_);
}

int Braw::validateArgs()
{
    const auto threads = toInt32(threadsText_);
    const auto in = toInt32(inText_);
    const auto out = toInt32(outText_);
    const auto scale = toInt32(scaleText_);
    // No job could ever start with fewer than one in flight.
    if (!threads || !in || !out || !scale || *threads < 1) {
        std::cerr << "Invalid BRAW parameters" << std::endl;
        std::exit(1);
    }
    threads_ = std::min(*threads, maxThreads);
    in_ = *in;
    out_ = *out;
    context_->scale = *scale;
    context_->resourceFormat = BrawFormats::colorFormat(colorFormat_)->resourceFormat;
    context_->resolutionScale = BrawFormats::resolutionScale(*scale);
    return *scale;
}

int Braw::openFile(const std::string& path)
{
    DecodeContext& context = *context_;
    context.clipPath = path;
    // A FIFO or a device would hold the SDK's open or its reads up for good.
    if (const std::string kind = RegularFile::otherKind(path); !kind.empty()) {
        std::cerr << "Failed to open BRAW clip: " << path << " (" << kind << ", not a regular file)" << std::endl;
        return 1;
    }

    // Only ever the Libraries folder beside the program (or the SDK's own install): a
    // library in the working directory must never be loaded in its place.
    const std::string folder = executableFolder();
    if (!folder.empty()) {
        factory_ = CreateBlackmagicRawFactoryInstanceFromPath((folder + "/Libraries").c_str());
        if (!factory_)
            factory_ = CreateBlackmagicRawFactoryInstanceFromExeRelativePath("Libraries");
        if (!factory_)
            factory_ = CreateBlackmagicRawFactoryInstance();
    }
    if (!factory_) {
        std::cerr << "Failed to create Blackmagic RAW factory (is Libraries/ next to bmpipe?)" << std::endl;
        return 1;
    }
    if (factory_->CreateCodec(&codec_) != S_OK || !codec_) {
        codec_ = nullptr;
        std::cerr << "Failed to create Blackmagic RAW codec" << std::endl;
        return 1;
    }
    if (codec_->OpenClip(path.c_str(), &clip_) != S_OK || !clip_) {
        clip_ = nullptr;
        std::cerr << "Failed to open BRAW clip: " << path << std::endl;
        return 1;
    }
    if (codec_->SetCallback(&processor_) != S_OK) {
        std::cerr << "Failed to set Blackmagic RAW callback" << std::endl;
        return 1;
    }
    clip_->GetFrameCount(&context.frameCount);
    clip_->GetFrameRate(&context.frameRate);

    // 0 means the end of the clip, and an end beyond the clip is cut to it. Compared in 64
    // bits, as the clip counts: a clip of more frames than 32 bits hold still streams.
    if (out_ <= 0 || static_cast<std::uint64_t>(out_) > context.frameCount)
        out_ = static_cast<std::int32_t>(std::min<std::uint64_t>(context.frameCount, INT32_MAX));
    if (context.frameCount == 0) {
        std::cerr << "BRAW clip has no frames: " << path << std::endl;
        return 1;
    }
    if (!info_ && !ffFormat_)
        std::fprintf(stderr, "[bmpipe] frames[%u..%u)/%llu\n", static_cast<std::uint32_t>(in_),
                     static_cast<std::uint32_t>(out_), static_cast<unsigned long long>(context.frameCount));

    // The probe decodes the first frame of the clip, whatever the range, to learn the
    // size of the pictures this format and scale give.
    FrameTicket probe;
    probe.context = &context;
    IBlackmagicRawJob* job = nullptr;
    if (clip_->CreateJobReadFrame(0, &job) == S_OK && job) {
        job->SetUserData(&probe);
        if (job->Submit() != S_OK)
            job->Release();
    }
    codec_->FlushJobs();
    context.probing = false;
    if (context.width == 0 || context.height == 0) {
        std::cerr << "Failed to decode the first frame of BRAW clip: " << path << std::endl;
        return 1;
    }

    if (info_)
        return printInfo();
    if (ffFormat_)
        return printFFFormat();
    return decode();
}

int Braw::printInfo()
{
    const DecodeContext& context = *context_;
    std::cout << "Braw Decoder: Orvo / Blackmagic RAW SDK 5.1\n"
              << "File: " << context.clipPath << '\n'
              << "Resolution: " << context.width << 'x' << context.height << '\n'
              << "Framerate: " << context.frameRate << '\n'
              << "Frame Count: " << context.frameCount << '\n'
              << "Scale: " << context.scale << std::endl;
    return 0;
}

int Braw::printFFFormat()
{
    const DecodeContext& context = *context_;
    const auto* format = BrawFormats::colorFormat(colorFormat_);
    if (format->ffmpegFormat.empty()) {
        std::cerr << "FFmpeg format unknown for: " << colorFormat_ << std::endl;
        return 1;
    }
    const auto in = static_cast<std::uint32_t>(in_);
    const auto out = static_cast<std::uint32_t>(out_);
    const std::uint64_t frames = out > in ? out - in : context.frameCount;
    char rate[64];
    std::snprintf(rate, sizeof rate, "%f", double(context.frameRate));
    // "-frames:v" after the input: before it, FFmpeg would take it as an input option.
    std::cout << "-f rawvideo -pixel_format " << format->ffmpegFormat << " -s " << context.width << 'x'
              << context.height << " -r " << rate << ' ' << BrawFormats::ffmpegColorOptions << " -i pipe:0 ";
    if (frames != 0)
        std::cout << "-frames:v " << frames << ' ';
    // FFmpeg's gbrp16le takes the planes as G, B, R; the SDK writes R, G, B.
    if (context.resourceFormat == blackmagicRawResourceFormatRGBU16Planar)
        std::cout << "-filter:v colorchannelmixer=0:1:0:0:0:0:1:0:1:0:0:0 ";
    std::cout.flush();
    return 0;
}

int Braw::decode()
{
    DecodeContext& context = *context_;
    const auto first = static_cast<std::uint32_t>(in_);
    const auto end = static_cast<std::uint32_t>(out_);
    // An empty range is no failure, but it is said: an empty stream alone tells nothing.
    if (first >= end) {
        if (first >= context.frameCount)
            std::fprintf(stderr, "[bmpipe] no frame to decode: -i %d is not a frame of this %llu-frame clip\n", in_,
                         static_cast<unsigned long long>(context.frameCount));
        else
            std::fprintf(stderr, "[bmpipe] no frame to decode: -o %d is not after -i %d\n", out_, in_);
        return 0;
    }
    context.nextFrame = first;
    if (context.verbose)
        std::cerr << "Begining decode of " << in_ << "-" << out_ << std::endl;
    frameBytes_ = BrawFormats::bytesPerPixel(context.resourceFormat) * context.width * context.height;
    widenOutputPipe(frameBytes_);

    FrameReorderWindow window(static_cast<std::uint32_t>(threads_), first,
                              [this](std::uint32_t frame, IBlackmagicRawProcessedImage* image) { emitFrame(frame, image); });
    std::vector<FrameTicket> tickets(static_cast<std::size_t>(threads_));
    for (auto& ticket : tickets)
        ticket.context = &context;
    context.window = &window;
    for (std::uint32_t frame = first; frame < end && !outputFailed_; ++frame) {
        window.waitForRoom(frame);
        FrameTicket& ticket = tickets[frame % tickets.size()];
        ticket.frameIndex = frame;
        ++context.inFlight;
        context.nextFrame = frame + 1;
        IBlackmagicRawJob* job = nullptr;
        bool submitted = false;
        if (clip_->CreateJobReadFrame(frame, &job) == S_OK && job) {
            job->SetUserData(&ticket);
            submitted = job->Submit() == S_OK;
            if (!submitted)
                job->Release();
        }
        if (!submitted)
            window.finish(frame, nullptr);
    }
    codec_->FlushJobs();
    context.window = nullptr;

    if (outputFailed_)
        return 1;
    if (failures_ > 0) {
        std::fprintf(stderr, "[bmpipe] %u of %u frames failed to decode and were written as black frames\n",
                     failures_.load(), end - first);
        return 1;
    }
    return 0;
}

void Braw::emitFrame(std::uint32_t frameIndex, IBlackmagicRawProcessedImage* image)
{
    DecodeContext& context = *context_;
    // Once standard output refused a frame, the frames still in flight only give their
    // slots back: none of them reaches the reader, so none is counted or said.
    if (!outputFailed_) {
        const void* pixels = image ? pixelsOf(image) : nullptr;
        if (!pixels) {
            ++failures_;
            std::fprintf(stderr, "[bmpipe] frame %u failed to decode; writing a black frame in its place\n", frameIndex);
            if (blackFrame_.empty())
                blackFrame_ = BrawFormats::blackFrame(context.resourceFormat, context.width, context.height);
            pixels = blackFrame_.data();
        }
        if (writeAll(pixels, frameBytes_)) {
            const std::int32_t done = ++context.done;
            const auto n = static_cast<unsigned long long>(done);
            if (context.frameCount != 0 && (n == 1 || n % 8 == 0 || n >= context.frameCount))
                std::fprintf(stderr, "[bmpipe] frame %u/%llu\n", static_cast<std::uint32_t>(done),
                             static_cast<unsigned long long>(context.frameCount));
        } else {
            std::fprintf(stderr, "[bmpipe] cannot write frame %u to standard output: %s\n", frameIndex,
                         std::strerror(errno));
            outputFailed_ = true;
        }
    }
    --context.inFlight;
}

const void* Braw::pixelsOf(IBlackmagicRawProcessedImage* image) const
{
    std::uint32_t width = 0, height = 0, size = 0;
    BlackmagicRawResourceFormat format = 0;
    void* resource = nullptr;
    // A picture of another size or layout would shift every later frame of the stream.
    const bool same = image->GetWidth(&width) == S_OK && width == context_->width &&
        image->GetHeight(&height) == S_OK && height == context_->height &&
        image->GetResourceFormat(&format) == S_OK && format == context_->resourceFormat &&
        image->GetResourceSizeBytes(&size) == S_OK && size >= frameBytes_ &&
        image->GetResource(&resource) == S_OK;
    return same ? resource : nullptr;
}
