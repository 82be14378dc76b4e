#pragma once
// A sound file opened by us as a plain file: a path is never taken as an address or a protocol, and
// what is no regular file (a folder, a named pipe, a device) is refused before anything reads it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "platform/audio/facility.hpp"

namespace korvel::platform::audio {

class SoundFile {
 public:
  static std::expected<SoundFile, OpenFailure> open(const std::string& path);

  SoundFile(SoundFile&& other) noexcept;
  SoundFile& operator=(SoundFile&& other) noexcept;
  ~SoundFile();

  int descriptor() const { return fd_; }
  // The size when it was opened.
  std::int64_t size() const { return size_; }
  // Reads up to `out.size()` bytes at `offset`; fewer only at the end of the file or on a read error.
  // Gives how many were read.
  std::size_t read_at(std::int64_t offset, std::span<std::uint8_t> out) const;

 private:
  SoundFile(int fd, std::int64_t size) : fd_(fd), size_(size) {}

  int fd_ = -1;
  std::int64_t size_ = 0;
};

}  // namespace korvel::platform::audio
