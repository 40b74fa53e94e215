#include "shell/LibrarySearch.h"

#include <windows.h>

namespace kestavel {

const char* const kEncoderDriverFile = "Reader.dll";

void RestrictLibrarySearch() {
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
    // Also for whatever still uses the older search order's current folder.
    SetDllDirectoryW(L"");
}

} // namespace kestavel
