// How a card's content is protected before it is emptied, graded from two facts the
// caller has established.
#pragma once

#include <optional>
#include <string_view>

enum class DriveFormatSafety { liveDuplicate, loggedBackup, unprotected };

// "liveDuplicate", "loggedBackup" or "unprotected".
std::string_view rawValue(DriveFormatSafety safety);
// Nothing for any other text.
std::optional<DriveFormatSafety> driveFormatSafety(std::string_view raw);

// A live duplicate outranks a logged backup.
DriveFormatSafety classifyDriveFormatSafety(bool hasLiveDuplicate, bool hasLoggedBackup);
