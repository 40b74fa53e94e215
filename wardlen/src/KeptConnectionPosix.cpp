#include "Session.h"

namespace wardlen {

// Closed when the library is unloaded or the process ends: the database
// libraries it needs are unloaded only after this one.
KeptConnection& Kept() {
    static KeptConnection kept;
    return kept;
}

} // namespace wardlen
