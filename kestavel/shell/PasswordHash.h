// Stored form of the administrator password: libsodium's argon2id string,
// salted at random each time a password is set.
#pragma once

#include <string>
#include <string_view>

namespace kestavel {

bool IsStoredPasswordForm(std::string_view value);
std::string MakeStoredPassword(std::string_view password);
bool StoredPasswordMatches(std::string_view stored, std::string_view password);

} // namespace kestavel
