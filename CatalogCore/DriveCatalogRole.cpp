/*
 * Turns a role into its text and back; parsing compares with rawValue(), so each spelling stands
 * once and case matters.
 */
#include "CatalogCore/DriveCatalogRole.h"

std::string_view rawValue(DriveCatalogRole role)
{
    switch (role) {
    case DriveCatalogRole::system: return "system";
    case DriveCatalogRole::origin: return "origin";
    case DriveCatalogRole::destination: return "destination";
    }
    return "system";
}

std::optional<DriveCatalogRole> driveCatalogRole(std::string_view raw)
{
    // A new role must join this list, or its text will not parse.
    for (auto role : {DriveCatalogRole::system, DriveCatalogRole::origin, DriveCatalogRole::destination}) {
        if (rawValue(role) == raw) {
            return role;
        }
    }
    return std::nullopt;
}
