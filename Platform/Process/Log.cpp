#include "Platform/Process/Log.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

namespace Log {

namespace {

bool journalPresent()
{
    static const bool present = [] {
        struct stat status;
        return stat("/run/systemd/journal/socket", &status) == 0 && S_ISSOCK(status.st_mode);
    }();
    return present;
}

// A program run in a terminal shows its log there; run as a service or in the
// background, it logs to the journal.
bool toJournal()
{
    return journalPresent() && !isatty(STDERR_FILENO);
}

// systemd sets JOURNAL_STREAM to "<device>:<inode>" of the stream it connects standard
// error to; a child that inherited the variable with another standard error does not match.
bool stderrIsJournalStream()
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat status;
    if (!stream || fstat(STDERR_FILENO, &status) != 0) {
        return false;
    }
    return std::string(stream) == std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

int priority(Level level)
{
    switch (level) {
    case Level::debug: return 7;
    case Level::info: return 6;
    case Level::error: return 3;
    }
    return 6;
}

} // namespace

void write(Level level, std::string_view category, std::string_view message)
{
    if (toJournal()) {
        int sent = sd_journal_send("MESSAGE=%.*s", int(message.size()), message.data(),
                                   "PRIORITY=%d", priority(level),
                                   "SUBSYSTEM=com.stavra.orvo",
                                   "CATEGORY=%.*s", int(category.size()), category.data(),
                                   "SYSLOG_IDENTIFIER=%s", program_invocation_short_name,
                                   nullptr);
        if (sent >= 0)
            return;
        // A journal that refuses the entry must not lose it: fall through to stderr.
    }
    if (level == Level::debug && !debugWanted()) {
        return;
    }
    std::string line;
    line.reserve(category.size() + 2 + message.size());
    line.append(category).append(": ").append(message);
    stderrLine(line);
}

std::string destination()
{
    if (!toJournal()) {
        return "standard error";
    }
    return std::string("the journal (journalctl ") + (geteuid() == 0 ? "" : "--user ") + "-t "
        + program_invocation_short_name + ")";
}

bool debugWanted()
{
    const char* value = std::getenv("ORVO_LOG_DEBUG");
    return value && *value && std::string_view(value) != "0";
}

void stderrLine(std::string_view line)
{
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line).push_back('\n');
    const char* next = whole.data();
    size_t left = whole.size();
    while (left > 0) {
        ssize_t written = ::write(STDERR_FILENO, next, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        next += written;
        left -= size_t(written);
    }
}

void debugLine(std::string_view line)
{
    if (debugWanted()) {
        stderrLine(line);
    } else if (stderrIsJournalStream()) {
        stderrLine("<7>" + std::string(line));
    }
}

} // namespace Log
