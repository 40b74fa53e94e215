#include "Session.h"

namespace wardlen {

// Never destroyed: a static destructor runs under the loader lock, where
// no driver may be called (SQLDisconnect could wait for a thread that
// waits for that lock). At the process's end the system closes the socket;
// the server rolls back nothing, as none is open between sessions.
KeptConnection& Kept() {
    static KeptConnection* kept = new KeptConnection;
    return *kept;
}

} // namespace wardlen
