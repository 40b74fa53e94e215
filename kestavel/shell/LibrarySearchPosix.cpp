#include "shell/LibrarySearch.h"

namespace kestavel {

void RestrictLibrarySearch() {}

} // namespace kestavel
