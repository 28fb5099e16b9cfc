/*
 * Drives the loader through whole start, use and finish cycles and checks the status each step
 * returns. Folders of symbolic links give InitializeSdk one defect at a time, and small text clips
 * then exercise opening and decoding. The SDK's started state is shared by the whole process, so
 * each test declares a Finish first: it is destroyed last and leaves the next test an unstarted
 * SDK.
 */
#include "R3DSDK.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>

namespace {

const std::string good = R3DSDK_LIBRARY_FOLDER;

// A library folder holding the given R3D library beside the real GPU libraries.
void makeFolder(const TemporaryDirectory& folder, const std::string& r3dLibrary)
{
    if (!r3dLibrary.empty()) {
        // The link is named REDR3D.so whatever the target is called, so the loader finds a
        // substitute library under the expected name.
        ASSERT_EQ(symlink(r3dLibrary.c_str(), (folder / "REDR3D.so").c_str()), 0);
    }
    ASSERT_EQ(symlink((good + "/REDDecoder.so").c_str(), (folder / "REDDecoder.so").c_str()), 0);
    ASSERT_EQ(symlink((good + "/REDMetal.so").c_str(), (folder / "REDMetal.so").c_str()), 0);
}

// Also runs when an ASSERT leaves the test early. A second FinalizeSdk, or one after a failed
// start, does no harm.
struct Finish {
    ~Finish() { R3DSDK::FinalizeSdk(); }
};

TEST(R3DSDKLoader, RefusesFoldersThatAreNotAbsolute)
{
    Finish finish;
    for (const char* folder : {"", ".", "lib", "./lib"}) {
        EXPECT_EQ(R3DSDK::InitializeSdk(folder, R3DSDK::OPTION_RED_METAL), R3DSDK::ISLibraryPathNotAbsolute) << folder;
    }
    EXPECT_EQ(R3DSDK::InitializeSdk(nullptr, 0), R3DSDK::ISLibraryPathNotAbsolute);
}

TEST(R3DSDKLoader, TellsAMissingLibraryAMissingEntryPointAndAnotherVersionApart)
{
    Finish finish;
    {
        TemporaryDirectory empty;
        EXPECT_EQ(R3DSDK::InitializeSdk(empty.path().c_str(), R3DSDK::OPTION_RED_METAL), R3DSDK::ISLibraryNotFound);
    }
    {
        TemporaryDirectory folder;
        // The GPU libraries are the real ones here, so the status can only come from the R3D
        // library.
        makeFolder(folder, R3DSDK_MISSING_ENTRY_POINTS);
        EXPECT_EQ(R3DSDK::InitializeSdk(folder.path().c_str(), R3DSDK::OPTION_RED_METAL), R3DSDK::ISSymbolNotFound);
    }
    {
        TemporaryDirectory folder;
        makeFolder(folder, R3DSDK_OTHER_VERSION);
        EXPECT_EQ(R3DSDK::InitializeSdk(folder.path().c_str(), R3DSDK::OPTION_RED_METAL),
                  R3DSDK::ISLibraryVersionMismatch);
    }
    {
        // The GPU libraries are needed only for the GPU path.
        TemporaryDirectory folder;
        ASSERT_EQ(symlink((good + "/REDR3D.so").c_str(), (folder / "REDR3D.so").c_str()), 0);
        EXPECT_EQ(R3DSDK::InitializeSdk(folder.path().c_str(), R3DSDK::OPTION_RED_METAL), R3DSDK::ISLibraryNotFound);
        // Same folder, other options: OK instead of ISAlreadyInitialized also shows that the
        // failed start left nothing loaded.
        ASSERT_EQ(R3DSDK::InitializeSdk(folder.path().c_str(), R3DSDK::OPTION_RED_NONE), R3DSDK::ISInitializeOK);
        R3DSDK::FinalizeSdk();
    }
}

TEST(R3DSDKLoader, StartsOpensAClipAndFinishes)
{
    Finish finish;
    TemporaryDirectory folder;
    // The temporary stream closes at the end of the statement, so the clip is complete on disk
    // before it is opened.
    std::ofstream(folder / "A001.R3D") << "R3D-STANDIN 1\nsize 64 36\nframes 3\nfps 25\n";

    {
        // The file exists, so this status comes from the SDK not being started, not from the path.
        R3DSDK::Clip before((folder / "A001.R3D").c_str());
        EXPECT_EQ(before.Status(), R3DSDK::LSSdkNotInitialized);
    }
    ASSERT_EQ(R3DSDK::InitializeSdk(good.c_str(), R3DSDK::OPTION_RED_METAL), R3DSDK::ISInitializeOK);
    EXPECT_EQ(R3DSDK::InitializeSdk(good.c_str(), R3DSDK::OPTION_RED_METAL), R3DSDK::ISAlreadyInitialized);
    EXPECT_NE(std::string(R3DSDK::GetSdkVersion()).find("stand-in"), std::string::npos);
    {
        // The inner scope destroys both clips before FinalizeSdk unloads the libraries they call
        // into.
        R3DSDK::Clip clip((folder / "A001.R3D").c_str());
        ASSERT_EQ(clip.Status(), R3DSDK::LSClipLoaded);
        EXPECT_EQ(clip.Width(), 64u);
        EXPECT_EQ(clip.Height(), 36u);
        EXPECT_EQ(clip.VideoFrameCount(), 3u);
        EXPECT_FLOAT_EQ(clip.VideoAudioFramerate(), 25.0f);
        EXPECT_FALSE(clip.RmdSidecarPresent());

        R3DSDK::Clip missing((folder / "B001.R3D").c_str());
        EXPECT_EQ(missing.Status(), R3DSDK::LSFileNotFound);
    }
    R3DSDK::FinalizeSdk();
    EXPECT_EQ(R3DSDK::InitializeSdk(good.c_str(), R3DSDK::OPTION_RED_METAL), R3DSDK::ISInitializeOK);
}

TEST(R3DSDKLoader, TheStandInRefusesPictureSizesThatWrap)
{
    Finish finish;
    TemporaryDirectory folder;
    // At full size every frame size of this clip wraps in 64 bits.
    std::ofstream(folder / "A001.R3D") << "R3D-STANDIN 1\nsize 2147483647 2147483647\nframes 3\nfps 25\n";
    ASSERT_EQ(R3DSDK::InitializeSdk(good.c_str(), R3DSDK::OPTION_RED_METAL), R3DSDK::ISInitializeOK);
    {
        R3DSDK::Clip clip((folder / "A001.R3D").c_str());
        ASSERT_EQ(clip.Status(), R3DSDK::LSClipLoaded);
        // Non-null and 16-byte aligned, which leaves the size as the only reason for
        // DSOutputBufferInvalid.
        alignas(16) unsigned char buffer[64];
        // Each side rounds up to 2^31, giving 2^62 pixels. At 4 bytes each that is 2^64, which
        // wraps to 0 and would seem to fit 64 bytes; at 6 bytes it wraps to 2^63.
        for (const auto pixelType : {R3DSDK::PixelType_8Bit_BGRA_Interleaved, R3DSDK::PixelType_16Bit_RGB_Interleaved}) {
            R3DSDK::VideoDecodeJob job;
            job.mode = R3DSDK::DECODE_FULL_RES_PREMIUM;
            job.pixelType = pixelType;
            job.outputBuffer = buffer;
            job.outputBufferSize = sizeof buffer;
            EXPECT_EQ(clip.DecodeVideoFrame(0, job), R3DSDK::DSOutputBufferInvalid) << pixelType;
        }
        R3DSDK::AsyncDecompressJob sizeJob;
        sizeJob.clip = &clip;
        sizeJob.mode = R3DSDK::DECODE_FULL_RES_PREMIUM;
        EXPECT_EQ(R3DSDK::GpuDecoder::GetSizeBufferNeeded(sizeJob), 0u);
    }
}

} // namespace
