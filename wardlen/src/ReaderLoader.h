// The card encoder's driver, loaded from Wardlen's own folder (Reader.dll on
// Windows, libReader.so elsewhere), never from a search path, so a vendor's
// driver dropped there takes the simulator's place. The driver's functions
// are called through functions of the same names (ReaderDriver.h).
#pragma once

#include <string>
#include <vector>

namespace wardlen {

// Loads the driver when it is not loaded yet: a driver added or mended after
// a failed session start counts at the next one. False when it or one of its
// ten functions is missing.
bool ReaderDriverAvailable();

// The names under which a driver may export a function taking
// `argumentBytes` bytes of arguments: the plain name and, for a 32-bit
// stdcall driver, "Name@N" and Microsoft's "_Name@N".
std::vector<std::string> ReaderFunctionNames(const char* name, int argumentBytes, bool stdcall32);

} // namespace wardlen
