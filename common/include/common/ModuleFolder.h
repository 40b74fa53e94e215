// Where a program or library lives; the platform seam for "beside the program".
#pragma once

#include <string>

namespace common {

// Folder of the running executable, with a trailing separator.
std::string ExecutableFolder();
// Folder of the module (program or shared library) that holds `address`, with a trailing separator.
std::string ModuleFolderOf(const void* address);
// The folder part of a file's path, with its trailing separator.
std::string FolderOfPath(const std::string& path);
// Folder with a trailing separator added when it lacks one.
std::string WithTrailingSeparator(std::string folder);
// Where the files of a program installed in `folder` live: the data folder
// the Windows installer recorded for that program folder (the programs sit
// where only administrators write, the hotel's files apart); else `folder`.
std::string DataFolderFor(const std::string& folder);
// Value of an environment variable, or empty.
std::string EnvironmentValue(const char* name);
// Sets an environment variable of this process (and of the programs it starts).
void SetEnvironmentValue(const char* name, const std::string& value);
// This process's identifier, as the system shows it.
long CurrentProcessId();
// Whether a process with this identifier runs on this machine now.
bool ProcessIsAlive(long processId);
// This machine's name on the network (the host or computer name); empty when unknown.
std::string HostName();

} // namespace common
