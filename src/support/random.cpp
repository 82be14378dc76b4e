/*
 * Fills buffers with random bytes, trying OpenSSL first and the kernel second and ending the
 * process if both fail, and writes bytes as hexadecimal text.
 */
#include "support/random.hpp"

#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>

#include "support/log/log.hpp"

namespace korvel::support {

namespace {

bool kernel_random(std::span<unsigned char> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may return fewer bytes than asked for, or be interrupted by a signal, so each call
    // continues at `filled` until the span is full.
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

void random_bytes(std::span<unsigned char> bytes) {
  if (bytes.empty()) return;
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1) return;
  if (kernel_random(bytes)) return;
  log::fatal("support::random", "No secure random source");
}

void append_lower_hex(std::string& out, std::span<const unsigned char> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  out.reserve(out.size() + bytes.size() * 2);
  for (unsigned char b : bytes) {
    // For 0x3f the shift gives 3 and the mask below gives 15, which adds "3f".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
}

std::string lower_hex(std::span<const unsigned char> bytes) {
  std::string out;
  append_lower_hex(out, bytes);
  return out;
}

}  // namespace korvel::support
