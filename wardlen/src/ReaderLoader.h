// Whether the card encoder's driver can be called. On Linux it is linked
// when the library loads; on Windows Reader.dll is loaded from Wardlen.dll's
// own folder, so a vendor's driver dropped there takes the simulator's place.
#pragma once

namespace wardlen {

#ifdef _WIN32
// Loads Reader.dll on first use; false when it or one of its ten functions is missing.
bool ReaderDriverAvailable();
#else
inline bool ReaderDriverAvailable() { return true; }
#endif

} // namespace wardlen
