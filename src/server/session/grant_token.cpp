/*
 * Makes random token bytes from the library's generator, or from the kernel's if that fails, and
 * provides the hex encoding and the comparison of tokens.
 */
#include "server/session/grant_token.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>

#include "support/log/log.hpp"

namespace korvel::server::session {

namespace {

// The kernel's generator, for the rare case that the library's could not be seeded.
bool kernel_random(TokenBytes& bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may deliver fewer bytes than asked: if 20 of 32 arrive, the next call asks for the
    // remaining 12 at offset 20. EINTR only repeats the call.
    const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

TokenBytes random_token_bytes() {
  TokenBytes bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1) return bytes;
  if (kernel_random(bytes)) return bytes;
  support::log::fatal("server::plugin_auth", "No secure random source for grant tokens");
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // 0xa7 gives 'a' from the shift and '7' from the mask.
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
  return out;
}

bool token_equals(std::string_view presented, std::string_view expected) {
  // CRYPTO_memcmp reads expected.size() bytes from both sides, so unequal lengths must be turned
  // away first.
  if (presented.size() != expected.size()) return false;
  return CRYPTO_memcmp(presented.data(), expected.data(), expected.size()) == 0;
}

}  // namespace korvel::server::session
