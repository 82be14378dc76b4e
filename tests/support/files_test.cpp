// The reader of files that outside input names: what it refuses, how fast, and its cap; and the
// containment checks of names and paths.

#include "support/files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "test_support/temp_dir.hpp"

namespace korvel::support::files {
namespace {

namespace fs = std::filesystem;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so a caller can read it as soon as this returns. A failed write is not reported here; it
// shows up in the expectations on the content.
void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(ReadWholeFile, ReadsRegularFilesUpToTheCapAndRefusesEverythingElseAtOnce) {
  test::TempDir dir;
  write(dir / "small", "hello");
  write(dir / "cap", std::string(1000, 'x'));
  // With the cap of 1000 passed below, 1000 bytes must still be read in full and 1001 must be
  // refused, so the limit itself is an allowed size.
  write(dir / "over", std::string(1001, 'x'));
  fs::create_symlink(dir / "small", dir / "link");
  fs::create_directory(dir / "folder");
  // No process opens the FIFO for writing. A plain blocking open for reading would wait for a
  // writer, so the reader has to find out what it has without waiting.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // A socket file, as a program listening on it leaves behind.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // Zeroed first because copy() below adds no terminator: the zeros left behind the path end it.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir / "socket").string();
  // sun_path is a small fixed array. Strictly less leaves room for the terminating zero, and a
  // temporary directory with too long a name stops the test here instead of binding a cut path.
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  socket_path.copy(address.sun_path, socket_path.size());
  // It is bind that creates the socket file; opening such a path like a file fails with ENXIO,
  // which is the no_such_device_or_address expected below.
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

  struct Case {
    const char* name;
    fs::path path;
    // Decides which outcome is expected: when set, the read must succeed with these bytes and
    // error is not looked at; when empty, the read must fail with error.
    std::optional<std::string> content;
    std::error_code error;
  };
  const std::vector<Case> cases = {
      {"a small file", dir / "small", "hello", {}},
      {"a link to a file", dir / "link", "hello", {}},
      {"a file of exactly the cap", dir / "cap", std::string(1000, 'x'), {}},
      {"a file one byte over the cap", dir / "over", std::nullopt, std::make_error_code(std::errc::file_too_large)},
      {"a missing file", dir / "missing", std::nullopt, std::make_error_code(std::errc::no_such_file_or_directory)},
      {"a folder", dir / "folder", std::nullopt, std::make_error_code(std::errc::is_a_directory)},
      {"a FIFO without a writer", dir / "fifo", std::nullopt, not_a_regular_file()},
      {"a socket", dir / "socket", std::nullopt, std::make_error_code(std::errc::no_such_device_or_address)},
      {"a character device", "/dev/null", std::nullopt, not_a_regular_file()},
  };
  for (const Case& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const std::expected<std::string, std::error_code> read = read_whole_file(c.path, 1000);
    // Covers opening and reading together, and is checked for refusals as well as successes. Two
    // seconds leaves room for a busy machine while still catching a wait. A call that never
    // returned would hang the test before this line.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << c.name;
    if (c.content) {
      // The streamed text is evaluated only when the assertion fails, so error() is not called on
      // a result that holds a value.
      ASSERT_TRUE(read) << c.name << ": " << read.error().message();
      EXPECT_EQ(*read, *c.content) << c.name;
    } else {
      ASSERT_FALSE(read) << c.name;
      // Two error codes are equal only if number and category both match. The expected ones from
      // make_error_code are in the generic category, so the same errno under the system category
      // would fail here.
      EXPECT_EQ(read.error(), c.error) << c.name << ": " << read.error().message();
    }
  }
  ::close(listener);
  EXPECT_EQ(not_a_regular_file().message(), "Not a regular file");
}

TEST(ReadWholeFile, ReadsFilesWhoseSizeTheSystemDoesNotReport) {
  // Files of /proc report a size of 0 and still have content.
  const std::expected<std::string, std::error_code> status = read_whole_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_NE(status->find("Pid:"), std::string::npos);
  // A size of 0 passes a check made before reading, so the cap must also hold for the bytes that
  // actually arrive.
  const std::expected<std::string, std::error_code> capped = read_whole_file("/proc/self/status", 10);
  ASSERT_FALSE(capped);
  // Comparing with std::errc goes through error conditions and so is looser than the comparison of
  // two codes in the test above: a system-category code that maps to this condition matches too.
  EXPECT_EQ(capped.error(), std::errc::file_too_large);
}

TEST(OpenRegularFile, GivesADescriptorThatBlocksInItsReadsAgain) {
  test::TempDir dir;
  write(dir / "file", "abc");
  auto file = open_regular_file(dir / "file");
  ASSERT_TRUE(file);
  // O_NONBLOCK is a status flag and is read with F_GETFL, while close-on-exec belongs to the
  // descriptor and is read with F_GETFD. Should fcntl fail here, its -1 has all bits set and fails
  // the check as well.
  EXPECT_EQ(::fcntl(file->get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(file->get(), F_GETFD) & FD_CLOEXEC, 0);
  char buffer[8];
  // The buffer is larger than the file, so a count of 3 shows that the descriptor still stands at
  // the start and that opening consumed nothing.
  EXPECT_EQ(::read(file->get(), buffer, sizeof buffer), 3);
}

TEST(PathContainment, NamesAndPathsStayWhereTheyBelong) {
  // Dots matter only when they make up the whole name: "a..b" and ".hidden" pass, "." and ".." do
  // not.
  for (const std::string_view name : {"icon.svg", "a..b", ".hidden", "plugin-id"}) EXPECT_TRUE(is_plain_file_name(name)) << name;
  // The view with a zero byte needs its length of 3 spelled out, since a view made from the bare
  // literal would end after "a". The backslash is refused too, although POSIX treats it as an
  // ordinary character.
  for (const std::string_view name : std::vector<std::string_view>{"", ".", "..", "a/b", "a\\b", "/a", std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(is_plain_file_name(name)) << name;
  }

  struct Case {
    fs::path root;
    fs::path target;
    bool inside;
  };
  // Paths are compared by component, not as text: "/a/bc" begins with the characters of "/a/b" but
  // is its sibling. The root does not lie inside itself, and a trailing slash, which
  // std::filesystem reads as an empty last component, must not change that.
  for (const Case& c : std::vector<Case>{{"/a/b", "/a/b/c", true},
                                         {"/a/b", "/a/b/c/d", true},
                                         {"/a/b", "/a/b", false},
                                         {"/a/b", "/a/b/", false},
                                         {"/a/b", "/a/bc", false},
                                         {"/a/b", "/a", false},
                                         {"/a/b", "/x/b/c", false}}) {
    EXPECT_EQ(lies_inside(c.root, c.target), c.inside) << c.root << " " << c.target;
  }

  test::TempDir dir;
  fs::create_directories(dir / "root" / "sub");
  fs::create_directories(dir / "elsewhere");
  write(dir / "root" / "sub" / "file", "x");
  write(dir / "elsewhere" / "file", "x");
  // The link lies under root while its target does not, so a check of the written path alone would
  // accept it.
  fs::create_symlink(dir / "elsewhere" / "file", dir / "root" / "out");
  fs::create_directory_symlink(dir / "root", dir / "alias");
  EXPECT_TRUE(resolves_inside(dir / "root", dir / "root" / "sub" / "file"));
  // What does not exist yet is judged as written.
  EXPECT_TRUE(resolves_inside(dir / "root", dir / "root" / "sub" / "later.js"));
  // Here the root is given through a link and the target is not, so both sides have to be resolved
  // before they are compared.
  EXPECT_TRUE(resolves_inside(dir / "alias", dir / "root" / "sub" / "file"));
  EXPECT_FALSE(resolves_inside(dir / "root", dir / "root" / "out"));
  // Written out, this path begins with the root; only after ".." is applied does it turn out to
  // lead to the folder beside it.
  EXPECT_FALSE(resolves_inside(dir / "root", dir / "root" / ".." / "elsewhere" / "file"));
  EXPECT_FALSE(resolves_inside(dir / "root", dir / "root"));
}

}  // namespace
}  // namespace korvel::support::files
