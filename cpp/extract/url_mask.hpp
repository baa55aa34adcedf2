// Showing an endpoint URL without the credentials it may carry.
#pragma once

#include <string>
#include <string_view>

namespace vorlane::extract {

// `url` as it may appear in a message or a log: the password of its user
// information becomes "***" ("http://user:***@host/v1"), and user
// information without a password, often a token on its own, becomes "***"
// entirely ("http://***@host/v1").  Everything else is kept as it is, so a
// URL without user information comes back unchanged, even an invalid one.
std::string masked_url(std::string_view url);

// `text` with every occurrence of the secret part of `url` (what
// masked_url hides) replaced by "***"; for texts from elsewhere (a library's
// error message) that might quote it.  Secrets shorter than three
// characters are left alone, as replacing them would garble the text.
std::string without_secret(std::string_view text, std::string_view url);

}  // namespace vorlane::extract
