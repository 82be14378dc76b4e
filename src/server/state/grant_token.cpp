#include "server/session/grant_token.hpp"

#include <openssl/crypto.h>

namespace korvel::server::session {

bool token_equals(std::string_view presented, std::string_view expected) {
  if (presented.size() != expected.size()) return false;
  return CRYPTO_memcmp(presented.data(), expected.data(), expected.size()) == 0;
}

}  // namespace korvel::server::session
