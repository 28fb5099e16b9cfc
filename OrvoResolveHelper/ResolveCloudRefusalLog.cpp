#include "OrvoResolveHelper/ResolveCloudRefusalLog.h"

#include <cctype>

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
        return Line{Log::Level::info, "No " + connection_ + " " + kind_ + " " + outcome_ + " in the last minute ("
                                          + std::to_string(total_) + " in all)"};
    }
    std::string count = outcome_ + " " + std::to_string(uncounted_) + " more " + connection_
        + (uncounted_ == 1 ? " " : "s ") + kind_ + " in the last minute";
    count[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(count[0])));
    lastLine_ = now;
    uncounted_ = 0;
    return Line{Log::Level::error, count};
}
