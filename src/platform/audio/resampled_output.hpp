#pragma once
// Samples of any channel layout, sample format and rate converted with FFmpeg's resampler into what
// a stream takes (interleaved 32-bit float at its rate and channel count), and kept until read.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

struct SwrContext;

namespace korvel::platform::audio {

class ResampledOutput {
 public:
  ResampledOutput() = default;
  ResampledOutput(const ResampledOutput&) = delete;
  ResampledOutput& operator=(const ResampledOutput&) = delete;
  ~ResampledOutput();

  void set_output(int rate, int channels);
  int rate() const { return rate_; }
  int channels() const { return channels_; }

  // Ready for input of `layout` (the usual order for its channel count when the layout names none or
  // is invalid), `format` (an AVSampleFormat) and `rate`; the converter is kept while these stay the
  // same. False when the resampler refuses them.
  bool prepare(const AVChannelLayout& layout, int format, int rate);
  // Converts `frames` frames of the prepared input and keeps what comes out.
  void convert(const std::uint8_t** input, int frames);
  // At the end of the input: keeps what the converter still holds.
  void flush();

  bool has_pending() const { return offset_ < pending_.size(); }
  // Moves kept frames into `out` (whole frames of the output), from frame `written` on; gives the
  // number of frames in `out` after.
  std::size_t take(std::span<float> out, std::size_t written);

 private:
  SwrContext* resampler_ = nullptr;
  AVChannelLayout input_{};
  int input_format_ = -1;
  int input_rate_ = 0;
  int rate_ = 48'000;
  int channels_ = 2;
  std::vector<float> pending_;
  std::size_t offset_ = 0;
};

}  // namespace korvel::platform::audio
