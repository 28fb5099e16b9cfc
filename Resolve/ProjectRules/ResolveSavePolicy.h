// When to pull a Resolve project from the cloud library, when to push it and whether
// local changes win, with the small rules about project locks, the Resolve script run
// at quit and uploads after a local save. Pure rules without state; any thread.
#pragma once

#include "Platform/Process/Clock.h"

#include <optional>
#include <string>

namespace ResolveSavePolicy {

// How long an existing lock survives after its project was last confirmed, in seconds.
inline constexpr double lockKeepGrace = 3;

struct Decision {
    bool shouldPull = false;
    bool shouldPush = false;
    bool localWins = false;

    bool operator==(const Decision&) const = default;
};

// What the sync decision is made from, named so that callers set each flag by name.
struct SyncFlags {
    bool localDirty = false;
    bool cloudAhead = false;
    bool safetyProjectOpen = false;
    bool privileged = false;
    bool foreignLockHeld = false; // accepted, and enters no result
    bool hasLibrary = false;
    bool missingLibrary = false;
    bool resolveProcessRunning = false;
    bool allowDestructivePull = false;
    bool allowTakeoverPush = false;
};

// Local changes win when there are some and a library to keep them. A pull never runs
// while the safety project is open or Resolve runs, and never over winning local
// changes; it fetches a missing library, or newer cloud work when a destructive pull is
// allowed. A push needs the right to push, local changes and a library, and overrides
// newer cloud work only when a takeover is allowed. Pull and push are never both true.
Decision syncDecision(const SyncFlags& flags);

// Checked out here: by this machine (a non-empty id), else by this user (a non-empty id).
bool isOwnCheckout(const std::string& machineId, const std::optional<std::string>& userId,
                   const std::optional<std::string>& checkoutMachineId,
                   const std::optional<std::string>& checkoutUserId);

// The project a lock is taken for: the confirmed open project as it is.
std::optional<std::string> lockProjectName(const std::optional<std::string>& confirmed);

// While no project is confirmed open, a lock taken for the last confirmed project stays
// for `grace` seconds after that project was last confirmed instead of going at once.
bool shouldKeepExistingLock(const std::optional<std::string>& confirmed,
                            const std::optional<std::string>& lastConfirmedName,
                            const std::optional<Date>& lastConfirmedAt, Date now, double grace);

// The quit script's hold is released when Resolve's status stopped answering.
bool shouldReleaseScriptForQuit(bool statusTimedOut);
// Neither the Resolve script nor an upload after a save starts while Resolve quits.
bool shouldCallResolveScript(bool resolveQuitting);
bool shouldUploadAfterLocalSave(bool resolveQuitting);

} // namespace ResolveSavePolicy
