/*
 * Maps grouping modes to raw and display text, and reads raw text back by comparing it with what
 * rawValue gives.
 */
#include "CatalogCore/FlattenGroupMode.h"

std::string_view rawValue(FlattenGroupMode mode)
{
    return mode == FlattenGroupMode::type ? "type" : "date";
}

std::string_view title(FlattenGroupMode mode)
{
    return mode == FlattenGroupMode::type ? "Type" : "Date";
}

std::optional<FlattenGroupMode> flattenGroupMode(std::string_view raw)
{
    // A mode missing from this list cannot be read back.
    for (const auto mode : {FlattenGroupMode::type, FlattenGroupMode::date}) {
        if (rawValue(mode) == raw) return mode;
    }
    return std::nullopt;
}
