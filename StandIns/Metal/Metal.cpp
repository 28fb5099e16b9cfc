/*
 * Simulates a GPU's buffers and command queues on the CPU. A CommandBuffer collects steps as
 * closures; commit passes it to its CommandQueue, whose single thread runs the steps in order and
 * then marks the buffer completed. The queue's mutex guards the pending list, the stop flag and
 * the completed flag, and one condition variable signals changes to all of them. Managed buffers
 * keep two allocations that are brought together by explicit copies.
 */
#include "Metal.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace mtl {

void Buffer::Free::operator()(std::byte* memory) const
{
    std::free(memory);
}

Buffer::Buffer(size_t length, ResourceOptions options, Memory cpu, Memory device)
    : length_(length), options_(options), cpu_(std::move(cpu)), device_(std::move(device))
{
}

std::shared_ptr<Buffer> Buffer::make(size_t length, ResourceOptions options)
{
    // calloc reports failure with null instead of throwing, and its zero fill makes the CPU and
    // device views of a managed buffer start out equal.
    const auto allocate = [length] { return Memory(static_cast<std::byte*>(std::calloc(length, 1))); };
    Memory cpu = allocate();
    Memory device = options == ResourceStorageModeManaged ? allocate() : nullptr;
    if (!cpu || (options == ResourceStorageModeManaged && !device)) {
        return nullptr;
    }
    return std::shared_ptr<Buffer>(new Buffer(length, options, std::move(cpu), std::move(device)));
}

void Buffer::didModifyRange(size_t location, size_t length)
{
    // The location test also protects the subtraction below, which would wrap for a location past
    // the end. With a length of 100, a request for 20 bytes at 90 copies 10.
    if (options_ != ResourceStorageModeManaged || location >= length_) {
        return;
    }
    const size_t count = std::min(length, length_ - location);
    std::memcpy(device_.get() + location, cpu_.get() + location, count);
}

void CommandBuffer::addWork(std::function<void()> work)
{
    // Work added after commit is dropped, because the queue's thread may already be walking
    // steps_.
    if (!committed_) {
        steps_.push_back(std::move(work));
    }
}

void CommandBuffer::synchronizeResource(const std::shared_ptr<Buffer>& buffer)
{
    // The closure holds a reference to the buffer, so the memory lives until the step has run even
    // if the caller lets go. The copy happens in step order, so it picks up device writes from
    // steps recorded before it.
    addWork([buffer] {
        if (buffer->options_ == ResourceStorageModeManaged) {
            std::memcpy(buffer->cpu_.get(), buffer->device_.get(), buffer->length_);
        }
    });
}

void CommandBuffer::fillBuffer(const std::shared_ptr<Buffer>& buffer, uint8_t value)
{
    addWork([buffer, value] { std::memset(buffer->deviceContents(), value, buffer->length()); });
}

void CommandBuffer::commit()
{
    auto queue = queue_.lock();
    // A second commit does nothing, so the steps are queued once. A buffer whose queue is gone
    // cannot be committed either.
    if (committed_ || !queue) {
        return;
    }
    committed_ = true;
    // shared_from_this needs a CommandBuffer owned by a shared_ptr, as CommandQueue::commandBuffer
    // makes it. The pending list then keeps it alive if the caller drops it.
    queue->enqueue(shared_from_this());
}

void CommandBuffer::waitUntilCompleted()
{
    auto queue = queue_.lock();
    if (committed_ && queue) {
        queue->waitFor(*this);
    }
}

struct CommandQueue::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<CommandBuffer>> pending;
    bool stopping = false;
    std::thread thread;
};

CommandQueue::CommandQueue() : state_(std::make_unique<State>())
{
    // The thread uses a plain pointer to State, which stays valid because the destructor joins
    // before state_ is freed.
    state_->thread = std::thread([state = state_.get()] {
        std::unique_lock lock(state->mutex);
        for (;;) {
            state->changed.wait(lock, [&] { return state->stopping || !state->pending.empty(); });
            // An empty list after the wait means stopping is set. Testing the list rather than the
            // flag lets queued work drain first.
            if (state->pending.empty()) {
                return;
            }
            auto buffer = std::move(state->pending.front());
            state->pending.pop_front();
            // Steps run unlocked so that other threads can commit or wait meanwhile. A step must
            // not wait for its own buffer, since completed_ is set only after the last step.
            lock.unlock();
            for (auto& step : buffer->steps_) {
                step();
            }
            lock.lock();
            // Set under the mutex, so a thread in waitFor cannot miss the change between its test
            // and its sleep.
            buffer->completed_ = true;
            state->changed.notify_all();
        }
    });
}

CommandQueue::~CommandQueue()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->changed.notify_all();
    state_->thread.join(); // runs what was committed before it stops
}

std::shared_ptr<CommandBuffer> CommandQueue::commandBuffer()
{
    // The buffer gets a weak reference, which works only when the queue itself is owned by a
    // shared_ptr, as newCommandQueue arranges.
    return std::make_shared<CommandBuffer>(weak_from_this());
}

void CommandQueue::enqueue(std::shared_ptr<CommandBuffer> buffer)
{
    {
        std::lock_guard lock(state_->mutex);
        state_->pending.push_back(std::move(buffer));
    }
    state_->changed.notify_all();
}

void CommandQueue::waitFor(const CommandBuffer& buffer)
{
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return buffer.completed_; });
}

std::shared_ptr<CommandQueue> Device::newCommandQueue() const
{
    return std::make_shared<CommandQueue>();
}

std::shared_ptr<Buffer> Device::newBuffer(size_t length, ResourceOptions options) const
{
    if (length == 0) {
        return nullptr;
    }
    return Buffer::make(length, options);
}

std::vector<std::shared_ptr<Device>> CopyAllDevices()
{
    // Read on each call, so a change of the variable affects later calls but not devices already
    // handed out.
    const char* choice = std::getenv("ORVO_METAL_DEVICE");
    const std::string device = choice ? choice : "";
    if (device == "simulated") {
        return {std::make_shared<Device>("Orvo Simulated GPU", true)};
    }
    if (device == "simulated-discrete") {
        return {std::make_shared<Device>("Orvo Simulated Discrete GPU", false)};
    }
    return {};
}

std::shared_ptr<Device> CreateSystemDefaultDevice()
{
    auto devices = CopyAllDevices();
    return devices.empty() ? nullptr : devices.front();
}

} // namespace mtl
