#include "OrvoResolveHelper/ResolveCloudRefusalLog.h"

std::optional<ResolveCloudRefusalLog::Line> ResolveCloudRefusalLog::refused(const std::string& why, Date now)
{
    ++total_;
    // A spell whose quiet minute went by unnoticed has ended: this one begins another.
    if (!lastLine_ || (now - *lastLine_ >= period && uncounted_ == 0)) {
        lastLine_ = now;
        total_ = 1;
        return Line{Log::Level::error, why};
    }
    ++uncounted_;
    return due(now);
}

std::optional<ResolveCloudRefusalLog::Line> ResolveCloudRefusalLog::due(Date now)
{
    if (!lastLine_ || now - *lastLine_ < period) return std::nullopt;
    if (uncounted_ == 0) {
        lastLine_.reset();
        return Line{Log::Level::info, "No local connection " + kind_ + " refused in the last minute ("
                                          + std::to_string(total_) + " in all)"};
    }
    const std::string count = "Refused " + std::to_string(uncounted_) + " more local connection"
        + (uncounted_ == 1 ? " " : "s ") + kind_ + " in the last minute";
    lastLine_ = now;
    uncounted_ = 0;
    return Line{Log::Level::error, count};
}
