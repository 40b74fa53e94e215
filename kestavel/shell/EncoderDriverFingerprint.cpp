#include "shell/EncoderDriverFingerprint.h"

#include "common/DurableFile.h"
#include "shell/LibrarySearch.h"

#include <sodium.h>

namespace kestavel {

std::string EncoderDriverFingerprint(const std::string& libraryFolder) {
    const std::string path = libraryFolder + kEncoderDriverFile;
    const auto bytes = common::ReadWholeFile(path);
    if (!bytes) return "Encoder driver " + path + ": none there (every card is refused until the vendor's is put there)";
    if (sodium_init() < 0) return "Encoder driver " + path + ": its SHA-256 cannot be taken (libsodium did not start)";
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return "Encoder driver " + path + ": " + std::to_string(bytes->size()) + " bytes, SHA-256 " + hex;
}

} // namespace kestavel
