// The disk priority of the calling thread. A long background walk of a drive lowers its
// own, so the user's reads and writes on that drive are served first.
#pragma once

// While it lives, the calling thread's I/O runs at the lowest best-effort level (not the
// idle class, which a busy disk could starve for good); the thread's earlier priority
// comes back when it ends. Where the kernel refuses, nothing changes. Create and end it
// on the same thread.
class LowIOPriority {
public:
    LowIOPriority();
    ~LowIOPriority();
    LowIOPriority(const LowIOPriority&) = delete;
    LowIOPriority& operator=(const LowIOPriority&) = delete;

private:
    int previous_ = -1; // the priority to restore; -1 when nothing was changed
};
