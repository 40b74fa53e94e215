#include "ReaderModule.h"

#include <dlfcn.h>

namespace wardlen {

const char* const kReaderModuleName = "libReader.so";

void* OpenReaderModule(const std::string& path) { return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* FindReaderSymbol(void* module, const std::string& name) { return ::dlsym(module, name.c_str()); }

void CloseReaderModule(void* module) { ::dlclose(module); }

bool ReaderUsesStdcall32() { return false; }

} // namespace wardlen
