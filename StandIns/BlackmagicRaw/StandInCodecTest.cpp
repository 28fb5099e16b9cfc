/*
 * Drives the codec through its public interface, loading the library from a folder as a program
 * would. The fixture writes a described clip to a temporary file, opens it and submits read jobs.
 * The recorder, called on worker threads, answers each successful read with a processing job and
 * stores a copy of every outcome under a lock. Tests flush the codec before looking at the
 * outcomes, so no callback is still adding to them.
 */
#include "StandIns/BlackmagicRaw/BlackmagicRawAPI.h"
#include "StandIns/BlackmagicRaw/SyntheticClip.h"
#include "StandIns/BlackmagicRaw/SyntheticPicture.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

namespace {

// What the codec reported for one job.
struct Completion {
    std::uint64_t frame = 0;
    bool processed = false; // ProcessComplete, else ReadComplete
    HRESULT result = S_OK;
    std::uint32_t width = 0, height = 0;
    BlackmagicRawResourceFormat format = 0;
    std::vector<unsigned char> pixels = {};
};

// Reads frames the way a program does: every read that succeeds is decoded with the
// format and scale asked for. The job's user data is its frame index.
class Recorder final : public IBlackmagicRawCallback {
public:
    BlackmagicRawResourceFormat format = blackmagicRawResourceFormatRGBAU8;
    BlackmagicRawResolutionScale scale = blackmagicRawResolutionScaleFull;

    std::vector<Completion> completions()
    {
        std::lock_guard lock(mutex_);
        return completions_;
    }

    HRESULT QueryInterface(BlackmagicRawIID, void**) override { return E_NOTIMPL; }
    // The fixture owns the recorder as a plain member, so nothing is counted and the fixed 1 never
    // leads to deletion.
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }

    void ReadComplete(IBlackmagicRawJob* job, HRESULT result, IBlackmagicRawFrame* frame) override
    {
        void* userData = nullptr;
        job->GetUserData(&userData);
        if (result == S_OK) {
            IBlackmagicRawJob* process = nullptr;
            // Both settings are read on a worker without a lock, so a test may change them only
            // while no job is running.
            frame->SetResourceFormat(format);
            frame->SetResolutionScale(scale);
            EXPECT_EQ(frame->CreateJobDecodeAndProcessFrame(&process), S_OK);
            // Set before Submit, because another worker may run ProcessComplete at once.
            process->SetUserData(userData);
            EXPECT_EQ(process->Submit(), S_OK); // ProcessComplete releases it
        }
        // The processing job is already submitted, so its completion can be recorded before this
        // one; tests cannot count on the read coming first.
        record({frameOf(userData), false, result});
        // Drops the reference that CreateJobReadFrame gave the test; the codec holds its own until
        // this callback has returned.
        job->Release();
    }

    void ProcessComplete(IBlackmagicRawJob* job, HRESULT result, IBlackmagicRawProcessedImage* image) override
    {
        void* userData = nullptr;
        job->GetUserData(&userData);
        Completion completion{frameOf(userData), true, result};
        // A failed job brings no image, which leaves the sizes at zero and the pixels empty.
        if (image) {
            void* resource = nullptr;
            std::uint32_t size = 0;
            image->GetWidth(&completion.width);
            image->GetHeight(&completion.height);
            image->GetResourceFormat(&completion.format);
            image->GetResource(&resource);
            image->GetResourceSizeBytes(&size);
            const auto* bytes = static_cast<unsigned char*>(resource);
            // Copied because the image goes away after the callback and its buffer may then serve
            // another picture.
            completion.pixels.assign(bytes, bytes + size);
        }
        record(std::move(completion));
        job->Release();
    }

    void DecodeComplete(IBlackmagicRawJob*, HRESULT) override {}
    void TrimProgress(IBlackmagicRawJob*, float) override {}
    void TrimComplete(IBlackmagicRawJob*, HRESULT) override {}
    void SidecarMetadataParseWarning(void*, const char*, std::uint32_t, const char*) override {}
    void SidecarMetadataParseError(void*, const char*, std::uint32_t, const char*) override {}
    void PreparePipelineComplete(void*, HRESULT) override {}

private:
    static std::uint64_t frameOf(void* userData) { return reinterpret_cast<std::uintptr_t>(userData); }
    void record(Completion completion)
    {
        std::lock_guard lock(mutex_);
        completions_.push_back(std::move(completion));
    }

    std::mutex mutex_;
    std::vector<Completion> completions_;
};

// Loads the library and creates a codec for each test, with the recorder as its callback. The
// recorder is a member, so it is still alive when TearDown releases the codec, whose destructor
// waits for outstanding callbacks.
class StandInCodecTest : public testing::Test {
protected:
    void SetUp() override
    {
        factory_ = CreateBlackmagicRawFactoryInstanceFromPath(BLACKMAGIC_RAW_LIBRARY_DIR);
        ASSERT_NE(factory_, nullptr);
        ASSERT_EQ(factory_->CreateCodec(&codec_), S_OK);
        ASSERT_EQ(codec_->SetCallback(&recorder_), S_OK);
    }
    void TearDown() override
    {
        if (clip_)
            clip_->Release();
        if (codec_)
            codec_->Release();
        if (factory_)
            factory_->Release();
    }

    void open(const SyntheticClip& description)
    {
        const std::string path = folder_ / "clip.braw";
        // The temporary stream closes at the end of this statement, so the whole description is in
        // the file before OpenClip reads it.
        std::ofstream(path) << description.text();
        ASSERT_EQ(codec_->OpenClip(path.c_str(), &clip_), S_OK);
    }

    void read(std::uint64_t frame)
    {
        IBlackmagicRawJob* job = nullptr;
        ASSERT_EQ(clip_->CreateJobReadFrame(frame, &job), S_OK);
        job->SetUserData(reinterpret_cast<void*>(std::uintptr_t(frame)));
        ASSERT_EQ(job->Submit(), S_OK);
    }

    std::vector<Completion> processed()
    {
        std::vector<Completion> result;
        // completions() returns a copy, so moving the pixels out of it leaves the recorder's list
        // whole for later checks.
        for (auto& completion : recorder_.completions())
            if (completion.processed)
                result.push_back(std::move(completion));
        return result;
    }

    TemporaryDirectory folder_;
    Recorder recorder_;
    IBlackmagicRawFactory* factory_ = nullptr;
    IBlackmagicRaw* codec_ = nullptr;
    IBlackmagicRawClip* clip_ = nullptr;
};

SyntheticClip smallClip()
{
    SyntheticClip clip;
    clip.width = 16;
    clip.height = 8;
    clip.frameCount = 10;
    clip.frameRate = 24;
    return clip;
}

TEST(StandInLoading, OnlyAnAbsoluteFolderHoldingTheLibraryGivesAFactory)
{
    EXPECT_EQ(CreateBlackmagicRawFactoryInstanceFromPath("."), nullptr);
    EXPECT_EQ(CreateBlackmagicRawFactoryInstanceFromPath("Libraries"), nullptr);
    TemporaryDirectory empty;
    EXPECT_EQ(CreateBlackmagicRawFactoryInstanceFromPath(empty.path().c_str()), nullptr);
    // The test program has no Libraries folder beside it.
    EXPECT_EQ(CreateBlackmagicRawFactoryInstanceFromExeRelativePath("Libraries"), nullptr);
}

TEST_F(StandInCodecTest, ClipFactsComeFromTheDescriptionAndBadFilesDoNotOpen)
{
    auto description = smallClip();
    // The rate goes through the text file and back, so a description that rounded 23.976 to 24
    // would be noticed.
    description.frameRate = 23.976f;
    open(description);
    std::uint64_t frames = 0;
    float rate = 0;
    EXPECT_EQ(clip_->GetFrameCount(&frames), S_OK);
    EXPECT_EQ(clip_->GetFrameRate(&rate), S_OK);
    EXPECT_EQ(frames, 10u);
    EXPECT_FLOAT_EQ(rate, 23.976f);
    IBlackmagicRawJob* job = nullptr;
    EXPECT_EQ(clip_->CreateJobReadFrame(10, &job), E_INVALIDARG);

    IBlackmagicRawClip* other = nullptr;
    const std::string junk = folder_ / "junk.braw";
    std::ofstream(junk) << "not a clip\n";
    EXPECT_NE(codec_->OpenClip(junk.c_str(), &other), S_OK);
    EXPECT_NE(codec_->OpenClip((folder_ / "missing.braw").c_str(), &other), S_OK);
}

TEST_F(StandInCodecTest, JobsFinishOutOfOrderAndFlushWaitsForEveryCallback)
{
    auto description = smallClip();
    // Frame 0 sleeps for 0.2 seconds in its processing job while the remaining workers finish
    // frames 1 to 3, so it should come last.
    description.slowFrames = {0};
    description.slowMicroseconds = 200000;
    open(description);
    for (std::uint64_t frame = 0; frame < 4; ++frame)
        read(frame);
    ASSERT_EQ(codec_->FlushJobs(), S_OK);
    const auto done = processed();
    ASSERT_EQ(done.size(), 4u);
    EXPECT_EQ(done.back().frame, 0u);
    // Four reads and four processing jobs make 8. The flush waits for the processing jobs too,
    // because each is submitted inside the callback of its read.
    EXPECT_EQ(recorder_.completions().size(), 8u);
}

TEST_F(StandInCodecTest, InjectedFaultsEndTheirJobWithAFailure)
{
    auto description = smallClip();
    description.failedReads = {1};
    description.failedProcessing = {2};
    open(description);
    for (std::uint64_t frame = 0; frame < 3; ++frame)
        read(frame);
    codec_->FlushJobs();
    for (const auto& completion : recorder_.completions()) {
        // Frame 1 fails while being read and frame 2 while being processed, though its read
        // succeeds; frame 0 passes both stages.
        const bool fails = (completion.frame == 1 && !completion.processed) || (completion.frame == 2 && completion.processed);
        EXPECT_EQ(completion.result == S_OK, !fails) << completion.frame;
        if (completion.processed) {
            EXPECT_EQ(completion.pixels.empty(), fails);
        }
    }
    EXPECT_EQ(processed().size(), 2u); // frame 1 never reached processing
}

TEST_F(StandInCodecTest, PicturesHaveTheAskedFormatAndScaleWithTheFrameIndexInRed)
{
    struct Case {
        BlackmagicRawResourceFormat format;
        BlackmagicRawResolutionScale scale;
        std::uint32_t width, height;
        std::size_t pixelBytes;
    };
    // The sizes follow from 16 by 8: half is 8 by 4, a quarter 4 by 2. Bytes per pixel are
    // channels times channel size, so three 16-bit channels take 6 and four floats take 16.
    const Case cases[] = {
        {blackmagicRawResourceFormatRGBAU8, blackmagicRawResolutionScaleFull, 16, 8, 4},
        {blackmagicRawResourceFormatBGRAU8, blackmagicRawResolutionScaleHalf, 8, 4, 4},
        {blackmagicRawResourceFormatRGBU16, blackmagicRawResolutionScaleQuarter, 4, 2, 6},
        {blackmagicRawResourceFormatRGBU16Planar, blackmagicRawResolutionScaleEighth, 2, 1, 6},
        {blackmagicRawResourceFormatRGBF32, blackmagicRawResolutionScaleFull, 16, 8, 12},
        {blackmagicRawResourceFormatRGBF32Planar, blackmagicRawResolutionScaleFull, 16, 8, 12},
        {blackmagicRawResourceFormatBGRAF32, blackmagicRawResolutionScaleFull, 16, 8, 16},
    };
    open(smallClip());
    for (const auto& c : cases) {
        recorder_.format = c.format;
        recorder_.scale = c.scale;
        read(7);
        // Flushing each round keeps the outcomes in the order of the cases and ends all use of the
        // recorder's settings before they change.
        codec_->FlushJobs();
    }
    const auto done = processed();
    ASSERT_EQ(done.size(), std::size(cases));
    for (std::size_t i = 0; i < done.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(done[i].format, c.format);
        EXPECT_EQ(done[i].width, c.width);
        EXPECT_EQ(done[i].height, c.height);
        ASSERT_EQ(done[i].pixels.size(), c.width * c.height * c.pixelBytes);
    }
    // Pixel (1, 0) of frame 7 is (7, 1, 0) with full alpha in every layout.
    const auto& rgba = done[0].pixels;
    EXPECT_EQ(std::vector<unsigned char>(rgba.begin() + 4, rgba.begin() + 8), (std::vector<unsigned char>{7, 1, 0, 255}));
    const auto& bgra = done[1].pixels;
    EXPECT_EQ(std::vector<unsigned char>(bgra.begin() + 4, bgra.begin() + 8), (std::vector<unsigned char>{0, 1, 7, 255}));
    std::uint16_t rgb16[3];
    // Skips one pixel of 6 bytes. The 16-bit values are the 8-bit ones times 257, which would take
    // 255 to 65535; red 7 becomes 1799.
    std::memcpy(rgb16, done[2].pixels.data() + 6, 6);
    EXPECT_EQ(rgb16[0], 7 * 257);
    EXPECT_EQ(rgb16[1], 257);
    std::uint16_t planar[6]; // R plane, G plane, B plane of two pixels
    // At 2 by 1 pixels each plane holds two values, so the second pixel is at indexes 1, 3 and 5.
    std::memcpy(planar, done[3].pixels.data(), 12);
    EXPECT_EQ(planar[1], 7 * 257);
    EXPECT_EQ(planar[3], 257);
    EXPECT_EQ(planar[5], 0);
    float bgraf[4];
    // Skips one 16-byte pixel; the order is blue, green, red, alpha, so index 2 is red.
    std::memcpy(bgraf, done[6].pixels.data() + 16, 16);
    EXPECT_FLOAT_EQ(bgraf[2], 7 / 255.0f);
    EXPECT_FLOAT_EQ(bgraf[1], 1 / 255.0f);
    EXPECT_FLOAT_EQ(bgraf[3], 1.0f);
}

} // namespace
