// Loading the encoder driver's module, the platform seam of ReaderLoader.cpp.
#pragma once

#include <string>

namespace wardlen {

// The driver's file name in Wardlen's folder.
extern const char* const kReaderModuleName;
// Opens the module at `path`; null when it cannot be loaded, and then `why`
// says what is wrong in words for the one who put the file there: missing,
// built for the other architecture, or what the system's loader reported.
void* OpenReaderModule(const std::string& path, std::string& why);
void* FindReaderSymbol(void* module, const std::string& name);
void CloseReaderModule(void* module);
// Whether the driver's functions are 32-bit stdcall, whose names may be decorated.
bool ReaderUsesStdcall32();

} // namespace wardlen
