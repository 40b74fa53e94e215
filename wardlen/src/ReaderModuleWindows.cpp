#include "ReaderModule.h"

#include "common/FilePath.h"

#include <windows.h>

namespace wardlen {

const char* const kReaderModuleName = "Reader.dll";

void* OpenReaderModule(const std::string& path) {
    // The wide path: Wardlen's folder may have a name outside the ANSI code page.
    return LoadLibraryExW(common::WidePath(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void* FindReaderSymbol(void* module, const std::string& name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name.c_str()));
}

void CloseReaderModule(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

bool ReaderUsesStdcall32() { return sizeof(void*) == 4; }

} // namespace wardlen
