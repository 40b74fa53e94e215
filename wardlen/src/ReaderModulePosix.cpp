/*
 * Opens the driver with dlopen and, when that fails, works out the reason. OpenReaderModule tells
 * a missing file from an unsuitable one by opening it for reading, then compares the class and
 * machine in its ELF header with this process's own. The loader's message is used only when that
 * comparison finds no mismatch.
 */
#include "ReaderModule.h"

#include <dlfcn.h>
#include <elf.h>

#include <cstdio>
#include <cstring>

namespace wardlen {

const char* const kReaderModuleName = "libReader.so";

namespace {

// The first bytes of an ELF file: magic, class, ..., machine at offset 18
// (the same in both classes).
struct ElfIdentity {
    bool elf = false;
    int elfClass = 0;
    unsigned machine = 0;
};

ElfIdentity ReadElfIdentity(const char* path) {
    ElfIdentity id;
    unsigned char head[20] = {};
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return id;
    const bool whole = std::fread(head, 1, sizeof head, f) == sizeof head;
    std::fclose(f);
    // A file shorter than 20 bytes or without the ELF magic leaves elf false, just as one that
    // cannot be opened does.
    if (!whole || std::memcmp(head, ELFMAG, SELFMAG) != 0) return id;
    id.elf = true;
    id.elfClass = head[EI_CLASS];
    // Little-endian on every platform this runs on; a big-endian file differs anyway.
    id.machine = head[18] | head[19] << 8;
    return id;
}

// The likeliest mistake: a driver for the other word size or processor.
std::string ArchitectureMismatch(const std::string& path) {
    const ElfIdentity file = ReadElfIdentity(path.c_str());
    if (!file.elf) return path + " is not a shared library";
    const int ownClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    const char* own = ownClass == ELFCLASS64 ? "64" : "32";
    if (file.elfClass != ownClass)
        return path + " is a " + (file.elfClass == ELFCLASS64 ? "64" : "32") + "-bit library; this Wardlen is " +
               own + "-bit and needs the encoder vendor's " + own + "-bit driver";
    // The running program is the reference for the processor. If its header cannot be read, the
    // comparison is skipped and the empty result lets the loader's message through.
    const ElfIdentity self = ReadElfIdentity("/proc/self/exe");
    if (self.elf && file.machine != self.machine)
        return path + " is built for another processor (ELF machine " + std::to_string(file.machine) +
               ", this program's is " + std::to_string(self.machine) + ")";
    return {};
}

} // namespace

void* OpenReaderModule(const std::string& path, std::string& why) {
    // RTLD_NOW makes an unresolved function of the driver fail here and not in the middle of a
    // card call. RTLD_LOCAL keeps its names, the same as those of Wardlen's forwarding functions,
    // out of the global lookup.
    if (void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
    const char* error = ::dlerror();
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
        why = ArchitectureMismatch(path);
        if (why.empty()) why = path + " cannot be loaded: " + (error ? error : "unknown reason");
    } else {
        why = "there is no encoder driver " + path + " (the encoder vendor's driver goes there)";
    }
    return nullptr;
}

void* FindReaderSymbol(void* module, const std::string& name) { return ::dlsym(module, name.c_str()); }

void CloseReaderModule(void* module) { ::dlclose(module); }

bool ReaderUsesStdcall32() { return false; }

} // namespace wardlen
