// One save of Option.ini: read what is there, change some keys, replace the
// file in one step. Keys this program does not know survive.
#pragma once

#include "common/IniDocument.h"

#include <functional>
#include <string>

namespace kestavel {

// Throws std::runtime_error("Unable to write to <fileName>") when the file
// cannot be read back or the new one cannot be written; the old file stays whole.
void SaveSettingsFile(const std::string& fileName, const std::function<void(common::IniDocument&)>& change);

} // namespace kestavel
