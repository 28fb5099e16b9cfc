/*
 * Recognises a refused login by hashing the settings at hand again, so a changed password no
 * longer matches, and carries the block through JSON.
 */
#include "Resolve/CloudLibrary/ResolveCloudLoginBlock.h"

#include "Platform/Formats/Iso8601.h"
#include "Platform/Formats/JsonRead.h"
#include "Resolve/CloudLibrary/ResolveCloudLoginGuard.h"

bool ResolveCloudLoginBlock::applies(const ResolveCloudConnection& connection, Date now) const
{
    // The end is exclusive: at until itself the login may be tried again.
    return fingerprint == ResolveCloudLoginGuard::fingerprint(connection) && now < until;
}

nlohmann::json ResolveCloudLoginBlock::toJson() const
{
    return {
        {"fingerprint", fingerprint},
        {"reason", reason},
        {"blockedAt", Iso8601::formatUTC(blockedAt, false)},
        {"until", Iso8601::formatUTC(until, false)},
    };
}

std::optional<ResolveCloudLoginBlock> ResolveCloudLoginBlock::fromJson(const nlohmann::json& object)
{
    using namespace JsonRead;
    try {
        auto fingerprint = string(object, "fingerprint");
        auto reason = string(object, "reason");
        const auto blockedAt = dateWholeSeconds(object, "blockedAt");
        const auto until = dateWholeSeconds(object, "until");
        // A missing member gives an empty optional and a wrong type throws TypeMismatch; both end
        // as no block, never a half-filled one.
        if (!fingerprint || !reason || !blockedAt || !until) return std::nullopt;
        return ResolveCloudLoginBlock{std::move(*fingerprint), std::move(*reason), *blockedAt, *until};
    } catch (const TypeMismatch&) {
        return std::nullopt;
    }
}
