// The transfer beacon's operations. The process that runs a transfer marks it started,
// refreshes it with heartbeats well within every 30 seconds and marks it finished;
// readers count a beacon only while it is active and fresh, so a writer that dies or
// stops refreshing stops blocking them on its own. Reads that fail count as no
// transfer; failed writes are ignored.
#pragma once

#include "CatalogCore/TransferBeacon.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace TransferActivity {

// <support root>/orvo-transfer-state.json
std::string url();

// A beacon older than this is stale.
inline constexpr std::chrono::seconds heartbeatTimeout{30};

// Writes a new active beacon of this process over whatever the file held: the
// non-empty paths as given and the volumes they lie on.
void markStarted(const std::vector<std::string>& sourcePaths, const std::vector<std::string>& destinationPaths);
// Restamps an active beacon (whoever wrote it) and makes this process its writer;
// does nothing when the file is unreadable or inactive.
void heartbeat();
// Writes an inactive beacon with no paths.
void markFinished();

// The mount path of the volume under the volumes root that the path lies on.
std::optional<std::string> mount(const std::string& path);

// The beacon when it is active and fresh.
std::optional<TransferBeacon> snapshot();
bool isBusy();
// Whether an active, fresh beacon involves the path.
bool involves(const std::string& path);
// Whether the path equals one of the beacon's mounts or paths or one lies inside the
// other; neither the beacon's activity nor its freshness counts here.
bool involves(const std::string& path, const TransferBeacon& beacon);

} // namespace TransferActivity
