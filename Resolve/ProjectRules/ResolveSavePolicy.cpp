/*
 * Turns sync flags, checkout ids, confirmation times and quit state into decisions, each from its
 * arguments alone. The caller therefore remembers the last confirmed project and its time, and
 * passes them in with the current time. The upload rule defers to the script rule, so the two
 * answers change together.
 */
#include "Resolve/ProjectRules/ResolveSavePolicy.h"

namespace ResolveSavePolicy {

Decision syncDecision(const SyncFlags& flags)
{
    Decision decision;
    decision.localWins = flags.localDirty && flags.hasLibrary;
    // A pull needs localWins to be false, while the push below needs localDirty and hasLibrary,
    // the very pair that makes localWins true, so the two exclude each other.
    decision.shouldPull = !flags.safetyProjectOpen && !flags.resolveProcessRunning
                          && (flags.missingLibrary || (flags.cloudAhead && flags.allowDestructivePull))
                          && !decision.localWins;
    decision.shouldPush = flags.privileged && flags.localDirty && flags.hasLibrary
                          && (!flags.cloudAhead || flags.allowTakeoverPush);
    return decision;
}

bool isOwnCheckout(const std::string& machineId, const std::optional<std::string>& userId,
                   const std::optional<std::string>& checkoutMachineId,
                   const std::optional<std::string>& checkoutUserId)
{
    if (checkoutMachineId && !checkoutMachineId->empty() && *checkoutMachineId == machineId) return true;
    return userId && !userId->empty() && checkoutUserId == userId;
}

std::optional<std::string> lockProjectName(const std::optional<std::string>& confirmed)
{
    return confirmed;
}

bool shouldKeepExistingLock(const std::optional<std::string>& confirmed,
                            const std::optional<std::string>& lastConfirmedName,
                            const std::optional<Date>& lastConfirmedAt, Date now, double grace)
{
    // With a grace of 3, an age of 2.9 seconds keeps the lock and an age of exactly 3 does not.
    return !confirmed && lastConfirmedName && !lastConfirmedName->empty() && lastConfirmedAt
           && std::chrono::duration<double>(now - *lastConfirmedAt).count() < grace;
}

bool shouldReleaseScriptForQuit(bool statusTimedOut)
{
    return statusTimedOut;
}

bool shouldCallResolveScript(bool resolveQuitting)
{
    return !resolveQuitting;
}

bool shouldUploadAfterLocalSave(bool resolveQuitting)
{
    return shouldCallResolveScript(resolveQuitting);
}

} // namespace ResolveSavePolicy
