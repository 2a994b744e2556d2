#pragma once

#include <netinet/in.h>

#include <chrono>
#include <string>
#include <vector>

namespace Gloamvale::Net {

using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr int kInvalidSocket = -1;

// Makes a peer that closes early an error result instead of a process-ending signal.
// Safe to call any number of times; false when the signal disposition cannot be set.
bool IgnoreBrokenPipeSignal();

bool SetNonBlocking(int socket);

// Waits until `socket` is ready for `events` (POLLIN/POLLOUT) or the deadline passes. An
// interrupted wait is retried; true when ready (error and hang-up count as ready, so the next
// call reports them).
bool WaitForSocket(int socket, short events, SteadyTime deadline);

// Milliseconds left until `deadline`, for poll(); 0 once it has passed.
int MillisecondsUntil(SteadyTime deadline);

void CloseSocket(int& socket);

// Tries the addresses in order with a non-blocking connect bounded by `deadline`; the first that
// connects is returned as a non-blocking socket, every other socket is closed. kInvalidSocket when
// none connects.
int ConnectFirstReachable(const std::vector<sockaddr_in>& addresses, SteadyTime deadline);

// The oldest queued OpenSSL error as text, or "unknown TLS error"; clears the queue.
std::string TakeTlsErrorText();

}  // namespace Gloamvale::Net
