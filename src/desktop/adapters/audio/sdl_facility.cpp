/*
 * Plays sounds through SDL2. Players queue sounds and markers, one decoding thread per stream
 * turns the sounds into float samples, and SDL's callback adds those samples into the device's
 * buffer. The three sides meet in the Mixer, whose mutex is let go before a sound is read or a
 * marker runs, so that slow work does not hold up the callback. The device opens paused and the
 * decoding thread starts it once a player has enough samples. When a stream closes, the thread has
 * to end before the device is closed.
 */
#include "desktop/adapters/audio/sdl_facility.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <SDL2/SDL.h>

#include "desktop/adapters/audio/ffmpeg_sound.hpp"
#include "desktop/adapters/audio/sdl_audio.hpp"

namespace korvel::desktop::adapters::audio {
namespace {

// How far each player's decoding runs ahead of playback (a third of a second at 48 kHz, which rides
// out a busy machine), the piece decoded at a time, and how much a new stream waits for before it
// starts playing.
constexpr std::size_t kBufferFrames = 16384;
constexpr std::size_t kChunkFrames = 1024;
// Four chunks, about 85 ms at 48 kHz.
constexpr std::size_t kStartFrames = 4096;
// The longest an idle decoding thread sleeps before it looks again, even if nobody wakes it.
constexpr auto kDecoderPoll = std::chrono::milliseconds(5);

struct PlayerState {
  // Sounds and markers in the order they were appended; a marker holds back whatever stands behind
  // it.
  std::deque<std::variant<std::unique_ptr<SoundSource>, std::function<void()>>> queue;
  // Decoded samples not yet played, from `position` on.
  std::vector<float> pcm;
  // Counts samples, not frames. The callback only moves this forward; played samples stay in `pcm`
  // until the next chunk is added.
  std::size_t position = 0;
  float volume = 1.0F;
  // Tells a decoding pass that still holds this state from its copy of the list that the player is
  // gone.
  bool released = false;
  // The sound being decoded; touched by the decoding thread only.
  std::unique_ptr<SoundSource> current;

  // Cannot wrap below zero: mix() advances `position` by no more than what is buffered.
  std::size_t buffered() const { return pcm.size() - position; }
};

// What the device callback, the decoding thread and the players share; guarded by `mutex`.
struct Mixer {
  std::mutex mutex;
  std::condition_variable wake;
  // Remembers a wake-up that comes while the thread is busy decoding, when nobody is waiting on
  // `wake`.
  bool woken = false;
  bool stopping = false;
  // What the device really gave; written before the decoding thread starts and not changed
  // afterwards.
  int rate = 48'000;
  int channels = 2;
  std::vector<std::shared_ptr<PlayerState>> players;
  std::shared_ptr<MixProbe> probe;
  // The device starts playing once the first sound has samples ready, so that its first callback
  // already carries them.
  SDL_AudioDeviceID device = 0;
  bool playing = false;

  // The flag is set under the lock so that it cannot slip in between the thread's check and its
  // going to sleep.
  void notify() {
    {
      std::lock_guard lock(mutex);
      woken = true;
    }
    wake.notify_one();
  }
};

// Runs on SDL's audio thread. `length` is in bytes: 1024 stereo frames are 8192 bytes, so 2048
// samples.
void mix(void* userdata, Uint8* stream, int length) {
  auto* mixer = static_cast<Mixer*>(userdata);
  auto* out = reinterpret_cast<float*>(stream);
  const std::size_t samples = static_cast<std::size_t>(length) / sizeof(float);
  // Players are added onto the buffer, so it must begin as silence; a player that runs short
  // leaves the rest silent.
  std::fill_n(out, samples, 0.0F);
  {
    std::lock_guard lock(mixer->mutex);
    std::size_t mixed = 0;
    for (const auto& player : mixer->players) {
      const std::size_t take = std::min(samples, player->buffered());
      const float* source = player->pcm.data() + player->position;
      // Volume is applied here and not while decoding, so a change also reaches samples that are
      // already buffered.
      for (std::size_t i = 0; i < take; ++i) out[i] += source[i] * player->volume;
      player->position += take;
      mixed += take;
    }
    // Counts the frames of all players together: two players giving 1024 frames each add 2048.
    if (mixer->probe && mixed > 0) mixer->probe->frames += mixed / static_cast<std::size_t>(mixer->channels);
    mixer->woken = true;
  }
  // Clamped after the sum: two players at 0.8 add up to 1.6, which goes out as 1.0.
  for (std::size_t i = 0; i < samples; ++i) out[i] = std::clamp(out[i], -1.0F, 1.0F);
  mixer->wake.notify_one();
}

// One pass over the players: decode ahead where there is room, run markers that playback reached.
// Gives whether anything was done.
bool decode_pass(Mixer& mixer, std::vector<float>& chunk) {
  // The copy keeps the states alive and lets players be added or removed while this pass works
  // unlocked.
  std::vector<std::shared_ptr<PlayerState>> players;
  int rate = 0;
  int channels = 0;
  {
    std::lock_guard lock(mixer.mutex);
    players = mixer.players;
    rate = mixer.rate;
    channels = mixer.channels;
  }
  bool progress = false;
  for (const auto& player : players) {
    std::function<void()> marker;
    bool decode = false;
    {
      std::lock_guard lock(mixer.mutex);
      if (player->released) continue;
      // The next sound is taken only when the one before is used up, and it learns the output
      // format before its first read.
      if (!player->current && !player->queue.empty() &&
          std::holds_alternative<std::unique_ptr<SoundSource>>(player->queue.front())) {
        player->current = std::move(std::get<std::unique_ptr<SoundSource>>(player->queue.front()));
        player->queue.pop_front();
        player->current->set_output(rate, channels);
      }
      const auto capacity = kBufferFrames * static_cast<std::size_t>(channels);
      // Decode only if a full chunk fits: in stereo the limit is 32768 samples and a chunk 2048,
      // so at most 30720 may be buffered.
      decode = player->current && player->buffered() + chunk.size() <= capacity;
      // A marker's turn comes when no sound is being decoded and the callback has taken every
      // sample before it.
      if (!player->current && player->buffered() == 0 && !player->queue.empty() &&
          std::holds_alternative<std::function<void()>>(player->queue.front())) {
        marker = std::move(std::get<std::function<void()>>(player->queue.front()));
        player->queue.pop_front();
      }
    }
    // Run without the lock, since a marker may call back into a player, which takes the same
    // mutex.
    if (marker) {
      marker();
      progress = true;
    }
    if (!decode) continue;
    // Decoding is the slow part, so it runs unlocked; zero frames means the sound has ended.
    const std::size_t frames = player->current->read(chunk);
    progress = true;
    if (frames == 0) {
      // Its decoder goes outside the lock that the device callback needs.
      player->current.reset();
      continue;
    }
    std::lock_guard lock(mixer.mutex);
    // The player may have been released during the read; its chunk is then dropped.
    if (!player->released) {
      // Played samples are cleared out here, which keeps `pcm` from growing for as long as the
      // player lives.
      if (player->position > 0) {
        player->pcm.erase(player->pcm.begin(), player->pcm.begin() + static_cast<std::ptrdiff_t>(player->position));
        player->position = 0;
      }
      player->pcm.insert(player->pcm.end(), chunk.begin(),
                         chunk.begin() + static_cast<std::ptrdiff_t>(frames * static_cast<std::size_t>(channels)));
    }
  }
  return progress;
}

// Starts the device once per stream; later gaps play as silence and do not pause it again.
void start_when_ready(Mixer& mixer) {
  {
    std::lock_guard lock(mixer.mutex);
    if (mixer.playing) return;
    const auto enough = kStartFrames * static_cast<std::size_t>(mixer.channels);
    // A sound shorter than that starts once it is decoded whole.
    const bool ready = std::any_of(mixer.players.begin(), mixer.players.end(), [&](const auto& player) {
      // A marker at the front counts as the end too. Otherwise a 1000-frame sound followed by a
      // marker would never start, as the marker itself waits for playback.
      const bool decoded_whole = !player->current && (player->queue.empty() ||
                                                      !std::holds_alternative<std::unique_ptr<SoundSource>>(
                                                          player->queue.front()));
      return player->buffered() >= enough || (decoded_whole && player->buffered() > 0);
    });
    if (!ready) return;
    mixer.playing = true;
  }
  // Outside the lock: starting waits for the device's own lock, which its callback holds while mixing.
  SDL_PauseAudioDevice(mixer.device, 0);
}

// Works without a pause while there is something to do and sleeps only after an idle pass.
// `stopping` is looked at after each pass, so closing waits for the pass under way.
void run_decoder(const std::shared_ptr<Mixer>& mixer) {
  std::vector<float> chunk(kChunkFrames * static_cast<std::size_t>(mixer->channels));
  for (;;) {
    const bool progress = decode_pass(*mixer, chunk);
    start_when_ready(*mixer);
    if (!progress) {
      std::unique_lock lock(mixer->mutex);
      mixer->wake.wait_for(lock, kDecoderPoll, [&] { return mixer->woken || mixer->stopping; });
      mixer->woken = false;
    }
    std::lock_guard lock(mixer->mutex);
    if (mixer->stopping) return;
  }
}

// A player's handle on its state. It shares the mixer, so it may outlive the stream.
class SdlPlayer final : public Player {
 public:
  SdlPlayer(std::shared_ptr<Mixer> mixer, std::shared_ptr<PlayerState> state)
      : mixer_(std::move(mixer)), state_(std::move(state)) {}
  ~SdlPlayer() override {
    std::lock_guard lock(mixer_->mutex);
    state_->released = true;
    // `state_` still holds the state here, so sounds left in the queue are not destroyed under the
    // lock.
    std::erase(mixer_->players, state_);
  }
  void set_volume(float volume) override {
    std::lock_guard lock(mixer_->mutex);
    state_->volume = volume;
  }
  void append(std::unique_ptr<SoundSource> sound) override {
    {
      std::lock_guard lock(mixer_->mutex);
      state_->queue.emplace_back(std::move(sound));
    }
    mixer_->notify();
  }
  void append_marker(std::function<void()> marker) override {
    {
      std::lock_guard lock(mixer_->mutex);
      state_->queue.emplace_back(std::move(marker));
    }
    mixer_->notify();
  }

 private:
  std::shared_ptr<Mixer> mixer_;
  std::shared_ptr<PlayerState> state_;
};

// Owns the open device and the decoding thread. The mixer must be filled in before this is made,
// because the constructor starts the thread.
class SdlStream final : public OutputStream {
 public:
  SdlStream(std::shared_ptr<SdlAudio> sdl, std::shared_ptr<Mixer> mixer, SDL_AudioDeviceID device)
      : sdl_(std::move(sdl)), mixer_(std::move(mixer)), device_(device) {
    decoder_ = std::thread([mixer = mixer_] { run_decoder(mixer); });
  }
  SdlStream(const SdlStream&) = delete;
  SdlStream& operator=(const SdlStream&) = delete;
  ~SdlStream() override {
    sdl_->forget_stream(device_);
    // The decoding thread first: it may be starting the device.
    {
      std::lock_guard lock(mixer_->mutex);
      mixer_->stopping = true;
    }
    mixer_->wake.notify_one();
    decoder_.join();
    // SDL's callback holds a bare pointer to the mixer, so the device is closed while `mixer_` is
    // still alive.
    SDL_CloseAudioDevice(device_);
  }

  std::unique_ptr<Player> create_player() override {
    auto state = std::make_shared<PlayerState>();
    {
      std::lock_guard lock(mixer_->mutex);
      mixer_->players.push_back(state);
    }
    return std::make_unique<SdlPlayer>(mixer_, std::move(state));
  }

 private:
  std::shared_ptr<SdlAudio> sdl_;
  std::shared_ptr<Mixer> mixer_;
  SDL_AudioDeviceID device_;
  std::thread decoder_;
};

// Starts SDL on the first call that needs a device; opening a sound file does not.
class SdlAudioFacility final : public AudioFacility {
 public:
  explicit SdlAudioFacility(std::shared_ptr<MixProbe> probe) : probe_(std::move(probe)) {}

  std::expected<std::unique_ptr<SoundSource>, OpenFailure> open_sound(const std::string& path) override {
    return open_sound_file(path);
  }

  std::expected<std::vector<std::expected<std::string, std::string>>, std::string> output_devices() override {
    auto sdl = started();
    if (!sdl) return std::unexpected(sdl.error());
    return (*sdl)->output_devices();
  }

  std::expected<DeviceRef, std::string> default_output_device() override {
    auto sdl = started();
    if (!sdl) return std::unexpected(sdl.error());
    // A reference without an index stands for the default device in open_stream; this call only
    // makes sure that SDL starts.
    return DeviceRef{};
  }

  std::expected<std::unique_ptr<OutputStream>, std::string> open_stream(const DeviceRef& device,
                                                                       ErrorCallback on_error) override {
    auto sdl = started();
    if (!sdl) return std::unexpected(sdl.error());
    SDL_AudioSpec wanted{};
    SDL_AudioSpec preferred{};
    char* default_name = nullptr;
    // Both calls give 0 on success. On failure, or for values that are not positive, 48000 Hz and
    // 2 channels are asked for.
    const int known = device.index ? SDL_GetAudioDeviceSpec(static_cast<int>(*device.index), 0, &preferred)
                                   : SDL_GetDefaultAudioInfo(&default_name, &preferred, 0);
    SDL_free(default_name);
    wanted.freq = known == 0 && preferred.freq > 0 ? preferred.freq : 48'000;
    wanted.channels = known == 0 && preferred.channels > 0 ? preferred.channels : 2;
    wanted.format = AUDIO_F32SYS;
    wanted.samples = 1024;
    wanted.callback = &mix;
    auto mixer = std::make_shared<Mixer>();
    mixer->probe = probe_;
    // A bare pointer: the stream made below keeps the mixer alive for the callback.
    wanted.userdata = mixer.get();
    SDL_AudioSpec obtained{};
    // SDL may change the rate and the channel count but not the format, so mix() can count on
    // floats.
    const SDL_AudioDeviceID id =
        SDL_OpenAudioDevice(device.index ? device.name.c_str() : nullptr, 0, &wanted, &obtained,
                            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (id == 0) return std::unexpected(std::string(SDL_GetError()));
    // No lock needed: the device is still paused and the decoding thread does not exist yet.
    mixer->rate = obtained.freq;
    mixer->channels = obtained.channels;
    mixer->device = id;
    (*sdl)->watch_stream(id, std::move(on_error));
    return std::make_unique<SdlStream>(*sdl, std::move(mixer), id);
  }

 private:
  // The lock keeps two callers from both starting SDL. A failure is not kept, so the next call
  // tries again.
  std::expected<std::shared_ptr<SdlAudio>, std::string> started() {
    std::lock_guard lock(mutex_);
    if (!sdl_) {
      auto sdl = SdlAudio::start();
      if (!sdl) return std::unexpected(sdl.error());
      sdl_ = std::move(*sdl);
    }
    return sdl_;
  }

  std::shared_ptr<MixProbe> probe_;
  std::mutex mutex_;
  std::shared_ptr<SdlAudio> sdl_;
};

}  // namespace

// The probe is handed to the mixer of each stream opened; with a null one nothing is counted.
std::shared_ptr<AudioFacility> make_sdl_audio_facility(std::shared_ptr<MixProbe> probe) {
  return std::make_shared<SdlAudioFacility>(std::move(probe));
}

}  // namespace korvel::desktop::adapters::audio
