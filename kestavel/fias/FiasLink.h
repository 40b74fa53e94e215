// The FIAS link's connections: as server, it listens on [Fias] Port for the
// PMS (the XML listener's allow-list applies); as client, it connects to the
// PMS's FIAS server at Host:Port and connects again, with a growing pause,
// whenever the link is lost. Each link runs on a thread of its own; a link
// that brings nothing for LinkTimeoutSeconds is dropped.
#pragma once

#include "door/DoorOperations.h"
#include "fias/FiasSettings.h"
#include "shell/ClientAllowList.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace kestavel::fias {

class Link {
public:
    Link(Settings settings, TDoorOperations& door, ClientAllowList allowed, std::string version);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Server: listens (throws ListenError when the port cannot be had).
    // Client: starts connecting. Logs what it does.
    void Start();
    // Ends every link with LE and waits for their threads.
    void Stop();
    // The port the server listens on (0 for a client).
    std::uint16_t Port() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace kestavel::fias
