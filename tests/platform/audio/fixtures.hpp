/*
 * Turns a Tone into a sound file by two routes that share sample_at and frame_count, so both start
 * from the same waveform. write_wav builds header and samples in memory and writes them at once.
 * encode_tone feeds the tone piece by piece through an FFmpeg encoder and muxer, with detail::fill
 * converting it to the sample format the encoder takes. write_prefix cuts a finished file short to
 * give truncated input.
 */
#pragma once
// Sound files made by the tests: a PCM WAV written byte by byte, and the other formats encoded with
// the system's FFmpeg encoders.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace korvel::platform::audio::testing {

struct Tone {
  int rate = 48'000;
  int channels = 2;
  double seconds = 0.2;
  double hz = 440.0;
  // Keep within 0 to 1: the integer formats scale by their largest value, and more would not fit.
  double amplitude = 0.5;
};

namespace detail {

// Low byte first, as WAV requires on any host: 0x1234 becomes 34 12.
inline void put_u16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

inline void put_u32(std::string& out, std::uint32_t value) {
  put_u16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put_u16(out, static_cast<std::uint16_t>(value >> 16));
}

// The phase comes from the absolute frame number, so pieces made separately join without a jump.
inline double sample_at(const Tone& tone, long frame) {
  return tone.amplitude * std::sin(2.0 * std::numbers::pi * tone.hz * static_cast<double>(frame) / tone.rate);
}

// Rounds, since a product just below a whole number would lose a frame if cut off. The defaults
// give 9600.
inline long frame_count(const Tone& tone) { return std::lround(tone.seconds * tone.rate); }

// Fills `frame` with the tone from `first` on, in the encoder's sample format.
inline void fill(AVFrame* frame, const Tone& tone, long first) {
  const auto format = static_cast<AVSampleFormat>(frame->format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  for (int i = 0; i < frame->nb_samples; ++i) {
    const double value = sample_at(tone, first + i);
    for (int c = 0; c < tone.channels; ++c) {
      // Planar formats keep one plane per channel; packed ones interleave in plane 0, where frame
      // 3, channel 1 of stereo is index 7.
      const int plane = planar ? c : 0;
      const int index = planar ? i : i * tone.channels + c;
      switch (format) {
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP:
          reinterpret_cast<float*>(frame->data[plane])[index] = static_cast<float>(value);
          break;
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P:
          reinterpret_cast<std::int16_t*>(frame->data[plane])[index] = static_cast<std::int16_t>(value * 32767.0);
          break;
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S32P:
          reinterpret_cast<std::int32_t*>(frame->data[plane])[index] =
              static_cast<std::int32_t>(value * 2147483647.0);
          break;
        default:
          throw std::runtime_error("unexpected encoder sample format");
      }
    }
  }
}

}  // namespace detail

// 16-bit PCM WAV. `claimed_channels` writes another channel count into the header than the data has.
inline void write_wav(const std::filesystem::path& path, const Tone& tone, std::optional<int> claimed_channels = {}) {
  const long frames = detail::frame_count(tone);
  std::string data;
  for (long i = 0; i < frames; ++i) {
    const auto value = static_cast<std::int16_t>(std::lround(detail::sample_at(tone, i) * 32767.0));
    for (int c = 0; c < tone.channels; ++c) detail::put_u16(data, static_cast<std::uint16_t>(value));
  }
  // Only the header fields follow the claimed count. The data keeps its real size, so a reader
  // splits the same bytes into a different number of frames.
  const int channels = claimed_channels.value_or(tone.channels);
  std::string out = "RIFF";
  // The RIFF size leaves out its own first 8 bytes of the 44-byte header, hence 36. The default
  // tone has 9600 * 2 * 2 = 38400 data bytes, giving 38436.
  detail::put_u32(out, static_cast<std::uint32_t>(36 + data.size()));
  out += "WAVEfmt ";
  detail::put_u32(out, 16);
  detail::put_u16(out, 1);
  detail::put_u16(out, static_cast<std::uint16_t>(channels));
  detail::put_u32(out, static_cast<std::uint32_t>(tone.rate));
  detail::put_u32(out, static_cast<std::uint32_t>(tone.rate * channels * 2));
  detail::put_u16(out, static_cast<std::uint16_t>(channels * 2));
  detail::put_u16(out, 16);
  out += "data";
  detail::put_u32(out, static_cast<std::uint32_t>(data.size()));
  out += data;
  // The temporary stream closes at the end of the statement, so the file is complete when the
  // function returns.
  std::ofstream(path, std::ios::binary) << out;
}

// Copies the first `bytes` of `from` into `to`.
inline void write_prefix(const std::filesystem::path& from, const std::filesystem::path& to, std::size_t bytes) {
  std::ifstream in(from, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Without the minimum, resize() would pad a shorter file with zero bytes.
  content.resize(std::min(bytes, content.size()));
  std::ofstream(to, std::ios::binary) << content;
}

// The tone encoded with `encoder` into the container `muxer`; false (with nothing written) when this
// FFmpeg lacks either.
inline bool encode_tone(const std::filesystem::path& path, const std::string& muxer, const std::string& encoder,
                 const Tone& tone) {
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder.c_str());
  if (!codec) return false;
  AVFormatContext* output = nullptr;
  if (avformat_alloc_output_context2(&output, nullptr, muxer.c_str(), path.c_str()) < 0) return false;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->sample_rate = tone.rate;
  av_channel_layout_default(&context->ch_layout, tone.channels);
  context->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
  context->bit_rate = 128'000;
  // One tick per sample, which lets `pts` below be a plain frame count.
  context->time_base = AVRational{1, tone.rate};
  context->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  // Must be set before avcodec_open2, because the encoder prepares its global header while
  // opening.
  if (output->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // From here on a failure only clears `ok`; later steps are skipped and control still reaches the
  // cleanup.
  bool ok = avcodec_open2(context, codec, nullptr) >= 0;
  AVStream* stream = ok ? avformat_new_stream(output, nullptr) : nullptr;
  ok = stream && avcodec_parameters_from_context(stream->codecpar, context) >= 0;
  if (ok) stream->time_base = context->time_base;
  ok = ok && avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(output, nullptr) >= 0;

  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  const auto drain = [&] {
    while (avcodec_receive_packet(context, packet) == 0) {
      // avformat_write_header may replace the stream's time base, so packet times are converted
      // from the encoder's.
      av_packet_rescale_ts(packet, context->time_base, stream->time_base);
      packet->stream_index = stream->index;
      av_interleaved_write_frame(output, packet);
    }
  };
  const long total = detail::frame_count(tone);
  // A frame size of 0 means the encoder accepts any length.
  const int piece = context->frame_size > 0 ? context->frame_size : 1024;
  for (long done = 0; ok && done < total;) {
    // Fixed-size encoders that take no shorter last frame get the tone's continuation instead.
    const bool short_last = (codec->capabilities &
                             (AV_CODEC_CAP_VARIABLE_FRAME_SIZE | AV_CODEC_CAP_SMALL_LAST_FRAME)) != 0;
    // With 9600 frames and pieces of 1024, nine full pieces leave 384. An encoder without short
    // last frames gets 1024 again, 10240 in all.
    frame->nb_samples = short_last ? static_cast<int>(std::min<long>(piece, total - done)) : piece;
    frame->format = context->sample_fmt;
    frame->sample_rate = tone.rate;
    av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
    // Allocates from the sample count, format and layout, so those must be set first.
    ok = av_frame_get_buffer(frame, 0) >= 0;
    if (!ok) break;
    detail::fill(frame, tone, done);
    frame->pts = done;
    ok = avcodec_send_frame(context, frame) >= 0;
    av_frame_unref(frame);
    drain();
    done += piece;
  }
  if (ok) {
    // A null frame makes the encoder give up the packets it still holds; they must be written
    // before the trailer.
    avcodec_send_frame(context, nullptr);
    drain();
    av_write_trailer(output);
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&context);
  // `pb` is null if the file was never opened. It must be closed before the context that holds it
  // is freed.
  if (output->pb) avio_closep(&output->pb);
  avformat_free_context(output);
  // Removes a partly written file; a path that does not exist is no error here.
  if (!ok) std::filesystem::remove(path);
  return ok;
}

}  // namespace korvel::platform::audio::testing
