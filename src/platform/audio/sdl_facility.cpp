#include "platform/audio/sdl_facility.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <SDL2/SDL.h>

#include "platform/audio/ffmpeg_sound.hpp"
#include "platform/audio/sdl_audio.hpp"

namespace korvel::platform::audio {
namespace {

// How far each player's decoding runs ahead of playback (a third of a second at 48 kHz, which rides
// out a busy machine), the piece decoded at a time, and how long a new stream's first callback waits
// for its first sound at most.
constexpr std::size_t kBufferFrames = 16384;
constexpr std::size_t kDecodeChunkFrames = 1024;
constexpr auto kDecoderPoll = std::chrono::milliseconds(5);
constexpr auto kFirstSoundWait = std::chrono::milliseconds(100);

struct QueuedSound {
  std::unique_ptr<SoundSource> source;
  // Its output format is set and its first samples are buffered already.
  bool started = false;
};

struct PlayerState {
  std::deque<std::variant<QueuedSound, std::function<void()>>> queue;
  // Decoded samples not yet played, from `position` on.
  std::vector<float> pcm;
  std::size_t position = 0;
  float volume = 1.0F;
  bool released = false;
  // Nothing was appended yet.
  bool fresh = true;
  // The sound being decoded; touched by the decoding thread only.
  std::unique_ptr<SoundSource> current;

  std::size_t buffered() const { return pcm.size() - position; }
};

class Decoder;

// What the device callback, the decoding thread and the players share; guarded by `mutex`.
struct Mixer {
  explicit Mixer(std::shared_ptr<Decoder> decoding) : decoder(std::move(decoding)) {}

  std::mutex mutex;
  const std::shared_ptr<Decoder> decoder;
  int rate = 48'000;
  int channels = 2;
  // The frames the device takes at each callback.
  std::size_t period = 1024;
  std::vector<std::shared_ptr<PlayerState>> players;
  std::shared_ptr<MixProbe> probe;
  // Whether the stream's first sound has its samples (or the stream is closing). Until then the
  // device's first callback waits for it, so that it carries the sound instead of a silent period.
  bool opened = false;
  std::condition_variable first_sound;
  // Whether the device has had its first callback. The decoding thread leaves the stream alone until
  // then: the first sound brings its first period decoded, and until the device's thread has begun,
  // decoding ahead would only take the processor from it.
  bool started = false;

  void open_gate() {
    {
      std::lock_guard lock(mutex);
      if (opened) return;
      opened = true;
    }
    first_sound.notify_all();
  }

  void notify();
};

// The thread that decodes ahead for every open stream of a facility. It outlives the streams, so that
// opening a stream, which a new sound waits for, creates no thread.
class Decoder {
 public:
  Decoder() : thread_([this] { run(); }) {}
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  void add(const std::shared_ptr<Mixer>& mixer) {
    {
      std::lock_guard lock(mutex_);
      mixers_.push_back(mixer);
      woken_ = true;
    }
    wake_.notify_one();
  }

  // Once this returns, the thread no longer touches `mixer`.
  void remove(const std::shared_ptr<Mixer>& mixer) {
    std::unique_lock lock(mutex_);
    std::erase(mixers_, mixer);
    idle_.wait(lock, [&] { return busy_ != mixer.get(); });
  }

  void notify() {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    wake_.notify_one();
  }

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  bool woken_ = false;
  bool stopping_ = false;
  std::vector<std::shared_ptr<Mixer>> mixers_;
  // The mixer the thread works on outside the lock.
  const Mixer* busy_ = nullptr;
  std::thread thread_;
};

void Mixer::notify() { decoder->notify(); }

void mix(void* userdata, Uint8* stream, int length) {
  auto* mixer = static_cast<Mixer*>(userdata);
  auto* out = reinterpret_cast<float*>(stream);
  const std::size_t samples = static_cast<std::size_t>(length) / sizeof(float);
  std::fill_n(out, samples, 0.0F);
  {
    std::unique_lock lock(mixer->mutex);
    if (!mixer->opened) {
      mixer->first_sound.wait_for(lock, kFirstSoundWait, [&] { return mixer->opened; });
      mixer->opened = true;
    }
    std::size_t mixed = 0;
    for (const auto& player : mixer->players) {
      const std::size_t take = std::min(samples, player->buffered());
      const float* source = player->pcm.data() + player->position;
      // A float file can hold samples that are no finite number; they would spoil the whole sum (and
      // the limits below cannot hold a NaN), so they play as silence.
      for (std::size_t i = 0; i < take; ++i) {
        if (std::isfinite(source[i])) out[i] += source[i] * player->volume;
      }
      player->position += take;
      mixed += take;
    }
    if (mixer->probe && mixed > 0) mixer->probe->frames += mixed / static_cast<std::size_t>(mixer->channels);
    mixer->started = true;
  }
  for (std::size_t i = 0; i < samples; ++i) out[i] = std::clamp(out[i], -1.0F, 1.0F);
  mixer->notify();
}

// One pass over the players: decode ahead where there is room, run markers that playback reached.
// Gives whether anything was done.
bool decode_pass(Mixer& mixer, std::vector<float>& chunk) {
  std::vector<std::shared_ptr<PlayerState>> players;
  int rate = 0;
  int channels = 0;
  {
    std::lock_guard lock(mixer.mutex);
    if (!mixer.started) return false;
    players = mixer.players;
    rate = mixer.rate;
    channels = mixer.channels;
  }
  chunk.resize(kDecodeChunkFrames * static_cast<std::size_t>(channels));
  bool progress = false;
  for (const auto& player : players) {
    std::function<void()> marker;
    bool decode = false;
    {
      std::lock_guard lock(mixer.mutex);
      if (player->released) continue;
      if (!player->current && !player->queue.empty() && std::holds_alternative<QueuedSound>(player->queue.front())) {
        QueuedSound next = std::move(std::get<QueuedSound>(player->queue.front()));
        player->queue.pop_front();
        player->current = std::move(next.source);
        if (!next.started) player->current->set_output(rate, channels);
      }
      const auto capacity = kBufferFrames * static_cast<std::size_t>(channels);
      decode = player->current && player->buffered() + chunk.size() <= capacity;
      if (!player->current && player->buffered() == 0 && !player->queue.empty() &&
          std::holds_alternative<std::function<void()>>(player->queue.front())) {
        marker = std::move(std::get<std::function<void()>>(player->queue.front()));
        player->queue.pop_front();
      }
    }
    if (marker) {
      marker();
      progress = true;
    }
    if (!decode) continue;
    const std::size_t frames = player->current->read(chunk);
    progress = true;
    if (frames == 0) {
      // Its decoder goes outside the lock that the device callback needs.
      player->current.reset();
      continue;
    }
    std::lock_guard lock(mixer.mutex);
    if (!player->released) {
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

void Decoder::run() {
  std::vector<float> chunk;
  std::vector<Mixer*> pass;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    pass.clear();
    for (const auto& mixer : mixers_) pass.push_back(mixer.get());
    bool progress = false;
    for (Mixer* mixer : pass) {
      // A mixer removed meanwhile is gone for good; one still listed stays alive while it is busy.
      if (std::none_of(mixers_.begin(), mixers_.end(), [&](const auto& listed) { return listed.get() == mixer; })) {
        continue;
      }
      busy_ = mixer;
      lock.unlock();
      progress = decode_pass(*mixer, chunk) || progress;
      lock.lock();
      busy_ = nullptr;
      idle_.notify_all();
    }
    if (progress || stopping_) continue;
    if (!woken_) {
      if (mixers_.empty()) {
        wake_.wait(lock, [&] { return woken_ || stopping_; });
      } else {
        wake_.wait_for(lock, kDecoderPoll, [&] { return woken_ || stopping_; });
      }
    }
    woken_ = false;
  }
}

class SdlPlayer final : public Player {
 public:
  SdlPlayer(std::shared_ptr<Mixer> mixer, std::shared_ptr<PlayerState> state)
      : mixer_(std::move(mixer)), state_(std::move(state)) {}
  ~SdlPlayer() override {
    std::lock_guard lock(mixer_->mutex);
    state_->released = true;
    std::erase(mixer_->players, state_);
  }
  void set_volume(float volume) override {
    std::lock_guard lock(mixer_->mutex);
    state_->volume = volume;
  }
  void append(std::unique_ptr<SoundSource> sound) override {
    bool first = false;
    int rate = 0;
    int channels = 0;
    std::size_t period = 0;
    {
      std::lock_guard lock(mixer_->mutex);
      first = std::exchange(state_->fresh, false);
      rate = mixer_->rate;
      channels = mixer_->channels;
      period = mixer_->period;
    }
    // The player's first sound comes with its first device period decoded here, on the caller's
    // thread: the next device callback plays it with no wait for the decoding thread to wake, and
    // that thread has a whole period to take over. The piece is small, so the caller is held up little.
    std::vector<float> opening;
    if (first) {
      sound->set_output(rate, channels);
      opening.resize(period * static_cast<std::size_t>(channels));
      opening.resize(sound->read(opening) * static_cast<std::size_t>(channels));
    }
    {
      std::lock_guard lock(mixer_->mutex);
      if (!state_->released) state_->pcm.insert(state_->pcm.end(), opening.begin(), opening.end());
      state_->queue.emplace_back(QueuedSound{std::move(sound), first});
    }
    mixer_->open_gate();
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

class SdlStream final : public OutputStream {
 public:
  explicit SdlStream(std::shared_ptr<Mixer> mixer) : mixer_(std::move(mixer)) {}
  SdlStream(const SdlStream&) = delete;
  SdlStream& operator=(const SdlStream&) = delete;
  ~SdlStream() override {
    if (sdl_) sdl_->forget_stream(device_);
    // A first callback still waiting for a sound goes on.
    mixer_->open_gate();
    if (attached_) mixer_->decoder->remove(mixer_);
    if (device_ != 0) SDL_CloseAudioDevice(device_);
  }

  // Takes the opened device over and starts it at once. Its first callback waits (briefly) for the
  // stream's first sound, which arrives with its opening samples decoded (see `SdlPlayer::append`):
  // a device that starts paused, or a first callback that finds nothing, would cost a whole device
  // period of silence before the sound. The decoding thread takes the stream on only after that
  // callback, so that the device's own thread, which the first sound waits for, is under way first.
  void attach(std::shared_ptr<SdlAudio> sdl, SDL_AudioDeviceID device) {
    sdl_ = std::move(sdl);
    device_ = device;
    SDL_PauseAudioDevice(device_, 0);
    mixer_->decoder->add(mixer_);
    attached_ = true;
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
  std::shared_ptr<Mixer> mixer_;
  std::shared_ptr<SdlAudio> sdl_;
  SDL_AudioDeviceID device_ = 0;
  bool attached_ = false;
};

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
    return DeviceRef{};
  }

  std::expected<std::unique_ptr<OutputStream>, std::string> open_stream(const DeviceRef& device,
                                                                       ErrorCallback on_error) override {
    auto sdl = started();
    if (!sdl) return std::unexpected(sdl.error());
    SDL_AudioSpec wanted{};
    SDL_AudioSpec preferred{};
    char* default_name = nullptr;
    const int known = device.index ? SDL_GetAudioDeviceSpec(static_cast<int>(*device.index), 0, &preferred)
                                   : SDL_GetDefaultAudioInfo(&default_name, &preferred, 0);
    SDL_free(default_name);
    wanted.freq = known == 0 && preferred.freq > 0 ? preferred.freq : 48'000;
    wanted.channels = known == 0 && preferred.channels > 0 ? preferred.channels : 2;
    wanted.format = AUDIO_F32SYS;
    wanted.samples = 1024;
    wanted.callback = &mix;
    auto decoder = decoding();
    if (!decoder) return std::unexpected(decoder.error());
    auto mixer = std::make_shared<Mixer>(std::move(*decoder));
    mixer->probe = probe_;
    wanted.userdata = mixer.get();
    auto stream = std::make_unique<SdlStream>(mixer);
    SDL_AudioSpec obtained{};
    const SDL_AudioDeviceID id =
        SDL_OpenAudioDevice(device.index ? device.name.c_str() : nullptr, 0, &wanted, &obtained,
                            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (id == 0) return std::unexpected(std::string(SDL_GetError()));
    {
      std::lock_guard lock(mixer->mutex);
      mixer->rate = obtained.freq;
      mixer->channels = obtained.channels;
      if (obtained.samples > 0) mixer->period = obtained.samples;
    }
    (*sdl)->watch_stream(id, std::move(on_error));
    stream->attach(*sdl, id);
    return stream;
  }

 private:
  std::expected<std::shared_ptr<SdlAudio>, std::string> started() {
    std::lock_guard lock(mutex_);
    if (!sdl_) {
      auto sdl = SdlAudio::start();
      if (!sdl) return std::unexpected(sdl.error());
      sdl_ = std::move(*sdl);
    }
    return sdl_;
  }

  // The decoding thread, started with the first stream and kept for the streams after it.
  std::expected<std::shared_ptr<Decoder>, std::string> decoding() {
    std::lock_guard lock(mutex_);
    if (!decoder_) {
      try {
        decoder_ = std::make_shared<Decoder>();
      } catch (const std::system_error& error) {
        return std::unexpected(std::string(error.what()));
      }
    }
    return decoder_;
  }

  std::shared_ptr<MixProbe> probe_;
  std::mutex mutex_;
  std::shared_ptr<SdlAudio> sdl_;
  std::shared_ptr<Decoder> decoder_;
};

}  // namespace

std::shared_ptr<AudioFacility> make_sdl_audio_facility(std::shared_ptr<MixProbe> probe) {
  return std::make_shared<SdlAudioFacility>(std::move(probe));
}

}  // namespace korvel::platform::audio
