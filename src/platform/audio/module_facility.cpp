// The program's sound output: the module beside the executable, loaded at the first call that
// needs it and never unloaded (the sounds and streams it made may outlive every facility).
#include <dlfcn.h>

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/audio/system_facility.hpp"

namespace korvel::platform::audio {
namespace {

// Follows the link /proc/self/exe to the running program, so the working directory plays no part:
// for /opt/app/bin/player the module is looked for in /opt/app/bin.
std::expected<MakeFacilityEntry, std::string> load_entry() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("the program's own path cannot be read: " + error.message());
  const std::string path = (self.parent_path() / sound_module_file).string();
  // RTLD_NOW resolves the module's functions here, so a missing one gives an error text instead of
  // ending the program at a later call; RTLD_LOCAL keeps its symbols out of other libraries'
  // lookups.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = ::dlerror();
    return std::unexpected(fmt::format("the sound module cannot be loaded: {}", why != nullptr ? why : path));
  }
  void* entry = ::dlsym(module, facility_entry_name);
  if (entry == nullptr) return std::unexpected(fmt::format("the sound module {} has no entry point", path));
  return reinterpret_cast<MakeFacilityEntry>(entry);
}

// The static is initialised once even when threads race for it, and a failure is kept as well:
// later calls get the same error without another attempt.
const std::expected<MakeFacilityEntry, std::string>& entry() {
  static const std::expected<MakeFacilityEntry, std::string> loaded = load_entry();
  return loaded;
}

// Forwards each call to the facility that `loaded` obtains from the module. Constructing it loads
// nothing, so a missing module shows up as the error of a call.
class ModuleFacility final : public AudioFacility {
 public:
  std::expected<std::unique_ptr<SoundSource>, OpenFailure> open_sound(const std::string& path) override {
    auto facility = loaded();
    // A module that fails to load gets the same kind as an unreadable file; only the text tells
    // them apart.
    if (!facility) return std::unexpected(OpenFailure{OpenFailure::Kind::CannotOpen, std::move(facility.error())});
    return (*facility)->open_sound(path);
  }

  std::expected<std::vector<std::expected<std::string, std::string>>, std::string> output_devices() override {
    auto facility = loaded();
    if (!facility) return std::unexpected(std::move(facility.error()));
    return (*facility)->output_devices();
  }

  std::expected<DeviceRef, std::string> default_output_device() override {
    auto facility = loaded();
    if (!facility) return std::unexpected(std::move(facility.error()));
    return (*facility)->default_output_device();
  }

  std::expected<std::unique_ptr<OutputStream>, std::string> open_stream(const DeviceRef& device,
                                                                       ErrorCallback on_error) override {
    auto facility = loaded();
    if (!facility) return std::unexpected(std::move(facility.error()));
    return (*facility)->open_stream(device, std::move(on_error));
  }

 private:
  // The mutex covers only the creation. Callers get their own shared pointer and use it after the
  // lock is released, so forwarded calls may overlap.
  std::expected<std::shared_ptr<AudioFacility>, std::string> loaded() {
    std::lock_guard lock(mutex_);
    if (facility_) return facility_;
    const auto& make = entry();
    if (!make) return std::unexpected(make.error());
    (*make)(&facility_);
    // The entry point returns nothing, so a pointer left empty is the sign of failure. Unlike a
    // failed load this isn't remembered: the next call asks the module again.
    if (!facility_) return std::unexpected(std::string("the sound module made no facility"));
    return facility_;
  }

  std::mutex mutex_;
  std::shared_ptr<AudioFacility> facility_;
};

}  // namespace

std::shared_ptr<AudioFacility> make_system_audio_facility() { return std::make_shared<ModuleFacility>(); }

}  // namespace korvel::platform::audio
