#include "platform/audio/wave_sound.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include "platform/audio/resampled_output.hpp"

namespace korvel::platform::audio {
namespace {

// The frames read at a time when the samples go through the resampler.
constexpr std::size_t kResampleChunkFrames = 1024;

class WaveSound final : public SoundSource {
 public:
  WaveSound(SoundFile file, const WaveFormat& format)
      : file_(std::move(file)), format_(format), next_(format.data_offset), frames_left_(format.frames) {}

  void set_output(int rate, int channels) override {
    configured_ = true;
    output_.set_output(rate, channels);
    // The mask names the channels' speakers; a mask that does not name as many as there are
    // channels says nothing.
    AVChannelLayout layout{};
    if (format_.channel_mask != 0 && std::popcount(format_.channel_mask) == format_.channels) {
      av_channel_layout_from_mask(&layout, format_.channel_mask);
    } else {
      av_channel_layout_default(&layout, format_.channels);
    }
    AVChannelLayout usual{};
    av_channel_layout_default(&usual, output_.channels());
    direct_ = rate == format_.rate && output_.channels() == format_.channels &&
              av_channel_layout_compare(&layout, &usual) == 0;
    av_channel_layout_uninit(&usual);
    usable_ = direct_ || output_.prepare(layout, AV_SAMPLE_FMT_FLT, format_.rate);
    av_channel_layout_uninit(&layout);
  }

  std::size_t read(std::span<float> out) override {
    if (!configured_) set_output(48'000, 2);
    if (!usable_) return 0;
    const std::size_t wanted = out.size() / static_cast<std::size_t>(output_.channels());
    if (direct_) return read_frames(std::min<std::int64_t>(static_cast<std::int64_t>(wanted), frames_left_), out.data());
    std::size_t written = 0;
    for (;;) {
      written = output_.take(out, written);
      if (written == wanted || ended_) return written;
      const auto frames = std::min<std::int64_t>(static_cast<std::int64_t>(kResampleChunkFrames), frames_left_);
      if (frames == 0) {
        output_.flush();
        ended_ = true;
        continue;
      }
      samples_.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(format_.channels));
      const std::size_t got = read_frames(frames, samples_.data());
      const auto* input = reinterpret_cast<const std::uint8_t*>(samples_.data());
      if (got > 0) output_.convert(&input, static_cast<int>(got));
    }
  }

 private:
  // Reads up to `frames` frames as floats into `out`; gives how many whole frames came. A file that
  // turned out shorter than its header said, or that could not be read on, ends there.
  std::size_t read_frames(std::int64_t frames, float* out) {
    if (frames <= 0) return 0;
    const std::size_t frame_bytes = format_.frame_bytes();
    raw_.resize(static_cast<std::size_t>(frames) * frame_bytes);
    const std::size_t got = file_.read_at(next_, raw_);
    const std::size_t whole = got / frame_bytes;
    wave_to_float(format_.samples, std::span(raw_).first(whole * frame_bytes), out);
    next_ += static_cast<std::int64_t>(whole * frame_bytes);
    frames_left_ = whole < static_cast<std::size_t>(frames) ? 0 : frames_left_ - frames;
    return whole;
  }

  SoundFile file_;
  WaveFormat format_;
  std::int64_t next_ = 0;
  std::int64_t frames_left_ = 0;
  ResampledOutput output_;
  bool configured_ = false;
  // The file's samples are what the stream takes, converted to float only.
  bool direct_ = false;
  bool usable_ = false;
  bool ended_ = false;
  std::vector<std::uint8_t> raw_;
  std::vector<float> samples_;
};

}  // namespace

std::unique_ptr<SoundSource> make_wave_sound(SoundFile file, const WaveFormat& format) {
  return std::make_unique<WaveSound>(std::move(file), format);
}

}  // namespace korvel::platform::audio
