// The encoder driver as it lies beside the lock library, for the start line:
// its size and SHA-256, so that an IT person can compare it with the
// vendor's (an update copies it from the older layout's folder).
#pragma once

#include <string>

namespace kestavel {

// "Encoder driver FOLDER/Reader.dll: N bytes, SHA-256 HEX", or that there is none.
std::string EncoderDriverFingerprint(const std::string& libraryFolder);

} // namespace kestavel
