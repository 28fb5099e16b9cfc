#include "OrvoResolveHelper/ResolveForwarderLink.h"

namespace {

// This build carries no forwarder: nothing listens on 127.0.0.1:5432, and status.json
// keeps whatever it says (off when missing).
class NoForwarder : public ResolveForwarderControl {
public:
    void reloadIfNeeded() override {}
    void stop() override {}
};

} // namespace

std::unique_ptr<ResolveForwarderControl> makeCloudForwarder() { return std::make_unique<NoForwarder>(); }
