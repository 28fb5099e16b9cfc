// The GPU layer the Metal decode path runs on: devices, command queues, command buffers
// and buffers with Metal's storage rules. This machine has no GPU, so by default there is
// no device at all and callers take their CPU paths. Setting ORVO_METAL_DEVICE to
// "simulated" (unified memory, shared storage) or "simulated-discrete" (managed storage,
// a separate device copy of every buffer) gives one simulated device whose command
// queue runs committed work in order on a thread of its own, so the code above it meets
// the same threading, completion and coherence rules as on a real GPU.
//
// Built as a shared library: the program and the SDK's GPU library loaded into it share
// one copy, as they would share the system framework.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mtl {

enum ResourceOptions : uint32_t {
    ResourceStorageModeShared = 0,
    ResourceStorageModeManaged = 16,
};

// A buffer as the CPU and the device see it. With shared storage both views are one
// memory. With managed storage the device works on its own copy: bytes the CPU wrote
// reach the device only through didModifyRange, and bytes the device wrote reach the
// CPU only through a command buffer's synchronizeResource. New buffers are zero-filled.
class Buffer {
public:
    // Nothing when the memory cannot be had.
    static std::shared_ptr<Buffer> make(size_t length, ResourceOptions options);
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    void* contents() { return cpu_.get(); }
    size_t length() const { return length_; }
    ResourceOptions storage() const { return options_; }
    // Managed storage: copies [location, location + length) of the CPU view to the
    // device copy, clipped to the buffer. Nothing to do for shared storage.
    void didModifyRange(size_t location, size_t length);
    // The bytes as work running on the device sees them; only for that work.
    std::byte* deviceContents() { return options_ == ResourceStorageModeManaged ? device_.get() : cpu_.get(); }

private:
    friend class CommandBuffer;
    // Memory from calloc, so that a length that cannot be had gives no buffer, as on a GPU.
    struct Free {
        void operator()(std::byte* memory) const;
    };
    using Memory = std::unique_ptr<std::byte[], Free>;
    Buffer(size_t length, ResourceOptions options, Memory cpu, Memory device);
    size_t length_;
    ResourceOptions options_;
    Memory cpu_;
    Memory device_; // none for shared storage
};

class CommandQueue;

// Work recorded for the device. commit() hands it to its queue; the steps run in order
// on the queue's thread, after everything committed earlier.
class CommandBuffer : public std::enable_shared_from_this<CommandBuffer> {
public:
    explicit CommandBuffer(std::weak_ptr<CommandQueue> queue) : queue_(std::move(queue)) {}

    // A step of device work (what a compute kernel would be).
    void addWork(std::function<void()> work);
    // The blit that makes the device's bytes of a managed buffer visible to the CPU.
    void synchronizeResource(const std::shared_ptr<Buffer>& buffer);
    // The blit that sets every byte of the buffer, as the device sees it, to `value`.
    void fillBuffer(const std::shared_ptr<Buffer>& buffer, uint8_t value);
    void commit();
    // Blocks until the committed work has run; at once when nothing was committed.
    void waitUntilCompleted();

private:
    friend class CommandQueue;
    std::weak_ptr<CommandQueue> queue_; // weak: the queue's thread may hold the last buffer
    std::vector<std::function<void()>> steps_;
    bool committed_ = false;
    bool completed_ = false;
};

// One ordered stream of command buffers with its own thread.
class CommandQueue : public std::enable_shared_from_this<CommandQueue> {
public:
    CommandQueue();
    ~CommandQueue();
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    std::shared_ptr<CommandBuffer> commandBuffer();

private:
    friend class CommandBuffer;
    struct State;
    void enqueue(std::shared_ptr<CommandBuffer> buffer);
    void waitFor(const CommandBuffer& buffer);
    std::unique_ptr<State> state_;
};

class Device {
public:
    Device(std::string name, bool unifiedMemory) : name_(std::move(name)), unified_(unifiedMemory) {}

    const std::string& name() const { return name_; }
    bool hasUnifiedMemory() const { return unified_; }
    std::shared_ptr<CommandQueue> newCommandQueue() const;
    // Nothing when the length is 0 or the memory cannot be had.
    std::shared_ptr<Buffer> newBuffer(size_t length, ResourceOptions options) const;

private:
    std::string name_;
    bool unified_;
};

// Every device of the machine: none unless ORVO_METAL_DEVICE asks for the simulated one.
std::vector<std::shared_ptr<Device>> CopyAllDevices();
// The first device of CopyAllDevices(), or nothing.
std::shared_ptr<Device> CreateSystemDefaultDevice();

} // namespace mtl
