/*
 * Checks how XdgKnownFolders turns environment variables and the user-dirs.dirs file into folder
 * paths. The variables come from a map handed over as a lookup function, so the process
 * environment is left alone and a test can combine them freely. Base folders need the variables
 * alone, while folders such as Documents are read from the file in the config folder. The parsing
 * rules for that file are checked directly on text through read_user_dir.
 */
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "test_support/temp_dir.hpp"

namespace korvel::platform {
namespace {

namespace fs = std::filesystem;
using domain::KnownFolder;

// The lookup function owns the map, so the returned object does not depend on the argument staying
// alive. A name not in the map counts as unset, which differs from a variable set to an empty
// string.
XdgKnownFolders with(std::map<std::string, std::string> variables) {
  return XdgKnownFolders([variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(std::string(name));
    if (found == variables.end()) return std::nullopt;
    return found->second;
  });
}

TEST(KnownFolders, BaseFoldersComeFromAbsoluteVariablesElseFromTheHomeFolder) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> variables;
    KnownFolder folder;
    std::optional<fs::path> expected;
  };
  const std::map<std::string, std::string> home{{"HOME", "/home/ann"}};
  // Works on a copy, so a variable added for one case does not leak into the others.
  auto plus = [&](std::string key, std::string value) {
    auto variables = home;
    variables[key] = value;
    return variables;
  };
  // Only absolute values count; an empty or relative one gives the default below HOME. Runtime has
  // no default. The last two cases point the config folder at a path that does not exist, so no
  // user-dirs.dirs can be read: Desktop still has a default, Documents has none.
  const std::vector<Case> cases{
      {"home", home, KnownFolder::Home, "/home/ann"},
      {"data by default", home, KnownFolder::Data, "/home/ann/.local/share"},
      {"data from its variable", plus("XDG_DATA_HOME", "/srv/data"), KnownFolder::Data, "/srv/data"},
      {"a relative data variable is ignored", plus("XDG_DATA_HOME", "data"), KnownFolder::Data,
       "/home/ann/.local/share"},
      {"an empty data variable is ignored", plus("XDG_DATA_HOME", ""), KnownFolder::Data, "/home/ann/.local/share"},
      {"config by default", home, KnownFolder::Config, "/home/ann/.config"},
      {"cache from its variable", plus("XDG_CACHE_HOME", "/var/cache/ann"), KnownFolder::Cache, "/var/cache/ann"},
      {"state by default", home, KnownFolder::State, "/home/ann/.local/state"},
      {"no runtime folder without its variable", home, KnownFolder::Runtime, std::nullopt},
      {"runtime from its variable", plus("XDG_RUNTIME_DIR", "/run/user/1000"), KnownFolder::Runtime,
       "/run/user/1000"},
      {"temp by default", home, KnownFolder::Temp, "/tmp"},
      {"temp from TMPDIR", plus("TMPDIR", "/var/tmp"), KnownFolder::Temp, "/var/tmp"},
      {"desktop without user-dirs.dirs", plus("XDG_CONFIG_HOME", "/nonexistent"), KnownFolder::Desktop,
       "/home/ann/Desktop"},
      {"documents without user-dirs.dirs", plus("XDG_CONFIG_HOME", "/nonexistent"), KnownFolder::Documents,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(with(c.variables).locate(c.folder), c.expected);
  }
}

TEST(KnownFolders, UserFoldersAreReadFromUserDirsInTheConfigFolder) {
  test::TempDir config("korvel-xdg");
  // The temporary stream closes at the end of this statement, so the whole file is on disk before
  // any folder is looked up.
  std::ofstream(config / "user-dirs.dirs") << "# written by the desktop\n"
                                              "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n"
                                              "XDG_DOWNLOAD_DIR=\"/mnt/incoming\"\n"
                                              "XDG_MUSIC_DIR=\"$HOME\"\n"
                                              "XDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\"\"\n";
  const auto folders = with({{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", config.path().string()}});
  EXPECT_EQ(folders.locate(KnownFolder::Documents), fs::path("/home/ann/Papers"));
  EXPECT_EQ(folders.locate(KnownFolder::Downloads), fs::path("/mnt/incoming"));
  // A bare $HOME is a valid value and gives the home folder itself.
  EXPECT_EQ(folders.locate(KnownFolder::Music), fs::path("/home/ann"));
  // The escaped quotes belong to the name and do not end the value.
  EXPECT_EQ(folders.locate(KnownFolder::Desktop), fs::path("/home/ann/My \"Desk\""));
  // The file has no entry for Pictures, and nothing is made up in its place.
  EXPECT_EQ(folders.locate(KnownFolder::Pictures), std::nullopt);
}

TEST(KnownFolders, MalformedUserDirsEntriesAreIgnored) {
  const fs::path home = "/home/ann";
  struct Case {
    const char* text;
    std::optional<fs::path> expected;
  };
  // The first three are valid: blanks around the name and value are allowed, and the later of two
  // entries wins. The others lack quotes, are relative, run $HOME into the next word, never close
  // the quote, are commented out, or merely begin with the wanted name.
  const std::vector<Case> cases{
      {"XDG_VIDEOS_DIR=\"$HOME/Films\"", "/home/ann/Films"},
      {"  XDG_VIDEOS_DIR = \"$HOME/Films\"  ", "/home/ann/Films"},
      {"XDG_VIDEOS_DIR=\"$HOME/Films\"\nXDG_VIDEOS_DIR=\"/media/films\"", "/media/films"},
      {"XDG_VIDEOS_DIR=$HOME/Films", std::nullopt},
      {"XDG_VIDEOS_DIR=\"Films\"", std::nullopt},
      {"XDG_VIDEOS_DIR=\"$HOMEFilms\"", std::nullopt},
      {"XDG_VIDEOS_DIR=\"$HOME/Films", std::nullopt},
      {"#XDG_VIDEOS_DIR=\"/media/films\"", std::nullopt},
      {"XDG_VIDEOS_DIRS=\"/media/films\"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_user_dir(c.text, "XDG_VIDEOS_DIR", home), c.expected);
  }
}

TEST(KnownFolders, TheHomeFolderFallsBackToThePasswordDatabase) {
  // A relative HOME is treated as unusable. The folder found instead depends on the account
  // running the test, so only its being absolute can be checked.
  const auto home = with({{"HOME", "relative"}}).locate(KnownFolder::Home);
  ASSERT_TRUE(home.has_value());
  EXPECT_TRUE(home->is_absolute());
}

}  // namespace
}  // namespace korvel::platform
