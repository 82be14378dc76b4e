#pragma once
// Sends single key events to the operating system. Key codes are those of `Key` (0 to 120).

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "domain/result.hpp"

namespace korvel::domain {

class KeyboardPort {
 public:
  virtual ~KeyboardPort() = default;

  // Whether this key can be sent at all.
  virtual bool supports(std::uint8_t key_code) = 0;
  // Whether the program may send keystrokes.
  virtual bool has_permission() = 0;
  virtual void request_permission() = 0;
  // One key-down event.
  virtual boost::asio::awaitable<Result<void>> press(std::uint8_t key_code) = 0;
  // One key-up event.
  virtual boost::asio::awaitable<Result<void>> release(std::uint8_t key_code) = 0;
};

}  // namespace korvel::domain
