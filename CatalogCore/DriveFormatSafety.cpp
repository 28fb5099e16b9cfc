/*
 * Grades a card's protection from two flags and converts the grade to and from text. Parsing
 * compares with rawValue(), so the two directions cannot drift apart.
 */
#include "CatalogCore/DriveFormatSafety.h"

std::string_view rawValue(DriveFormatSafety safety)
{
    switch (safety) {
    case DriveFormatSafety::liveDuplicate: return "liveDuplicate";
    case DriveFormatSafety::loggedBackup: return "loggedBackup";
    case DriveFormatSafety::unprotected: return "unprotected";
    }
    // Only a value outside the enumeration gets here, and it reads as the least protected grade.
    return "unprotected";
}

std::optional<DriveFormatSafety> driveFormatSafety(std::string_view raw)
{
    // A grade left out of this list would not parse.
    for (const auto safety : {DriveFormatSafety::liveDuplicate, DriveFormatSafety::loggedBackup,
                              DriveFormatSafety::unprotected}) {
        if (rawValue(safety) == raw) return safety;
    }
    return std::nullopt;
}

DriveFormatSafety classifyDriveFormatSafety(bool hasLiveDuplicate, bool hasLoggedBackup)
{
    if (hasLiveDuplicate) return DriveFormatSafety::liveDuplicate;
    if (hasLoggedBackup) return DriveFormatSafety::loggedBackup;
    return DriveFormatSafety::unprotected;
}
