#include "shell/Privilege.h"

namespace kestavel {

bool RunsAsAdministrator() { return true; }

} // namespace kestavel
