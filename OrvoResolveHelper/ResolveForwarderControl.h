// What the helper's agent needs of the cloud-library forwarder: its two queued
// operations. Both only place work on the forwarder's own queue and return at once; the
// forwarder reports its state through resolve-cloud/status.json alone.
#pragma once

class ResolveForwarderControl {
public:
    virtual ~ResolveForwarderControl() = default;
    // Starts, restarts or stops forwarding when connection.json changed since last time.
    virtual void reloadIfNeeded() = 0;
    // Stops forwarding; status.json reads "off" once the forwarder has done so.
    virtual void stop() = 0;
};
