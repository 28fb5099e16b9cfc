/*
 * Charges the time between two samples to the project, day and hour of the later one, and keeps
 * the sums in pending entries keyed by project and day. Recording depends on two remembered
 * values, the previous sample's time and the project last seen rendering; resetting the sampling
 * clears these but not the sums. Draining hands the sums out and empties the store, and restoring
 * adds them back to whatever was recorded meanwhile.
 */
#include "Resolve/Activity/ResolveActivityLedger.h"

#include "Platform/Formats/Text.h"
#include "Resolve/TimelineEditor/FrameMath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

ResolveActivityLedger::Entry::Entry(std::string projectId, std::string day)
    : projectId(std::move(projectId))
    , day(std::move(day))
{
}

bool ResolveActivityLedger::Entry::isEmpty() const
{
    return activeSeconds == 0 && renderSeconds == 0 && renders == 0;
}

namespace {

// Counts restored from outside may sit anywhere in the 64-bit range; a total holds at
// its end rather than wrap (the frame math's saturating sum serves seconds as well).
void add(int64_t& total, int64_t amount)
{
    total = FrameMath::sum(total, amount);
}

} // namespace

void ResolveActivityLedger::Entry::merge(const Entry& other)
{
    add(activeSeconds, other.activeSeconds);
    add(renderSeconds, other.renderSeconds);
    add(renders, other.renders);
    // Indexing creates a missing page or hour at zero, so keys found only in the other entry are
    // carried over.
    for (const auto& [page, seconds] : other.pageSeconds) add(pageSeconds[page], seconds);
    for (const auto& [hour, seconds] : other.hourSeconds) add(hourSeconds[hour], seconds);
}

ResolveActivityLedger::ResolveActivityLedger(double maxSampleGap, double inputIdleLimit, Calendar calendar)
    : maxSampleGap(maxSampleGap)
    , inputIdleLimit(inputIdleLimit)
    , calendar(std::move(calendar))
{
}

// Zero padding makes these texts sort in date order, which drain() relies on.
std::string ResolveActivityLedger::dayOf(Date now) const
{
    const Calendar::Components c = calendar.components(now);
    char day[32];
    std::snprintf(day, sizeof day, "%04d-%02d-%02d", c.year, c.month, c.day);
    return day;
}

ResolveActivityLedger::Entry& ResolveActivityLedger::entry(const std::string& projectId, Date now)
{
    const std::string day = dayOf(now);
    return pending_.try_emplace(projectId + "|" + day, projectId, day).first->second;
}

void ResolveActivityLedger::record(const ResolveActivityTracker::Sample& sample)
{
    const Date now = sample.now;
    const double elapsed = lastSampleAt_ ? std::chrono::duration<double>(now - *lastSampleAt_).count() : 0;
    lastSampleAt_ = now;
    // The gap is a setting: a negative or NaN one adds nothing, an infinite one no bound.
    const double counted = std::min(elapsed, maxSampleGap);
    // Rounds to whole seconds: 2.5 becomes 3 and 0.4 becomes 0. The remainder is not carried over,
    // as lastSampleAt_ has already moved on. A clock that went backwards adds nothing.
    const int64_t seconds = counted > 0 ? static_cast<int64_t>(std::round(counted)) : 0;

    const bool sameProjectRendering = sample.rendering && sample.projectId == renderingProjectId_;
    // A render counts when a sample first shows it over, on that sample's day. This stands before
    // the project check so that a sample without a project also ends it.
    if (renderingProjectId_ && !sameProjectRendering) {
        add(entry(*renderingProjectId_, now).renders, 1);
        renderingProjectId_.reset();
    }
    if (!sample.projectId) return;
    if (sample.rendering) renderingProjectId_ = sample.projectId;
    if (seconds < 1) return;

    const bool active = sample.resolveFrontmost && sample.inputIdleSeconds < inputIdleLimit;
    if (!active && !sample.rendering) return;

    // Fetched only once there is time to add, so idle samples create no entries.
    Entry& totals = entry(*sample.projectId, now);
    if (sample.rendering) add(totals.renderSeconds, seconds);
    if (!active) return;
    add(totals.activeSeconds, seconds);
    add(totals.hourSeconds[std::to_string(calendar.components(now).hour)], seconds);
    if (sample.page) {
        const std::string page = Text::lowercased(*sample.page);
        // Time on an unlisted page still counts as active and in its hour, just under no page.
        if (std::find(pages.begin(), pages.end(), page) != pages.end()) add(totals.pageSeconds[page], seconds);
    }
}

std::vector<ResolveActivityLedger::Entry> ResolveActivityLedger::drain()
{
    std::vector<Entry> entries;
    for (auto& [key, entry] : pending_)
        if (!entry.isEmpty()) entries.push_back(std::move(entry));
    pending_.clear();
    // The map runs by project first, so the order by day has to be made here.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.day != b.day ? a.day < b.day : a.projectId < b.projectId;
    });
    return entries;
}

void ResolveActivityLedger::restore(const std::vector<Entry>& entries)
{
    for (const Entry& restored : entries) {
        // try_emplace copies the entry only when its key is new; otherwise the counts are merged,
        // also for duplicates within the list.
        const auto [found, inserted] = pending_.try_emplace(restored.projectId + "|" + restored.day, restored);
        if (!inserted) found->second.merge(restored);
    }
}

void ResolveActivityLedger::resetSampling()
{
    lastSampleAt_.reset();
    renderingProjectId_.reset();
}
