#include "Metal.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace mtl {

Buffer::Buffer(size_t length, ResourceOptions options)
    : options_(options), cpu_(length), device_(options == ResourceStorageModeManaged ? length : 0)
{
}

void Buffer::didModifyRange(size_t location, size_t length)
{
    if (options_ != ResourceStorageModeManaged || location >= cpu_.size()) {
        return;
    }
    const size_t count = std::min(length, cpu_.size() - location);
    std::memcpy(device_.data() + location, cpu_.data() + location, count);
}

void CommandBuffer::addWork(std::function<void()> work)
{
    if (!committed_) {
        steps_.push_back(std::move(work));
    }
}

void CommandBuffer::synchronizeResource(const std::shared_ptr<Buffer>& buffer)
{
    addWork([buffer] {
        if (buffer->options_ == ResourceStorageModeManaged) {
            std::memcpy(buffer->cpu_.data(), buffer->device_.data(), buffer->cpu_.size());
        }
    });
}

void CommandBuffer::commit()
{
    auto queue = queue_.lock();
    if (committed_ || !queue) {
        return;
    }
    committed_ = true;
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
    state_->thread = std::thread([state = state_.get()] {
        std::unique_lock lock(state->mutex);
        for (;;) {
            state->changed.wait(lock, [&] { return state->stopping || !state->pending.empty(); });
            if (state->pending.empty()) {
                return;
            }
            auto buffer = std::move(state->pending.front());
            state->pending.pop_front();
            lock.unlock();
            for (auto& step : buffer->steps_) {
                step();
            }
            lock.lock();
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
    return std::make_shared<Buffer>(length, options);
}

std::vector<std::shared_ptr<Device>> CopyAllDevices()
{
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
