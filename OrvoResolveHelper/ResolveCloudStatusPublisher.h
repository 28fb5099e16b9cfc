// Writes the forwarder's status.json on a thread of its own, so that no relay waits
// for a file write and its fsync: each publish() replaces a status not yet written,
// and the writes come at most `spacing` apart (the first after a quiet spell at once).
// Each write is atomic, as ResolveCloudLibraryFiles::writeStatus makes it.
//
// publish() and flush() may be called from any thread.
#pragma once

#include "Resolve/CloudLibrary/ResolveCloudStatus.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class ResolveCloudStatusPublisher {
public:
    explicit ResolveCloudStatusPublisher(std::string folder,
                                         std::chrono::milliseconds spacing = std::chrono::milliseconds(250));
    // Writes what is still pending, then ends the thread.
    ~ResolveCloudStatusPublisher();
    ResolveCloudStatusPublisher(const ResolveCloudStatusPublisher&) = delete;
    ResolveCloudStatusPublisher& operator=(const ResolveCloudStatusPublisher&) = delete;

    void publish(ResolveCloudStatus status);
    // Waits until the latest status published before this call is in the file, at most
    // `limit`, writing it without waiting for the spacing. False when the limit passed.
    bool flush(std::chrono::milliseconds limit);

private:
    void run();

    const std::string folder_;
    const std::chrono::milliseconds spacing_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<ResolveCloudStatus> pending_;
    uint64_t published_ = 0; // statuses handed in so far
    uint64_t written_ = 0;   // of them, the number covered by a write
    int hurrying_ = 0;       // flushes waiting: no spacing
    bool stopping_ = false;
    std::thread thread_;
};
