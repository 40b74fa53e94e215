// Settings files and the allow-list text written by hand.
#include "common/IniDocument.h"
#include "shell/ClientAllowList.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // As a file: with a byte-order mark the bytes are UTF-8 or UTF-16.
    const auto file = common::IniDocument::ParseFile(text);
    (void)common::IniDocument::ParseFile(file.SerializeFile()).Get("LockDatabase", "Engine");
    auto ini = common::IniDocument::Parse(text);
    (void)ini.GetInteger("SysOption", "DoorlockPortNo", 8886);
    (void)ini.GetString("DoorlockOption", "CommonGate", "0000");
    ini.Set("SysOption", "DoorlockPortNo", "1");
    (void)common::IniDocument::Parse(ini.Serialize()).Get("SysOption", "DoorlockPortNo");
    (void)kestavel::ClientAllowList::Parse(text).Allows("127.0.0.1");
    return 0;
}
