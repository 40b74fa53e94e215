/*
 * Turns a password into a salted hash string and checks passwords against one, initialising
 * libsodium before either.
 */
#include "shell/PasswordHash.h"

#include <sodium.h>
#include <stdexcept>

namespace kestavel {

namespace {
void EnsureSodium() {
    // Initialised once, even across threads; a failure is remembered, so later calls throw too.
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium could not be initialised");
}
} // namespace

bool IsStoredPasswordForm(std::string_view value) {
    // The - 1 drops the literal's closing zero; a value shorter than the prefix simply compares
    // unequal.
    return value.substr(0, sizeof crypto_pwhash_argon2id_STRPREFIX - 1) == crypto_pwhash_argon2id_STRPREFIX;
}

std::string MakeStoredPassword(std::string_view password) {
    EnsureSodium();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("out of memory while storing the password");
    return out;
}

bool StoredPasswordMatches(std::string_view stored, std::string_view password) {
    EnsureSodium();
    // The verifier needs a zero-terminated string, which a string_view need not be.
    std::string copy(stored);
    return crypto_pwhash_str_verify(copy.c_str(), password.data(), password.size()) == 0;
}

} // namespace kestavel
