#pragma once
// Starting the built program as a child, for the end-to-end tests and the cold-start benchmark: its
// environment (a data folder of its own, no window, no colours) and a settings file that names the
// server's port and lets every device in (analytics off unless asked for). Header-only, so that the
// benchmarks can use it too.

#include <spawn.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace korvel::test_support {

inline std::vector<std::string> program_environment(const std::filesystem::path& data) {
  return {"KORVEL_DATA_DIR=" + data.string(), "KORVEL_WINDOW=none", "NO_COLOR=1",
          "KORVEL_RESOURCE_DIR=" + (data / "resources").string()};
}

inline void write_program_settings(const std::filesystem::path& data, std::uint16_t port, bool analytics = false) {
  std::ofstream(data / "store.json") << nlohmann::ordered_json{
      {"version", 1},
      {"settings",
       {{"server", {{"port", port}, {"connectionPolicy", "allowAll"}}},
        {"tray", {{"enabled", false}}},
        {"analytics", {{"enabled", analytics}}}}}}
                                            .dump();
}

// Starts arguments[0] with this process's environment plus `extra`; throws when it cannot.
inline pid_t spawn_program(const std::vector<std::string>& arguments, const std::vector<std::string>& extra,
                           const posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> text;
  for (char** entry = environ; *entry != nullptr; ++entry) text.emplace_back(*entry);
  text.insert(text.end(), extra.begin(), extra.end());
  std::vector<char*> envp;
  for (auto& entry : text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) != 0) {
    throw std::runtime_error("cannot start " + arguments[0]);
  }
  return pid;
}

}  // namespace korvel::test_support
