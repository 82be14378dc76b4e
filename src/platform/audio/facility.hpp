#pragma once
// What the audio engine needs of the machine's sound output and of the decoders: opening a sound file
// with its format recognised from the content, the output devices, output streams with an error
// callback, and per stream a mixer of players. One implementation plays through SDL2 and decodes with
// FFmpeg; tests use a recording fake.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvel::platform::audio {

// A decoded sound, produced piece by piece as it plays.
class SoundSource {
 public:
  virtual ~SoundSource() = default;
  // Fixes the output format, before the first read: interleaved 32-bit float samples at `rate` with
  // `channels` channels.
  virtual void set_output(int rate, int channels) = 0;
  // Fills `out` (whole frames) from the start; gives the number of frames written, 0 once the sound
  // has ended (also when its content turned out to be damaged part way).
  virtual std::size_t read(std::span<float> out) = 0;
};

struct OpenFailure {
  enum class Kind : std::uint8_t {
    // The file could not be opened for reading, or is no regular file.
    CannotOpen,
    // Its content is no supported audio format or cannot be read.
    Unsupported,
  };
  Kind kind;
  std::string text;
};

// An output device as the facility enumerates it: none for the system's default device.
struct DeviceRef {
  std::optional<std::size_t> index{};
  std::string name{};
};

struct StreamError {
  // The device is no longer available, or the stream's configuration is no longer valid.
  bool device_lost = false;
  std::string text{};
};

// Plays the sounds appended to it one after the other, at its volume; releasing it silences it at once.
class Player {
 public:
  virtual ~Player() = default;
  virtual void set_volume(float volume) = 0;
  virtual void append(std::unique_ptr<SoundSource> sound) = 0;
  // Runs `marker` once playback has reached it, on a thread of the facility.
  virtual void append_marker(std::function<void()> marker) = 0;
};

// An open output stream with its mixer; releasing it closes it.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual std::unique_ptr<Player> create_player() = 0;
};

class AudioFacility {
 public:
  using ErrorCallback = std::function<void(StreamError)>;

  virtual ~AudioFacility() = default;

  // Opens the file at `path` (a file name, never an address) and builds a decoder over it.
  virtual std::expected<std::unique_ptr<SoundSource>, OpenFailure> open_sound(const std::string& path) = 0;
  // The output devices in the system's order; each name may fail to be read on its own.
  virtual std::expected<std::vector<std::expected<std::string, std::string>>, std::string> output_devices() = 0;
  virtual std::expected<DeviceRef, std::string> default_output_device() = 0;
  // Opens and starts a stream on the device in its default configuration. `on_error` runs on a thread
  // of the facility.
  virtual std::expected<std::unique_ptr<OutputStream>, std::string> open_stream(const DeviceRef& device,
                                                                               ErrorCallback on_error) = 0;
};

}  // namespace korvel::platform::audio
