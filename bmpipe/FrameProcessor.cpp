/*
 * Takes a frame through two jobs that carry the same ticket: once it is read, a second job decodes
 * and processes it, and the picture that comes back sets the probe's size or goes to the reorder
 * window. Whichever callback ends the frame reports it, and each callback releases the job it was
 * called for.
 */
#include "bmpipe/FrameProcessor.h"

#include "bmpipe/DecodeContext.h"
#include "bmpipe/FrameReorderWindow.h"

#include <cstdio>

namespace {

FrameTicket* ticketOf(IBlackmagicRawJob* job)
{
    // Starts null, so a job without user data gives a null ticket, which both callbacks check for.
    void* userData = nullptr;
    job->GetUserData(&userData);
    return static_cast<FrameTicket*>(userData);
}

// A frame of the decode that ends here, with its picture or failed.
void handOn(DecodeContext& context, std::uint32_t frameIndex, IBlackmagicRawProcessedImage* image)
{
    if (FrameReorderWindow* window = context.window)
        window->finish(frameIndex, image);
}

} // namespace

HRESULT FrameProcessor::QueryInterface(BlackmagicRawIID, void**)
{
    return E_NOTIMPL;
}

void FrameProcessor::ReadComplete(IBlackmagicRawJob* job, HRESULT result, IBlackmagicRawFrame* frame)
{
    FrameTicket* ticket = ticketOf(job);
    DecodeContext* context = ticket ? ticket->context : nullptr;
    // Read before the frame goes on: once it was written the ticket may serve another.
    const std::uint32_t frameIndex = ticket ? ticket->frameIndex.load() : 0;
    // Decides who reports the frame: ProcessComplete once the second job is submitted, otherwise
    // this callback, with a null picture.
    bool submitted = false;
    if (result == S_OK && frame && context) {
        frame->SetResourceFormat(context->resourceFormat);
        frame->SetResolutionScale(context->resolutionScale);
        IBlackmagicRawJob* process = nullptr;
        if (frame->CreateJobDecodeAndProcessFrame(&process) == S_OK && process) {
            process->SetUserData(ticket);
            submitted = process->Submit() == S_OK;
            // A submitted job is released by ProcessComplete, possibly before Submit returns here,
            // so only a refused one is released now.
            if (!submitted)
                process->Release();
        }
    }
    if (!submitted && context && !context->probing)
        handOn(*context, frameIndex, nullptr);
    job->Release();
}

void FrameProcessor::ProcessComplete(IBlackmagicRawJob* job, HRESULT result, IBlackmagicRawProcessedImage* image)
{
    FrameTicket* ticket = ticketOf(job);
    DecodeContext* context = ticket ? ticket->context : nullptr;
    const std::uint32_t frameIndex = ticket ? ticket->frameIndex.load() : 0;
    if (context && context->verbose)
        std::fprintf(stderr, "\rBRAW Frame/threads [%u][%d] ", context->nextFrame.load(), context->inFlight.load());
    const bool good = result == S_OK && image;
    if (context && context->probing) {
        std::uint32_t width = 0, height = 0;
        // Both sizes must be read before either is stored, so a failed probe leaves the context's
        // pair as it was.
        if (good && image->GetWidth(&width) == S_OK && image->GetHeight(&height) == S_OK) {
            context->width = width;
            context->height = height;
        }
    } else if (context) {
        // A failed frame goes on too: the window emits in order, so a gap would hold back every
        // later frame.
        handOn(*context, frameIndex, good ? image : nullptr);
    }
    job->Release();
}
