#include "ReaderModule.h"

#include "common/FilePath.h"

#include <windows.h>

#include <cstdio>
#include <cstdint>

namespace wardlen {

const char* const kReaderModuleName = "Reader.dll";

namespace {

const char* MachineName(std::uint16_t machine) {
    switch (machine) {
    case IMAGE_FILE_MACHINE_I386: return "32-bit (x86)";
    case IMAGE_FILE_MACHINE_AMD64: return "64-bit (x64)";
    case 0xAA64: return "ARM64";
    default: return "unknown-processor";
    }
}

// The PE header's machine against this library's own: the likeliest mistake
// is the vendor's 32-bit Reader.dll beside a 64-bit Wardlen.dll.
std::string ArchitectureMismatch(const std::string& path) {
    std::FILE* f = _wfopen(common::WidePath(path).c_str(), L"rb");
    if (!f) return {};
    unsigned char dos[64] = {};
    std::uint16_t machine = 0;
    bool pe = std::fread(dos, 1, sizeof dos, f) == sizeof dos && dos[0] == 'M' && dos[1] == 'Z';
    if (pe) {
        // The header's offset is stored at 0x3C, low byte first: 80 00 00 00 gives 128.
        const long offset = dos[0x3C] | dos[0x3D] << 8 | dos[0x3E] << 16 | static_cast<long>(dos[0x3F]) << 24;
        unsigned char head[6] = {};
        pe = std::fseek(f, offset, SEEK_SET) == 0 && std::fread(head, 1, sizeof head, f) == sizeof head &&
             head[0] == 'P' && head[1] == 'E' && head[2] == 0 && head[3] == 0;
        // Bytes 64 86 give 0x8664, the x64 machine. Without a PE signature the value is not used,
        // since the check below returns first.
        machine = static_cast<std::uint16_t>(head[4] | head[5] << 8);
    }
    std::fclose(f);
    if (!pe) return path + " is not a Windows DLL";
    const std::uint16_t own = sizeof(void*) == 8 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386;
    if (machine == own) return {};
    return path + " is a " + MachineName(machine) + " DLL; this Wardlen.dll is " + MachineName(own) +
           " and needs the encoder vendor's " + MachineName(own) + " Reader.dll (or use Kestavel's other build)";
}

} // namespace

void* OpenReaderModule(const std::string& path, std::string& why) {
    // The wide path: Wardlen's folder may have a name outside the ANSI code page.
    const std::wstring wide = common::WidePath(path);
    // What Reader.dll loads in turn is looked for beside it and in System32,
    // never in the working folder or PATH, where a user could put a DLL.
    if (HMODULE module =
            LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS))
        return module;
    const DWORD error = GetLastError();
    if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
        why = "there is no encoder driver " + path + " (the encoder vendor's Reader.dll goes there)";
    } else {
        why = ArchitectureMismatch(path);
        if (why.empty())
            why = path + " cannot be loaded (Windows error " + std::to_string(error) +
                  (error == ERROR_MOD_NOT_FOUND ? ": a DLL it needs is missing" : "") + ")";
    }
    return nullptr;
}

void* FindReaderSymbol(void* module, const std::string& name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name.c_str()));
}

void CloseReaderModule(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

// Pointer size tells the 32-bit build; in a 64-bit one Find tries the plain name alone.
bool ReaderUsesStdcall32() { return sizeof(void*) == 4; }

} // namespace wardlen
