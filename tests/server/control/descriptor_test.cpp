/*
 * Checks the JSON text of a control descriptor and the way it reaches the disk. The writing tests
 * work in a temporary folder, compare the file with what descriptor_json gives for the same value,
 * and count folder entries to find leftovers. The writer returns an error code, so a false result
 * means success.
 */
#include "server/control/descriptor.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "test_support/temp_dir.hpp"

namespace korvel::server::control {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // The mask drops the file type bits, so a regular file and a folder can both be compared with
  // plain modes such as 0600 and 0700.
  return st.st_mode & 0777;
}

const ControlDescriptor descriptor{1, "127.0.0.1", 53117, "/control", "0.9.0"};

TEST(ControlDescriptor, IsIndentedJsonOneMemberALine) {
  EXPECT_EQ(descriptor_json(descriptor),
            "{\n"
            "  \"protocol\": 1,\n"
            "  \"host\": \"127.0.0.1\",\n"
            "  \"port\": 53117,\n"
            "  \"basePath\": \"/control\",\n"
            "  \"appVersion\": \"0.9.0\"\n"
            "}");
}

TEST(ControlDescriptor, IsWrittenPrivatelyIntoNewFoldersAndReplacesAnOldFile) {
  korvel::test::TempDir dir;
  const fs::path path = dir / "a" / "b" / "korvel-control.json";
  ASSERT_FALSE(write_descriptor_blocking(path, descriptor));
  EXPECT_EQ(read_file(path), descriptor_json(descriptor));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);

  ControlDescriptor later = descriptor;
  later.port = 40000;
  ASSERT_FALSE(write_descriptor_blocking(path, later));
  EXPECT_EQ(read_file(path), descriptor_json(later));
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST(ControlDescriptor, AFailedWriteLeavesNothingBehind) {
  korvel::test::TempDir dir;
  // The inner folder keeps "taken" from being empty, so it cannot simply be removed to make room
  // for the file.
  fs::create_directories(dir / "taken" / "inner");  // a folder where the file should go
  std::error_code ec = write_descriptor_blocking(dir / "taken", descriptor);
  EXPECT_TRUE(ec);
  // The one entry is "taken" itself; a temporary file left beside it would make two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  std::ofstream(dir / "plain") << "x";  // a file where a folder should be
  EXPECT_TRUE(write_descriptor_blocking(dir / "plain" / "korvel-control.json", descriptor));
}

}  // namespace
}  // namespace korvel::server::control
