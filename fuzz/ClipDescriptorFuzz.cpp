// The stand-in SDKs' clip files: the Blackmagic RAW stand-in's clip text and the R3D
// stand-in's descriptor with its RMD sidecar. The first byte picks the format; for an
// R3D clip the input up to the first NUL is the descriptor, the rest the sidecar.

#include "ClipModel.h"
#include "StandIns/BlackmagicRaw/SyntheticClip.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzSandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const std::string_view rest = FuzzInput::text(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        if (const auto clip = SyntheticClip::parse(std::string(rest))) SyntheticClip::parse(clip->text());
        return 0;
    }
    static const std::string clipPath = FuzzSandbox::home() + "/A001_C001.R3D";
    const auto [descriptor, sidecar] = FuzzInput::splitAt(rest, '\0');
    FuzzSandbox::store(clipPath, descriptor);
    FuzzSandbox::store(FuzzSandbox::home() + "/A001_C001.RMD", sidecar);
    R3DSDK::LoadStatus status;
    if (const auto clip = r3dstandin::loadClip(clipPath, status)) {
        size_t width = 0, height = 0;
        for (const auto mode : {R3DSDK::DECODE_FULL_RES_PREMIUM, R3DSDK::DECODE_HALF_RES_GOOD, R3DSDK::DECODE_SIXTEENTH_RES_GOOD})
            r3dstandin::decodeSize(*clip, mode, width, height);
        r3dstandin::effectiveSettings(*clip, nullptr);
        r3dstandin::audioBlockCount(*clip);
        r3dstandin::audioBlockBytes(*clip);
    }
    return 0;
}
