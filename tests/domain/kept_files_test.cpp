#include "domain/kept_files.hpp"

#include <gtest/gtest.h>

namespace korvel::domain {
namespace {

// Sizes read as the window shows them; a size just past the limit, which would read as the limit
// itself, is told in bytes.
TEST(KeptFiles, SizesReadAsTheWindowShowsThemAndNeverAsTheLimitTheyPass) {
  const std::vector<std::pair<std::uint64_t, std::string>> sizes = {
      {0, "0 bytes"},        {1, "1 byte"},           {999, "999 bytes"},           {820'000, "820 KB"},
      {9'500'000, "9.5 MB"}, {10'000'000, "10 MB"},   {524'288'000, "524 MB"},     {1'200'000'000, "1.2 GB"},
      {max_kept_file_bytes, "67 MB"}, {max_archive_bytes, "537 MB"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(size_text(bytes), text) << bytes;

  EXPECT_EQ(file_too_large_text("big.wav", 70'000'000), "“big.wav” is 70 MB, larger than the 67 MB that Korvel keeps of one file");
  EXPECT_EQ(file_too_large_text("big.wav", max_kept_file_bytes + 1),
            "“big.wav” is 67,108,865 bytes, larger than the 67,108,864 bytes that Korvel keeps of one file");
}

}  // namespace
}  // namespace korvel::domain
