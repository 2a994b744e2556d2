/*
 * Runs the cycle behind ServiceStatusProbe. A worker thread, started once by Start, calls the
 * account probe and then the game-server probe. It publishes both answers together under
 * statusMutex, then sleeps on a condition variable until the interval ends or the destructor asks
 * it to stop. GetStatus copies the latest published pair.
 */
#include "apps/launcher/services/service_status_probe.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Gloamvale::Launcher {

struct ServiceStatusProbe::State {
    ServiceProbeFunction accountProbe;
    ServiceProbeFunction gameServerProbe;
    std::int32_t intervalMs = kMinimumProbeIntervalMs;
    mutable std::mutex statusMutex;
    ServiceStatus status;
    std::thread worker;
    std::atomic<bool> started{false};
    std::atomic<bool> stopRequested{false};
    std::condition_variable wake;
    std::mutex wakeMutex;

    void RunProbeLoop();
};

namespace {

// An empty std::function reads as offline instead of throwing std::bad_function_call.
bool Ask(const ServiceProbeFunction& probe) { return probe ? probe() : false; }

}  // namespace

void ServiceStatusProbe::State::RunProbeLoop() {
    while (!stopRequested.load()) {
        const bool account = Ask(accountProbe);
        const bool gameServer = Ask(gameServerProbe);
        {
            std::lock_guard<std::mutex> lock(statusMutex);
            // hasResult and both flags change in one locked assignment, so a reader never sees one
            // cycle's account answer beside another cycle's game answer.
            status = ServiceStatus{true, account, gameServer};
        }
        std::unique_lock<std::mutex> lock(wakeMutex);
        // The deadline is fixed once per cycle, so a wakeup that comes early waits only for what
        // remains. With 250 ms and a wakeup after 100 ms, the next wait is about 150 ms.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(intervalMs);
        while (!stopRequested.load()) {
            const auto remaining =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (remaining.count() <= 0) {
                break;
            }
            wake.wait_for(lock, remaining);
        }
    }
}

ServiceStatusProbe::ServiceStatusProbe(ServiceProbeFunction accountProbe, ServiceProbeFunction gameServerProbe,
                                       std::int32_t intervalMs)
    : state_(std::make_unique<State>()) {
    state_->accountProbe = std::move(accountProbe);
    state_->gameServerProbe = std::move(gameServerProbe);
    state_->intervalMs = std::max(intervalMs, kMinimumProbeIntervalMs);
}

ServiceStatusProbe::~ServiceStatusProbe() {
    state_->stopRequested.store(true);
    {
        // Taking the wait's mutex for a moment closes the gap between the
        // worker's test of the flag and the start of its wait, so closing
        // never sits out a whole interval.
        std::lock_guard<std::mutex> lock(state_->wakeMutex);
    }
    state_->wake.notify_all();
    if (state_->worker.joinable()) {
        state_->worker.join();
    }
}

void ServiceStatusProbe::Start() {
    bool expected = false;
    if (!state_->started.compare_exchange_strong(expected, true)) {
        return;
    }
    State* state = state_.get();
    // The raw State pointer stays valid for the thread's life because the destructor joins the
    // worker before state_ is freed.
    state_->worker = std::thread([state] { state->RunProbeLoop(); });
}

ServiceStatus ServiceStatusProbe::GetStatus() const {
    std::lock_guard<std::mutex> lock(state_->statusMutex);
    return state_->status;
}

std::int32_t ServiceStatusProbe::intervalMs() const { return state_->intervalMs; }

}  // namespace Gloamvale::Launcher
