#pragma once
// A pipe that is full and that nobody reads, as a stopped terminal or a reader that stalled leaves
// a program's output: the next write to it blocks. Header-only.

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace korvel::test_support {

struct FullPipe {
  int read_end = -1;
  int write_end = -1;

  FullPipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    read_end = ends[0];
    write_end = ends[1];
    // One page, so that filling it takes little.
    (void)::fcntl(write_end, F_SETPIPE_SZ, 4096);
    const int flags = ::fcntl(write_end, F_GETFL);
    ::fcntl(write_end, F_SETFL, flags | O_NONBLOCK);
    const std::string filler(4096, '\n');
    while (::write(write_end, filler.data(), filler.size()) > 0) {
    }
    ::fcntl(write_end, F_SETFL, flags);
  }
  ~FullPipe() {
    close_write_end();
    if (read_end >= 0) ::close(read_end);
  }
  FullPipe(const FullPipe&) = delete;
  FullPipe& operator=(const FullPipe&) = delete;

  void close_write_end() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
};

}  // namespace korvel::test_support
