#pragma once
// A KeyboardPort that writes down every key event it is asked to send ("press KeyA",
// "release ShiftLeft") and can be told to refuse some of them.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domain/ports/keyboard_port.hpp"

namespace korvel::test_support {

class RecordingKeyboard final : public domain::KeyboardPort {
 public:
  // How many times in a row pressing or letting up a key code fails before it works again; a refused
  // event is still written down. Set before use.
  std::map<std::uint8_t, int> press_failures;
  std::map<std::uint8_t, int> release_failures;
  std::set<std::uint8_t> unsupported;
  bool permission = true;

  // The error a refused event answers.
  static domain::DomainError refusal(std::uint8_t code);

  std::vector<std::string> events() const;
  void clear_events();
  int permission_requests() const;

  bool supports(std::uint8_t key_code) override;
  bool has_permission() override;
  void request_permission() override;
  boost::asio::awaitable<domain::Result<void>> press(std::uint8_t key_code) override;
  boost::asio::awaitable<domain::Result<void>> release(std::uint8_t key_code) override;

 private:
  domain::Result<void> send(const char* what, std::uint8_t code, std::map<std::uint8_t, int>& failures);

  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  int permission_requests_ = 0;
};

}  // namespace korvel::test_support
