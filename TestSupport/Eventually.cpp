#include "TestSupport/Eventually.h"

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(interval);
    }
    return condition();
}

std::optional<std::string> answerWithin(std::function<std::string()> work, std::chrono::milliseconds timeout)
{
    struct Answer {
        std::atomic<bool> ready = false;
        std::string text;
    };
    auto answer = std::make_shared<Answer>();
    std::thread([answer, work = std::move(work)] {
        answer->text = work();
        answer->ready = true;
    }).detach();
    if (!eventually([&] { return answer->ready.load(); }, timeout, std::chrono::milliseconds(20))) return std::nullopt;
    return answer->text;
}
