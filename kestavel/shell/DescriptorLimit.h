// Every connection holds a descriptor: the usual soft limit of 1024 would let
// a thousand idle connections lock the hotel-management system out.
#pragma once

namespace kestavel {

// Raises the soft limit on open descriptors to the hard limit; false when it could not.
bool RaiseDescriptorLimit();

} // namespace kestavel
