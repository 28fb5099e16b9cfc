// bmpipe's answer to the SDK's callbacks, called on the SDK's threads, several at once.
// A frame that was read is decoded into the picture the run asked for; a processed
// picture is recorded by the probe or handed to the run's reorder window; a frame that
// fails anywhere on that way is handed on as failed, so it is never lost without a word.
#pragma once

#include "StandIns/BlackmagicRaw/BlackmagicRawAPI.h"

class FrameProcessor final : public IBlackmagicRawCallback {
public:
    // The object lives inside Braw for the whole run: references are not counted.
    HRESULT QueryInterface(BlackmagicRawIID iid, void** object) override;
    std::uint32_t AddRef() override { return 0; }
    std::uint32_t Release() override { return 0; }

    void ReadComplete(IBlackmagicRawJob* job, HRESULT result, IBlackmagicRawFrame* frame) override;
    void DecodeComplete(IBlackmagicRawJob*, HRESULT) override {}
    void ProcessComplete(IBlackmagicRawJob* job, HRESULT result, IBlackmagicRawProcessedImage* image) override;
    void TrimProgress(IBlackmagicRawJob*, float) override {}
    void TrimComplete(IBlackmagicRawJob*, HRESULT) override {}
    void SidecarMetadataParseWarning(void*, const char*, std::uint32_t, const char*) override {}
    void SidecarMetadataParseError(void*, const char*, std::uint32_t, const char*) override {}
    void PreparePipelineComplete(void*, HRESULT) override {}
};
