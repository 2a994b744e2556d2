/*
 * Runs a game update to its end on the terminal. It starts the driver's worker and polls its
 * snapshot every 150 milliseconds, printing one line whenever the phase changes. Once the update
 * has finished, it prints a summary plus optional message and detail lines, and returns 0 only on
 * success.
 */
#include <chrono>
#include <iostream>
#include <system_error>
#include <thread>

#include "apps/launcher/services/game_update_driver.h"

namespace Gloamvale::Launcher {

int RunGameUpdate() {
    GameUpdateDriver driver;
    try {
        driver.Start();
    } catch (const std::system_error&) {
        std::cout << "finished: succeeded=false play-ready=false active-package=\n"
                  << "message=The game update could not start its worker thread.\n";
        return 1;
    }
    // Starts at 0, so a snapshot still in phase 0 prints nothing; the first line appears with the
    // first later phase.
    std::uint32_t printedPhase = 0;
    for (;;) {
        const GameUpdateSnapshot snapshot = driver.GetSnapshot();
        const auto phase = static_cast<std::uint32_t>(snapshot.phase);
        if (phase != printedPhase) {
            std::cout << "[phase " << static_cast<std::int32_t>(phase) << "] " << snapshot.status << " ("
                      << snapshot.bytesReceived << "/" << snapshot.bytesTotal << ")\n"
                      << std::flush;
            printedPhase = phase;
        }
        if (snapshot.finished) {
            std::cout << "finished: succeeded=" << (snapshot.succeeded ? "true" : "false")
                      << " play-ready=" << (snapshot.playReady ? "true" : "false")
                      << " active-package=" << snapshot.clientPath << '\n';
            if (!snapshot.error.empty()) {
                std::cout << "message=" << snapshot.error << '\n';
            }
            if (!snapshot.errorDetail.empty()) {
                std::cout << "detail=" << snapshot.errorDetail << '\n';
            }
            std::cout << std::flush;
            return snapshot.succeeded ? 0 : 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
}

}  // namespace Gloamvale::Launcher
