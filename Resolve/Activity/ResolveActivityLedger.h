// Adds up, per project and calendar day, the seconds of active work, of rendering, per
// Resolve page and per hour, and the renders that ended; the caller drains the totals
// and may restore them. Pure logic over the samples. Not for concurrent use.
#pragma once

#include "Platform/Process/Calendar.h"
#include "Resolve/Activity/ResolveActivityTracker.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ResolveActivityLedger {
public:
    struct Entry {
        std::string projectId;
        std::string day; // "2025-03-07"
        int64_t activeSeconds = 0;
        std::map<std::string, int64_t> pageSeconds; // lower-case page names of `pages`
        int64_t renderSeconds = 0;
        int64_t renders = 0;
        std::map<std::string, int64_t> hourSeconds; // "0" ... "23"

        Entry(std::string projectId, std::string day);
        bool operator==(const Entry&) const = default;

        // No active or render seconds and no renders (the maps are not looked at).
        bool isEmpty() const;
        // Adds the other entry's counts and maps; this entry's project and day stay.
        void merge(const Entry& other);
    };

    static constexpr std::array<std::string_view, 8> pages = {"media", "photo", "cut",    "edit",
                                                               "fusion", "color", "fairlight", "deliver"};

    double maxSampleGap;   // the most seconds one sample may add
    double inputIdleLimit; // input idle time below which a frontmost Resolve is active work
    Calendar calendar;     // decides a sample's day and hour

    ResolveActivityLedger(double maxSampleGap, double inputIdleLimit, Calendar calendar);

    void record(const ResolveActivityTracker::Sample& sample);
    // The non-empty pending entries by day, then project; pending is emptied.
    std::vector<Entry> drain();
    // Puts entries back, merging each into a pending one of the same project and day.
    void restore(const std::vector<Entry>& entries);
    // The next sample adds no time, and a render in progress is forgotten.
    void resetSampling();
    bool hasPending() const { return !pending_.empty(); }

private:
    Entry& entry(const std::string& projectId, Date now);
    std::string dayOf(Date now) const;

    std::map<std::string, Entry> pending_; // by "<project>|<day>"
    std::optional<Date> lastSampleAt_;
    std::optional<std::string> renderingProjectId_;
};
