#pragma once

#include <string>

namespace Gloamvale::Net {

// How connections to the game server use TLS; shared by Play and the status probe.
struct GameTlsSettings {
    bool enabled = false;
    bool verifyPeer = true;
    std::string serverName;
    std::string caFile;
};

}  // namespace Gloamvale::Net
