#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// The launcher's background check of its two outside services: on a thread
// of its own it asks two probe functions (account service, game server) once
// at start and again after every interval, and publishes the last pair of
// answers. It knows nothing of HTTP or the game protocol.
namespace Gloamvale::Launcher {

struct ServiceStatus {
    bool hasResult = false;  // set for good once the first cycle is published
    bool accountOnline = false;
    bool gameServerOnline = false;
};

// Answers whether a service is available; every failure is false.
using ServiceProbeFunction = std::function<bool()>;

inline constexpr std::int32_t kMinimumProbeIntervalMs = 250;

class ServiceStatusProbe {
public:
    // Empty probes read as false; intervals below 250 ms become 250 ms.
    // Starts nothing.
    ServiceStatusProbe(ServiceProbeFunction accountProbe, ServiceProbeFunction gameServerProbe,
                       std::int32_t intervalMs);
    // Wakes the worker and waits for a probe call in progress; no further
    // cycle begins.
    ~ServiceStatusProbe();
    ServiceStatusProbe(const ServiceStatusProbe&) = delete;
    ServiceStatusProbe& operator=(const ServiceStatusProbe&) = delete;

    // The first call starts the worker; later calls do nothing. Throws
    // std::system_error when the thread cannot be created (no retry then).
    void Start();

    ServiceStatus GetStatus() const;

    std::int32_t intervalMs() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace Gloamvale::Launcher
