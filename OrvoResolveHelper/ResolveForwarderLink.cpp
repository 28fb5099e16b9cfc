#include "OrvoResolveHelper/ResolveForwarderLink.h"

#include "OrvoResolveHelper/ResolveCloudForwarder.h"

#include <chrono>

namespace {

// The forwarder on 127.0.0.1:5432 behind the agent's two operations.
class CloudForwarder : public ResolveForwarderControl {
public:
    void reloadIfNeeded() override { forwarder_.reloadIfNeeded(); }
    void stop() override { forwarder_.stop(); }

    // The agent has waited for "off" already; this only makes sure no queued work is
    // cut short when the queue ends.
    ~CloudForwarder() override
    {
        forwarder_.stop();
        forwarder_.waitForQueuedWork(std::chrono::seconds(1));
    }

private:
    ResolveCloudForwarder forwarder_;
};

} // namespace

std::unique_ptr<ResolveForwarderControl> makeCloudForwarder() { return std::make_unique<CloudForwarder>(); }
