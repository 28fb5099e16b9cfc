// The user-activity gate: the main application marks moments of user activity, and
// background catalog work in every process that opens the catalog backs off while the
// user is active. The mark lives in the marking process (a 2-second deadline) and in
// the "user-active" file beside the catalog file (seconds since 1970).
#pragma once

#include <functional>
#include <string>

class CatalogDatabase;

namespace CatalogActivity {

void noteUserActivity(CatalogDatabase& catalog);

// True within 2 seconds of this process's last mark, or when the file's stamp lies less
// than `within` seconds before or after now. An unreadable stamp counts as idle, and so
// does one further in the future than the window, so a clock stepped back cannot stall
// the background work for ever.
bool isUserActive(CatalogDatabase& catalog, double within = 2.5);

// Polls every 0.08 s until the user is idle, or until `stopWaiting` (when given) says
// so; returns at once on the main thread.
void waitUntilUserIdle(CatalogDatabase& catalog, const std::function<bool()>& stopWaiting = {});

std::string userActivePath(const CatalogDatabase& catalog);

} // namespace CatalogActivity
