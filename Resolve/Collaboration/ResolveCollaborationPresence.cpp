/*
 * Builds the statements that open a presence session and picks a SysId out of query output. Both
 * directions rest on the one SysId check in ResolvePeerText, and openingSQL gets its name through
 * applicationName, so a SysId that fails the check yields no SQL.
 */
#include "Resolve/Collaboration/ResolveCollaborationPresence.h"

#include "Platform/Formats/Text.h"
#include "Resolve/CloudLibrary/ResolveCloudHosts.h"
#include "Resolve/Collaboration/ResolvePeerText.h"

namespace ResolveCollaborationPresence {

bool isValidSysId(std::string_view text)
{
    return ResolvePeerText::isSysId(text);
}

std::optional<std::string> applicationName(std::string_view sysId)
{
    if (!isValidSysId(sysId)) return std::nullopt;
    return "Resolve_" + std::string(sysId);
}

std::optional<std::string> openingSQL(std::string_view sysId)
{
    // The name is placed between quotes without escaping, so it has to come from applicationName.
    const auto name = applicationName(sysId);
    if (!name) return std::nullopt;
    return "SET application_name = '" + *name + "';\n" + std::string(pingSQL);
}

bool needsHeldSession(const std::optional<std::string>& host)
{
    return host && Text::lowercased(*host).find(ResolveCloudHosts::poolerHostSuffix) != std::string::npos;
}

std::optional<std::string> sysId(std::string_view presenceOutput)
{
    std::optional<std::string> found;
    for (const std::string_view line : ResolvePeerText::lines(presenceOutput)) {
        // The lines hold no line breaks any more, so trimming takes spaces only.
        std::string candidate = Text::trim(line);
        if (!isValidSysId(candidate)) continue;
        // A repeated SysId is fine, but a second, different one makes the answer ambiguous.
        if (found && *found != candidate) return std::nullopt;
        found = std::move(candidate);
    }
    return found;
}

} // namespace ResolveCollaborationPresence
