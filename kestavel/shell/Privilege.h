// Whether the program runs with the machine's administrators' rights, the
// platform seam.
#pragma once

namespace kestavel {

// Windows: an elevated member of Administrators (a filtered token under UAC
// is not). Elsewhere true: Option.ini's own rights decide who may change it.
bool RunsAsAdministrator();

} // namespace kestavel
