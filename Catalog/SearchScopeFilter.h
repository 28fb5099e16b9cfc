// Which rows a catalog search may return: every row, only reachable rows of connected
// drives, or only rows of disconnected drives.
#pragma once

enum class SearchScopeFilter { all, onlineOnly, offlineDrivesOnly };
