// What the start lines say of the lock database the lock library will use,
// as its Wardlen.ini names it: above all whether it is a simulated
// installation, whose cards open no hotel's locks.
#pragma once

#include <string>

namespace kestavel {

// `settingsFolder`: where the lock library reads Wardlen.ini; `server`:
// Option.ini's Server.
std::string LockDatabaseLine(const std::string& settingsFolder, const std::string& server);

// Where the lock library beside this program reads Wardlen.ini:
// WARDLEN_HOME, else the installer's data folder, else the program's own.
std::string LockLibrarySettingsFolder();

} // namespace kestavel
