#pragma once
// File dialogs on Linux: `zenity` shows them when it is installed and a display is there. Without
// either, every dialog is answered as cancelled and a warning says why, so a headless program keeps
// running. The program is found once, at set-up; it is started with an argument list of its own (no
// shell), so no title, file name or filter can change what runs.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/ports/dialog_port.hpp"

namespace korvel::platform {

class ZenityDialogs final : public domain::DialogPort {
 public:
  explicit ZenityDialogs(std::filesystem::path program);

  boost::asio::awaitable<domain::Result<std::optional<std::vector<std::string>>>> open(
      domain::OpenDialogOptions options) override;
  boost::asio::awaitable<domain::Result<std::optional<std::string>>> save(domain::SaveDialogOptions options) override;

  // The program's arguments for each dialog (without the program's own name).
  static std::vector<std::string> open_arguments(const domain::OpenDialogOptions& options);
  static std::vector<std::string> save_arguments(const domain::SaveDialogOptions& options);

 private:
  std::filesystem::path program_;
};

class CancellingDialogs final : public domain::DialogPort {
 public:
  // `reason` says why no dialog can be shown.
  explicit CancellingDialogs(std::string reason);

  boost::asio::awaitable<domain::Result<std::optional<std::vector<std::string>>>> open(
      domain::OpenDialogOptions options) override;
  boost::asio::awaitable<domain::Result<std::optional<std::string>>> save(domain::SaveDialogOptions options) override;

 private:
  void warn() const;
  std::string reason_;
};

struct DialogSetup {
  // The dialog program; none: `zenity` looked up in PATH.
  std::optional<std::filesystem::path> program;
  // Whether a display is there; none: DISPLAY or WAYLAND_DISPLAY is set.
  std::optional<bool> display;
};

std::shared_ptr<domain::DialogPort> make_dialogs(const DialogSetup& setup = {});

}  // namespace korvel::platform
