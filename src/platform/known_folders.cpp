/*
 * Works out where the user's folders lie from environment variables, the user-dirs.dirs file and
 * the home folder. locate sends each kind of folder down one of a few paths: a variable with a
 * fallback under home, a variable alone, or an entry of the file. Nothing is cached, so each call
 * reads its sources again. The paths are neither created nor checked for existence.
 */
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <utility>
#include <vector>

#include "support/files.hpp"

namespace korvel::platform {
namespace {

namespace fs = std::filesystem;
using domain::KnownFolder;

std::optional<std::string> process_environment(std::string_view name) {
  // getenv needs a zero-terminated name, which a string_view does not promise, hence the temporary
  // string.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<fs::path> password_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit; 16384 bytes are used then.
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is not an error to getpwuid_r: it returns 0 and leaves `found` null,
  // so both are tested.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  // pw_dir points into `buffer`, so the path must take its copy before the function returns.
  fs::path home(found->pw_dir);
  if (!home.is_absolute()) return std::nullopt;
  return home;
}

// The text between the quotes of `value`, with backslash escapes undone; none when unquoted.
std::optional<std::string> unquote(std::string_view value) {
  if (value.size() < 2 || value.front() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < value.size(); ++i) {
    const char c = value[i];
    // The closing quote must be the last character: "a\"b" in quotes yields a"b, while text after
    // the closing quote gives none.
    if (c == '"') return i + 1 == value.size() ? std::optional<std::string>(out) : std::nullopt;
    if (c == '\\') {
      // A backslash with nothing after it escapes nothing, so the value counts as malformed.
      if (++i == value.size()) return std::nullopt;
      out += value[i];
    } else {
      out += c;
    }
  }
  return std::nullopt;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<fs::path> read_user_dir(std::string_view text, std::string_view key, const fs::path& home) {
  std::optional<fs::path> found;
  std::istringstream lines{std::string(text)};
  for (std::string raw; std::getline(lines, raw);) {
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || trim(line.substr(0, equals)) != key) continue;
    const std::optional<std::string> value = unquote(trim(line.substr(equals + 1)));
    // A malformed line is passed over and leaves an earlier value for the key in place.
    if (!value) continue;
    constexpr std::string_view home_prefix = "$HOME";
    if (value->starts_with(home_prefix)) {
      std::string_view rest = std::string_view(*value).substr(home_prefix.size());
      if (rest.empty()) {
        found = home;
      } else if (rest.front() == '/') {
        // The slash has to go, because joining an absolute path would replace `home` altogether.
        // With home /home/u, "$HOME/Documents" gives /home/u/Documents; "$HOMEX" fits neither
        // branch and is ignored.
        rest.remove_prefix(1);
        found = rest.empty() ? home : home / fs::path(rest);
      }
    } else if (!value->empty() && value->front() == '/') {
      found = fs::path(*value);
    }
    // A later line for the same key wins, as when the file is sourced by a shell.
  }
  return found;
}

// An empty std::function tests false, which is how the default argument selects the process
// environment.
XdgKnownFolders::XdgKnownFolders(Environment environment)
    : environment_(environment ? std::move(environment) : Environment(process_environment)) {}

std::optional<fs::path> XdgKnownFolders::absolute(std::string_view variable) const {
  const std::optional<std::string> value = environment_(variable);
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return fs::path(*value);
}

std::optional<fs::path> XdgKnownFolders::home() const {
  if (auto from_variable = absolute("HOME")) return from_variable;
  return password_home();
}

// With XDG_DATA_HOME unset and HOME=/home/u, the data folder is /home/u/.local/share. The home
// folder is looked up only when the variable gives nothing, so an absolute variable works without
// one.
std::optional<fs::path> XdgKnownFolders::base(std::string_view variable, std::string_view fallback) const {
  if (auto from_variable = absolute(variable)) return from_variable;
  const std::optional<fs::path> home_folder = home();
  if (!home_folder) return std::nullopt;
  return *home_folder / fs::path(fallback);
}

// Without a home folder the result is none, even if the file would name an absolute path, since
// home is needed to read the entries.
std::optional<fs::path> XdgKnownFolders::user_folder(std::string_view key) const {
  const std::optional<fs::path> home_folder = home();
  if (!home_folder) return std::nullopt;
  std::optional<fs::path> folder;
  if (const std::optional<fs::path> config = base("XDG_CONFIG_HOME", ".config")) {
    if (auto text = support::files::read_whole_file(*config / "user-dirs.dirs", support::files::mebibyte)) {
      folder = read_user_dir(*text, key, *home_folder);
    }
  }
  // Only the desktop has a place of its own when the file names none.
  if (!folder && key == "XDG_DESKTOP_DIR") folder = *home_folder / "Desktop";
  return folder;
}

std::optional<fs::path> XdgKnownFolders::locate(KnownFolder folder) const {
  switch (folder) {
    case KnownFolder::Home: return home();
    case KnownFolder::Data: return base("XDG_DATA_HOME", ".local/share");
    case KnownFolder::Config: return base("XDG_CONFIG_HOME", ".config");
    case KnownFolder::Cache: return base("XDG_CACHE_HOME", ".cache");
    case KnownFolder::State: return base("XDG_STATE_HOME", ".local/state");
    // Has no fallback: unless the variable holds an absolute path, there is no runtime folder.
    case KnownFolder::Runtime: return absolute("XDG_RUNTIME_DIR");
    case KnownFolder::Temp: return absolute("TMPDIR").value_or(fs::path("/tmp"));
    case KnownFolder::Desktop: return user_folder("XDG_DESKTOP_DIR");
    case KnownFolder::Documents: return user_folder("XDG_DOCUMENTS_DIR");
    case KnownFolder::Downloads: return user_folder("XDG_DOWNLOAD_DIR");
    case KnownFolder::Music: return user_folder("XDG_MUSIC_DIR");
    case KnownFolder::Pictures: return user_folder("XDG_PICTURES_DIR");
    case KnownFolder::Videos: return user_folder("XDG_VIDEOS_DIR");
    case KnownFolder::Templates: return user_folder("XDG_TEMPLATES_DIR");
    case KnownFolder::Public: return user_folder("XDG_PUBLICSHARE_DIR");
  }
  // Reached only for a value that matches no case; leaving out `default` lets the compiler warn
  // when a new enumerator is not handled.
  return std::nullopt;
}

std::shared_ptr<domain::KnownFolders> make_known_folders() { return std::make_shared<XdgKnownFolders>(); }

}  // namespace korvel::platform
