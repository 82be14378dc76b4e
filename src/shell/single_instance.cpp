/*
 * Lets one program per folder run at a time, and lets a later launch ask the running one to show
 * itself. An exclusive flock on korvel.lock decides who is first; korvel.sock only carries the
 * request. The first program runs Impl::listen on a thread, which calls on_reveal; a second one
 * sends its message through tell_first and reports whether that worked. stop_listening ends the
 * thread through a pipe, after which release drops the lock, while hand_over passes it on still
 * held.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "support/log/log.hpp"

namespace korvel::shell {

namespace {

constexpr std::string_view reveal_message = "reveal\n";

std::error_code last_error() { return {errno, std::generic_category()}; }

std::expected<sockaddr_un, std::error_code> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The terminating zero must fit as well: with the 108 bytes Linux gives sun_path, the longest
  // path is 107.
  if (text.size() >= sizeof(address.sun_path)) return std::unexpected(std::make_error_code(std::errc::filename_too_long));
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

bool tell_first(const std::filesystem::path& socket_path) {
  auto address = socket_address(socket_path);
  if (!address) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool told = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0 &&
              ::write(fd, reveal_message.data(), reveal_message.size()) == static_cast<ssize_t>(reveal_message.size());
  ::close(fd);
  return told;
}

}  // namespace

struct SingleInstance::Impl {
  int lock_fd = -1;
  int listen_fd = -1;
  int stop_pipe[2] = {-1, -1};
  std::filesystem::path socket_path;
  OnReveal on_reveal;
  std::thread listener;

  // Serves one peer at a time on the listener thread, and on_reveal runs there too. It must not
  // lead to release or hand_over on this thread, as both join it.
  void listen() {
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      const int peer = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      char buffer[16] = {};
      // A peer that never writes must not hold the listener: give it a short time.
      pollfd wait_peer{peer, POLLIN, 0};
      ssize_t got = 0;
      if (::poll(&wait_peer, 1, 2000) > 0) got = ::read(peer, buffer, sizeof(buffer));
      ::close(peer);
      if (got > 0 && std::string_view(buffer, static_cast<std::size_t>(got)).starts_with("reveal") && on_reveal) {
        on_reveal();
      }
    }
  }

  // The join comes before the closing, because the thread still polls these descriptors. A second
  // call finds them at -1 and no thread to join.
  void stop_listening() {
    if (stop_pipe[1] >= 0) {
      const char byte = 1;
      [[maybe_unused]] ssize_t ignored = ::write(stop_pipe[1], &byte, 1);
    }
    if (listener.joinable()) listener.join();
    for (int* fd : {&listen_fd, &stop_pipe[0], &stop_pipe[1]}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    // Removed only while the lock is held: without it, the socket file may already belong to the
    // next program.
    if (lock_fd >= 0) {
      std::error_code ignored;
      std::filesystem::remove(socket_path, ignored);
    }
  }

  void release() {
    stop_listening();
    if (lock_fd >= 0) ::close(lock_fd);
    lock_fd = -1;
  }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::~SingleInstance() { release(); }
void SingleInstance::release() { impl_->release(); }

// The caller owns the returned descriptor, which still holds the lock. With lock_fd at -1, the
// destructor neither unlocks nor removes a socket file that a successor has made since.
int SingleInstance::hand_over() {
  impl_->stop_listening();
  return std::exchange(impl_->lock_fd, -1);
}

namespace {

// The handed-over descriptor when it is the folder's lock file itself, else -1 (and it is closed).
int kept_lock_file(int kept, const std::filesystem::path& lock_path) {
  if (kept < 0) return -1;
  struct stat held {};
  struct stat named {};
  // Device and inode tell files apart where the path cannot: a lock file deleted and made anew has
  // the same path, but a lock on the old one would keep nobody out.
  if (::fstat(kept, &held) == 0 && ::stat(lock_path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
      held.st_ino == named.st_ino) {
    return kept;
  }
  ::close(kept);
  return -1;
}

}  // namespace

std::expected<std::variant<SingleInstance::First, SingleInstance::Second>, std::error_code> SingleInstance::acquire(
    const std::filesystem::path& folder, OnReveal on_reveal, int kept_lock) {
  auto impl = std::make_unique<Impl>();
  impl->socket_path = folder / "korvel.sock";
  const std::filesystem::path lock_path = folder / "korvel.lock";
  // The lock is the open file's: taken again through the same descriptor, it is this process's still.
  impl->lock_fd = kept_lock_file(kept_lock, lock_path);
  if (impl->lock_fd < 0) impl->lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (impl->lock_fd < 0) return std::unexpected(last_error());
  if (::flock(impl->lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const std::error_code why = last_error();
    ::close(impl->lock_fd);
    impl->lock_fd = -1;
    if (why != std::errc::resource_unavailable_try_again) return std::unexpected(why);
    return Second{tell_first(impl->socket_path)};
  }
  auto address = socket_address(impl->socket_path);
  if (!address) {
    // A folder path too long for a local socket: the lock alone still keeps a second program out,
    // it just cannot ask this one to show itself.
    KLOG(warn, "shell::single_instance", "A second launch cannot reach this program: its socket path is too long",
         {{"path", impl->socket_path.string()}});
    return First{std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)))};
  }
  // Held by nobody: whatever socket file is there belongs to a program that has ended.
  ::unlink(impl->socket_path.c_str());
  impl->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listen_fd < 0) return std::unexpected(last_error());
  // The mode is set between bind and listen: until listen, a connect is refused, so nobody gets in
  // under the wider mode.
  if (::bind(impl->listen_fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
      ::chmod(impl->socket_path.c_str(), 0600) != 0 || ::listen(impl->listen_fd, 4) != 0 ||
      ::pipe2(impl->stop_pipe, O_CLOEXEC) != 0) {
    const std::error_code why = last_error();
    impl->release();
    return std::unexpected(why);
  }
  // Set before the thread starts, since the thread reads it without a lock. The raw pointer stays
  // good when impl is moved, as the Impl itself stays in place, and release joins the thread
  // before it is freed.
  impl->on_reveal = std::move(on_reveal);
  Impl* raw = impl.get();
  impl->listener = std::thread([raw] { raw->listen(); });
  return First{std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)))};
}

}  // namespace korvel::shell
