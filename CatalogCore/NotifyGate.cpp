#include "CatalogCore/NotifyGate.h"

namespace DriveHelperStatus {

NotifyGate& NotifyGate::shared()
{
    // Never destroyed, so status writes from threads that outlive static destruction
    // still find it.
    static NotifyGate* gate = new NotifyGate;
    return *gate;
}

bool NotifyGate::shouldPost(DriveHelperPhase phase, double now)
{
    std::lock_guard lock(lock_);
    if (lastPostedPhase_ == phase && now - lastPostedAt_ < 1.0) return false;
    lastPostedAt_ = now;
    lastPostedPhase_ = phase;
    return true;
}

} // namespace DriveHelperStatus
