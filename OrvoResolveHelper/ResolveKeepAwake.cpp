#include "OrvoResolveHelper/ResolveKeepAwake.h"

#include "Platform/Files/UserDefaults.h"
#include "Platform/Process/IdleInhibitor.h"
#include "Platform/Process/Log.h"

#include <utility>

namespace {
constexpr const char* logCategory = "resolve-keep-awake";
}

bool ResolveKeepAwake::isEnabled()
{
    const auto value = UserDefaults::value(defaultsSuite, defaultsKey);
    return value && value->is_boolean() ? value->get<bool>() : true;
}

void ResolveKeepAwake::setEnabled(bool enabled)
{
    if (!UserDefaults::set(defaultsSuite, defaultsKey, enabled)) {
        Log::error(logCategory, "Couldn’t store the keep-awake switch in " + UserDefaults::path(defaultsSuite));
    }
}

ResolveKeepAwake::Acquire ResolveKeepAwake::systemAcquire()
{
    return []() -> Hold {
        auto inhibitor = std::make_shared<IdleInhibitor>("Orvo", "Orvo: Resolve project open on the cloud library",
                                                         logCategory);
        return inhibitor->held() ? inhibitor : nullptr;
    };
}

ResolveKeepAwake::ResolveKeepAwake(Acquire acquire) : acquire_(std::move(acquire)) {}

ResolveKeepAwake::~ResolveKeepAwake() { release(); }

void ResolveKeepAwake::update(bool projectOpen)
{
    const bool enabled = isEnabled();
    if (projectOpen && enabled) {
        idleSince_.reset();
        acquireIfNeeded();
        return;
    }
    if (std::exchange(refused_, false)) Log::info(logCategory, "No longer trying to hold off sleep");
    if (!held()) return;
    if (!enabled) {
        release();
        return;
    }
    const Date now = Clock::now();
    const Date since = idleSince_.value_or(now);
    idleSince_ = since;
    if (now - since >= std::chrono::seconds(static_cast<int>(graceSeconds))) release();
}

void ResolveKeepAwake::acquireIfNeeded()
{
    if (held()) return;
    hold_ = acquire_();
    if (!hold_) {
        // Retried at every update; said once while it lasts (no logind, for one).
        if (!std::exchange(refused_, true)) Log::error(logCategory, "Couldn’t hold off sleep");
        return;
    }
    refused_ = false;
    Log::info(logCategory, "Holding off idle system sleep while a Resolve project is open");
}

void ResolveKeepAwake::release()
{
    if (!held()) return;
    hold_.reset();
    idleSince_.reset();
    Log::info(logCategory, "Released the sleep hold");
}
