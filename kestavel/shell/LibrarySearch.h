// Where the program looks for a library loaded by name, the platform seam.
#pragma once

namespace kestavel {

// Windows: a DLL loaded by a bare name (Qt's plugins, the encoder vendor's
// Reader.dll and what it loads) is looked for in the program's folder and
// System32 only, never in the working folder or PATH, where a user could
// have put one. First thing in main. Nothing to do elsewhere: a library is
// loaded by its path.
void RestrictLibrarySearch();

// The encoder vendor's driver, as the lock library loads it from its own
// folder (Windows: Reader.dll; elsewhere libReader.so).
extern const char* const kEncoderDriverFile;

} // namespace kestavel
