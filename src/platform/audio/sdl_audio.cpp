/*
 * Starts and stops SDL's audio for one holder and passes device removals on to the streams.
 * start() registers the new object with SDL as an event watch. SDL then calls on_event, which
 * finds the device's callback in streams_, the map that watch_stream and forget_stream edit under
 * the same mutex_.
 */
#include "platform/audio/sdl_audio.hpp"

#include <SDL2/SDL.h>

namespace korvel::platform::audio {
namespace {

// SDL's start and stop of a subsystem are not safe to call from two threads at once.
std::mutex& subsystem_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The start and the stop must name the same set, because SDL counts the users of each subsystem.
constexpr Uint32 kSubsystems = SDL_INIT_AUDIO | SDL_INIT_EVENTS;

}  // namespace

std::expected<std::shared_ptr<SdlAudio>, std::string> SdlAudio::start() {
  std::lock_guard lock(subsystem_mutex());
  // SDL's events would otherwise take over SIGINT and SIGTERM, and the program would no longer end on them.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(kSubsystems) != 0) {
    std::string error = SDL_GetError();
    return std::unexpected(error.empty() ? std::string("no audio driver could be started") : error);
  }
  // The constructor is private, which rules out std::make_shared.
  auto audio = std::shared_ptr<SdlAudio>(new SdlAudio());
  SDL_AddEventWatch(&SdlAudio::on_event, audio.get());
  return audio;
}

SdlAudio::SdlAudio() = default;

SdlAudio::~SdlAudio() {
  std::lock_guard lock(subsystem_mutex());
  // SDL holds a bare pointer to this object, so the watch goes before the object does.
  SDL_DelEventWatch(&SdlAudio::on_event, this);
  SDL_QuitSubSystem(kSubsystems);
}

std::expected<std::vector<std::expected<std::string, std::string>>, std::string> SdlAudio::output_devices() const {
  const int count = SDL_GetNumAudioDevices(0);
  if (count < 0) return std::unexpected(std::string(SDL_GetError()));
  std::vector<std::expected<std::string, std::string>> devices;
  for (int i = 0; i < count; ++i) {
    if (const char* name = SDL_GetAudioDeviceName(i, 0)) {
      devices.emplace_back(std::string(name));
    } else {
      // An unreadable name still takes its place, so entry i stays SDL's device i.
      devices.emplace_back(std::unexpected(std::string(SDL_GetError())));
    }
  }
  return devices;
}

void SdlAudio::watch_stream(std::uint32_t device, std::function<void(StreamError)> on_error) {
  std::lock_guard lock(mutex_);
  streams_[device] = std::move(on_error);
}

void SdlAudio::forget_stream(std::uint32_t device) {
  std::lock_guard lock(mutex_);
  streams_.erase(device);
}

int SdlAudio::on_event(void* self, SDL_Event* event) {
  if (event->type != SDL_AUDIODEVICEREMOVED || event->adevice.iscapture != 0) return 0;
  auto* audio = static_cast<SdlAudio*>(self);
  std::lock_guard lock(audio->mutex_);
  if (auto found = audio->streams_.find(event->adevice.which); found != audio->streams_.end()) {
    // The callback runs with mutex_ held: it must not call watch_stream or forget_stream, and once
    // forget_stream has returned it is not called again.
    found->second(StreamError{true, "the device was removed"});
  }
  return 0;
}

}  // namespace korvel::platform::audio
