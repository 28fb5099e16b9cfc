// Keeps the status notifications of a running scan, which writes its status at every
// progress report, to about one a second while every change of phase is announced at
// once. A suppressed write is never announced later.
#pragma once

#include "CatalogCore/DriveHelperPhase.h"

#include <mutex>
#include <optional>

namespace DriveHelperStatus {

class NotifyGate {
public:
    // The one gate of the process; it lives until the process ends.
    static NotifyGate& shared();

    // Whether a status write of this phase at `now` (seconds since 1970) is announced:
    // the first one is, and so is a new phase or a write a second or more after the
    // last announced one. An announced write becomes the last one.
    bool shouldPost(DriveHelperPhase phase, double now);

private:
    std::mutex lock_;
    double lastPostedAt_ = 0;
    std::optional<DriveHelperPhase> lastPostedPhase_;
};

} // namespace DriveHelperStatus
