// Whether the drive agent's work on a path waits: the settings ask scans and walks to
// wait for transfers, and the user's pause or a transfer involving the path holds.
#pragma once

#include <string>

namespace DriveHold {

bool heldByTransferOrPause(const std::string& path);

} // namespace DriveHold
