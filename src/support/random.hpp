#pragma once
// Secret-grade random bytes and their lower-case hexadecimal form.

#include <span>
#include <string>

namespace korvel::support {

// Fills `bytes` from the cryptographic library's generator, or from the kernel's when the library's
// could not be seeded. A process that can get random bytes from neither stops rather than go on
// with guessable ones.
void random_bytes(std::span<unsigned char> bytes);

// Lower-case hexadecimal, two characters per byte, high nibble first.
std::string lower_hex(std::span<const unsigned char> bytes);
// The same, added to the end of `out`.
void append_lower_hex(std::string& out, std::span<const unsigned char> bytes);

}  // namespace korvel::support
