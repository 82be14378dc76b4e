/*
 * Opens a path read-only, accepts it only when fstat shows a regular file, and then serves reads
 * at explicit offsets. Each object owns its descriptor and closes it once; a move hands it over
 * and leaves -1 behind. Reads go through pread, which moves no shared file position, so one
 * read_at does not disturb another.
 */
#include "platform/audio/sound_file.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvel::platform::audio {

std::expected<SoundFile, OpenFailure> SoundFile::open(const std::string& path) {
  auto cannot_open = [](int error) {
    return std::unexpected(OpenFailure{OpenFailure::Kind::CannotOpen, std::system_category().message(error)});
  };
  // Non-blocking, so that a named pipe or a device cannot hold the engine up at the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return cannot_open(errno);
  // The descriptor has an owner from here on, so each refusal below closes it by returning.
  SoundFile file(fd, 0);
  struct stat status {};
  // errno becomes text before the return destroys the file, whose close could change it.
  if (::fstat(fd, &status) != 0) return cannot_open(errno);
  if (S_ISDIR(status.st_mode)) return cannot_open(EISDIR);
  if (!S_ISREG(status.st_mode)) {
    return std::unexpected(OpenFailure{OpenFailure::Kind::CannotOpen, "not a regular file"});
  }
  file.size_ = status.st_size;
  return file;
}

SoundFile::SoundFile(SoundFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

SoundFile& SoundFile::operator=(SoundFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

SoundFile::~SoundFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t SoundFile::read_at(std::int64_t offset, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::pread(fd_, out.data() + done, out.size() - done, offset + static_cast<std::int64_t>(done));
    // A signal interrupted the call before it read anything, so the same range is asked for again.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace korvel::platform::audio
