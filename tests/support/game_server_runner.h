#pragma once

// Runs the dedicated game server on a background thread for tests that talk to it over loopback.
// Header only: just the game network's tests include it, and they link the server.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/game_server_host.h"
#include "tests/support/loopback_socket.h"

namespace Gloamvale::Testing {

class GameServerRunner {
public:
    // Starts the server and waits (bounded) until its loop runs or its start has failed.
    explicit GameServerRunner(Net::GameServerConfig config, Net::GameServerLimits limits = {})
        : config_(std::move(config)) {
        thread_ = std::thread([this, limits] {
            result_ = Net::RunDedicatedGameServer(
                config_,
                [this] {
                    cycles_.fetch_add(1);
                    return stop_.load();
                },
                [this](const std::string& event) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    events_.push_back(event);
                },
                limits);
            finished_.store(true);
        });
        EventuallyTrue([this] { return cycles_.load() > 0 || finished_.load(); }, std::chrono::seconds(10));
    }
    ~GameServerRunner() { Stop(); }
    GameServerRunner(const GameServerRunner&) = delete;
    GameServerRunner& operator=(const GameServerRunner&) = delete;

    // Stops the loop and returns its result.
    const Net::GameServerResult& Stop() {
        stop_.store(true);
        if (thread_.joinable()) {
            thread_.join();
        }
        return result_;
    }

    bool running() const { return cycles_.load() > 0 && !finished_.load(); }
    std::uint16_t port() const { return config_.port; }
    std::uint64_t cycles() const { return cycles_.load(); }

    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    bool HasEvent(const std::string& event) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& seen : events_) {
            if (seen == event) {
                return true;
            }
        }
        return false;
    }
    // Waits (bounded) for an event to be reported.
    bool WaitForEvent(const std::string& event, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        return EventuallyTrue([&] { return HasEvent(event); }, limit);
    }
    // Waits until the loop has run a few more cycles, so that what was sent before has been handled.
    bool WaitForCycles(std::uint64_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        const std::uint64_t target = cycles_.load() + count;
        return EventuallyTrue([&] { return cycles_.load() >= target || finished_.load(); }, limit);
    }

private:
    Net::GameServerConfig config_;
    Net::GameServerResult result_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::atomic<std::uint64_t> cycles_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::thread thread_;
};

}  // namespace Gloamvale::Testing
