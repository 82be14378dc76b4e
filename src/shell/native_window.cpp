/*
 * Loads the window module at run time and keeps the window's place in a JSON file. Opening finds
 * the module beside the executable, looks up its C entry point and turns that entry's
 * out-parameters into an expected value. Saving reads the whole file, changes one label and
 * replaces it. The writer keeps the latest geometry in a one-place slot, which a posted job or
 * save_now empties to disk under one write lock.
 */
#include "shell/native_window.hpp"

#include <dlfcn.h>

#include <limits>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shell/store.hpp"
#include "support/files.hpp"

namespace korvel::shell {

namespace {

// A window-state file is a few hundred bytes; anything far larger is not one.
constexpr std::uintmax_t max_state_file_bytes = 64 * 1024;

// Only the link's parent folder is used, so "/opt/k/app" and "/opt/k/app (deleted)" both give
// "/opt/k/korvel-window.so".
std::filesystem::path module_path() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return self.parent_path() / native_window_module_file;
}

// A missing, oversized or malformed file reads as an empty object, so callers need no error path.
// The parse flags turn syntax errors into a discarded value instead of an exception, and skip
// comments.
nlohmann::json read_state_object(const std::filesystem::path& file) {
  const auto text = support::files::read_whole_file(file, max_state_file_bytes);
  if (!text) return nlohmann::json::object();
  nlohmann::json object = nlohmann::json::parse(*text, nullptr, false, true);
  if (object.is_discarded() || !object.is_object()) return nlohmann::json::object();
  return object;
}

// Read as 64 bits first, so that 3000000000 is refused by the range check instead of wrapping to a
// negative number; 1.5 is refused as no integer.
std::optional<std::int32_t> read_int(const nlohmann::json& entry, const char* name) {
  const auto found = entry.find(name);
  if (found == entry.end() || !found->is_number_integer()) return std::nullopt;
  const auto value = found->get<std::int64_t>();
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::filesystem::path native_window_module_path() { return module_path(); }

bool native_window_module_present() {
  const std::filesystem::path path = module_path();
  std::error_code error;
  return !path.empty() && std::filesystem::is_regular_file(path, error);
}

std::expected<std::unique_ptr<NativeWindow>, std::string> open_native_window(const NativeWindowOptions& options) {
  const std::filesystem::path path = module_path();
  if (path.empty()) return std::unexpected(std::string("the program's own path cannot be read"));
  // Never unloaded: GTK and WebKit keep threads and handlers of their own once started.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = ::dlerror();
    return std::unexpected(fmt::format("the window module cannot be loaded: {}", why != nullptr ? why : path.string()));
  }
  void* entry = ::dlsym(module, native_window_entry_name);
  if (entry == nullptr) return std::unexpected(fmt::format("the window module {} has no entry point", path.string()));
  std::unique_ptr<NativeWindow> window;
  std::string error;
  reinterpret_cast<OpenNativeWindowEntry>(entry)(&options, &window, &error);
  // The window pointer alone decides success; the error text matters only when it is null.
  if (!window) return std::unexpected(error.empty() ? std::string("the window module made no window") : error);
  return window;
}

std::optional<WindowGeometry> read_window_state(const std::filesystem::path& file, const std::string& label,
                                                std::int32_t min_width, std::int32_t min_height) {
  const nlohmann::json object = read_state_object(file);
  const auto entry = object.find(label);
  if (entry == object.end() || !entry->is_object()) return std::nullopt;
  const auto x = read_int(*entry, "x");
  const auto y = read_int(*entry, "y");
  const auto width = read_int(*entry, "width");
  const auto height = read_int(*entry, "height");
  // A size of 0 or less voids the entry, while a small positive one is raised below: width 300
  // with a minimum of 400 gives 400. Negative x and y are kept.
  if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  const auto maximized = entry->find("maximized");
  return WindowGeometry{*x, *y, std::max(*width, min_width), std::max(*height, min_height),
                        maximized != entry->end() && maximized->is_boolean() && maximized->get<bool>()};
}

std::expected<void, std::string> write_window_state(const std::filesystem::path& file, const std::string& label,
                                                    const WindowGeometry& geometry) {
  nlohmann::json object = read_state_object(file);
  object[label] = {{"x", geometry.x},
                   {"y", geometry.y},
                   {"width", geometry.width},
                   {"height", geometry.height},
                   {"maximized", geometry.maximized}};
  if (const std::error_code failed = write_file_atomically(file, object.dump(2)); failed) {
    return std::unexpected(fmt::format("{} cannot be written: {}", file.string(), failed.message()));
  }
  return {};
}

// Owned jointly by the writer and its posted jobs, so a job that runs after the writer is gone
// still finds its state.
struct WindowStateWriter::Shared {
  std::filesystem::path file;
  std::string label;
  std::function<void(std::function<void()>)> post;
  std::function<void(const std::string&)> failed;
  std::mutex slot_mutex;
  // The one geometry waiting to be written, and whether a job is on its way to it.
  std::optional<WindowGeometry> waiting;
  bool posted = false;
  // Held for each write, so that writes never overlap.
  std::mutex write_mutex;

  void write_waiting() {
    // Taken before the slot is emptied: otherwise a thread could take an older geometry, stall,
    // and write it after a newer one.
    std::lock_guard writing(write_mutex);
    std::optional<WindowGeometry> geometry;
    {
      std::lock_guard lock(slot_mutex);
      geometry = std::exchange(waiting, std::nullopt);
    }
    if (!geometry) return;
    // The callback runs with write_mutex held, so it must not call save_now on the same writer.
    if (auto written = write_window_state(file, label, *geometry); !written && failed) failed(written.error());
  }
};

WindowStateWriter::WindowStateWriter(std::filesystem::path file, std::string label,
                                     std::function<void(std::function<void()>)> post,
                                     std::function<void(const std::string&)> failed)
    : shared_(std::make_shared<Shared>()) {
  shared_->file = std::move(file);
  shared_->label = std::move(label);
  shared_->post = std::move(post);
  shared_->failed = std::move(failed);
}

void WindowStateWriter::save_soon(const WindowGeometry& geometry) {
  {
    std::lock_guard lock(shared_->slot_mutex);
    shared_->waiting = geometry;
    // Three calls before the job runs leave one job and the third geometry.
    if (shared_->posted) return;
    shared_->posted = true;
  }
  shared_->post([shared = shared_] {
    {
      std::lock_guard lock(shared->slot_mutex);
      // Cleared before the slot is emptied: a geometry saved from here on posts its own job, so
      // none is left waiting without one.
      shared->posted = false;
    }
    shared->write_waiting();
  });
}

// Waits for a write in progress, then writes. A job still queued finds the slot empty and does
// nothing.
void WindowStateWriter::save_now(const WindowGeometry& geometry) {
  {
    std::lock_guard lock(shared_->slot_mutex);
    shared_->waiting = geometry;
  }
  shared_->write_waiting();
}

}  // namespace korvel::shell
