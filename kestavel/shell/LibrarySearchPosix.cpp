#include "shell/LibrarySearch.h"

namespace kestavel {

const char* const kEncoderDriverFile = "libReader.so";

void RestrictLibrarySearch() {}

} // namespace kestavel
