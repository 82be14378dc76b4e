/*
 * Converts decoded audio and buffers it between a decoder that delivers blocks of its own size and
 * a reader that asks for another. The output format has to be set before `prepare` builds the
 * converter; `convert` and `flush` then append to `pending_`, and `take` advances `offset_`
 * through it.
 */
#include "platform/audio/resampled_output.hpp"

#include <algorithm>

extern "C" {
#include <libswresample/swresample.h>
}

namespace korvel::platform::audio {

ResampledOutput::~ResampledOutput() {
  swr_free(&resampler_);
  av_channel_layout_uninit(&input_);
}

void ResampledOutput::set_output(int rate, int channels) {
  rate_ = rate;
  // `take` divides by the channel count, so it must not be 0.
  channels_ = std::max(channels, 1);
}

bool ResampledOutput::prepare(const AVChannelLayout& layout, int format, int rate) {
  AVChannelLayout input{};
  if (layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&layout) == 0) {
    av_channel_layout_default(&input, layout.nb_channels);
  } else if (av_channel_layout_copy(&input, &layout) < 0) {
    return false;
  }
  // Only the input side is compared, so a later `set_output` alone doesn't rebuild the converter.
  const bool same = resampler_ && av_channel_layout_compare(&input, &input_) == 0 && format == input_format_ &&
                    rate == input_rate_;
  if (same) {
    av_channel_layout_uninit(&input);
    return true;
  }
  swr_free(&resampler_);
  av_channel_layout_uninit(&input_);
  // Hands over whatever the layout owns, so `input` must not be released after this.
  input_ = input;
  input_format_ = format;
  input_rate_ = rate;
  AVChannelLayout output{};
  av_channel_layout_default(&output, channels_);
  const int rc = swr_alloc_set_opts2(&resampler_, &output, AV_SAMPLE_FMT_FLT, rate_, &input_,
                                     static_cast<AVSampleFormat>(format), rate, 0, nullptr);
  av_channel_layout_uninit(&output);
  if (rc < 0 || swr_init(resampler_) < 0) {
    // Leaves the pointer null, which makes `convert` do nothing and the next `prepare` build anew.
    swr_free(&resampler_);
    return false;
  }
  return true;
}

void ResampledOutput::convert(const std::uint8_t** input, int frames) {
  if (!resampler_) return;
  // An upper bound that includes samples the converter holds back; the second resize trims to what
  // really came, or to the old length on an error.
  const int room = swr_get_out_samples(resampler_, frames);
  if (room <= 0) return;
  // `take` empties the kept samples whenever it has handed all of them out, so new ones append.
  const std::size_t kept = pending_.size();
  pending_.resize(kept + static_cast<std::size_t>(room) * static_cast<std::size_t>(channels_));
  auto* output = reinterpret_cast<std::uint8_t*>(pending_.data() + kept);
  const int converted = swr_convert(resampler_, &output, room, input, frames);
  pending_.resize(kept + static_cast<std::size_t>(std::max(converted, 0)) * static_cast<std::size_t>(channels_));
}

void ResampledOutput::flush() { convert(nullptr, 0); }

std::size_t ResampledOutput::take(std::span<float> out, std::size_t written) {
  const auto channels = static_cast<std::size_t>(channels_);
  const std::size_t wanted = out.size() / channels;
  // With 8 floats of stereo room, 1 frame written and 5 pending, min(4 - 1, 5) copies 3 frames and
  // 4 is returned. The inner min stops the unsigned subtraction from wrapping.
  const std::size_t frames = std::min(wanted - std::min(wanted, written), (pending_.size() - offset_) / channels);
  std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(offset_), frames * channels,
              out.begin() + static_cast<std::ptrdiff_t>(written * channels));
  offset_ += frames * channels;
  if (offset_ == pending_.size()) {
    pending_.clear();
    offset_ = 0;
  }
  return written + frames;
}

}  // namespace korvel::platform::audio
