#pragma once
// A package registry on 127.0.0.1 for the registry client's tests: HTTPS with a certificate signed by
// a certificate authority made at run time (its certificate is written to ca_file()), or plain HTTP.
// Each path answers as scripted; unknown paths answer 404.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support/temp_dir.hpp"

namespace korvel::packages::registry::testing {

struct RegistryAnswer {
  int status = 200;
  // Sent instead of the standard phrase; an empty one sends the status line without a phrase.
  std::optional<std::string> reason{};
  std::string body{};
  // Sent as Location.
  std::optional<std::string> location{};
  // Sends the head (announcing the whole body) and this many bytes of the body, then nothing more
  // until the registry is destroyed.
  std::optional<std::size_t> stall_after{};
  // Sends the head (announcing the whole body), then the body 512 bytes at a time with this pause
  // before each piece, until all is sent, the client hangs up or the registry is destroyed.
  std::optional<std::chrono::milliseconds> trickle{};
};

class FakeRegistry {
 public:
  explicit FakeRegistry(bool tls = true);
  ~FakeRegistry();
  FakeRegistry(const FakeRegistry&) = delete;
  FakeRegistry& operator=(const FakeRegistry&) = delete;

  // "https://127.0.0.1:<port>" (or http).
  std::string url() const;
  std::uint16_t port() const { return port_; }
  // The PEM file of the authority that signed the server's certificate.
  std::filesystem::path ca_file() const;
  // The PEM file of an authority that signed nothing here.
  std::filesystem::path other_ca_file() const;

  void answer(const std::string& path, RegistryAnswer answer);
  // Request targets in the order they arrived.
  std::vector<std::string> requests() const;
  // The targets of trickled answers whose client hung up before all was sent, in that order.
  std::vector<std::string> hung_up() const;
  // Waits until the client of a trickled answer to `target` hangs up; false when it did not
  // within `limit`.
  bool wait_for_hang_up(const std::string& target, std::chrono::milliseconds limit) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

}  // namespace korvel::packages::registry::testing
