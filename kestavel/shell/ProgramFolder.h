// The program folder: where Option.ini, the log files and Client.mdb live.
#pragma once

#include <string>

namespace kestavel {

// KESTAVEL_HOME when set, else the data folder installed for the executable's
// folder (Windows's registry; the Debian package's /var/lib/kestavel), else
// the executable's folder; with a trailing separator.
const std::string& ProgramFolder();

} // namespace kestavel
