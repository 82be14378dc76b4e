/*
 * Compares a presented token with the expected one through OpenSSL.
 */
#include "server/state/grant_token.hpp"

#include <openssl/crypto.h>

namespace korvel::server::state {

bool token_equals(std::string_view presented, std::string_view expected) {
  // CRYPTO_memcmp reads expected.size() bytes from both buffers, so unequal lengths must return
  // first.
  if (presented.size() != expected.size()) return false;
  return CRYPTO_memcmp(presented.data(), expected.data(), expected.size()) == 0;
}

}  // namespace korvel::server::state
