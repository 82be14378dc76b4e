#include "platform/audio/ffmpeg_sound.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include "platform/audio/resampled_output.hpp"
#include "platform/audio/sound_file.hpp"
#include "platform/audio/wave_format.hpp"
#include "platform/audio/wave_sound.hpp"

namespace korvel::platform::audio {
namespace {

// The demuxers and decoders of the supported formats; FFmpeg refuses everything else.
constexpr const char* kDemuxers = "wav,mp3,flac,aac,mov,mp4,m4a,ogg";
constexpr const char* kDecoders =
    "pcm_u8,pcm_s16le,pcm_s16be,pcm_s24le,pcm_s32le,pcm_f32le,pcm_f64le,pcm_alaw,pcm_mulaw,mp1,mp1float,mp2,"
    "mp2float,mp3,mp3float,flac,aac,aac_fixed,vorbis";
constexpr int kIoBufferSize = 32 * 1024;
// Damaged packets are passed over; this many in a row end the sound.
constexpr int kMaxConsecutiveErrors = 32;

bool supported_codec(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F64LE:
    case AV_CODEC_ID_PCM_ALAW:
    case AV_CODEC_ID_PCM_MULAW:
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_VORBIS:
      return true;
    default:
      return false;
  }
}

std::string av_error_text(int code) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
  av_strerror(code, text.data(), text.size());
  return text.data();
}

OpenFailure unsupported(std::string text) { return OpenFailure{OpenFailure::Kind::Unsupported, std::move(text)}; }

// The open file, read by FFmpeg through these callbacks only.
struct FileInput {
  explicit FileInput(SoundFile opened) : file(std::move(opened)) {}

  SoundFile file;
  std::int64_t position = 0;

  static int read(void* opaque, std::uint8_t* buffer, int wanted) {
    auto* self = static_cast<FileInput*>(opaque);
    for (;;) {
      const ssize_t got =
          ::pread(self->file.descriptor(), buffer, static_cast<std::size_t>(wanted), self->position);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return AVERROR(errno);
      if (got == 0) return AVERROR_EOF;
      self->position += got;
      return static_cast<int>(got);
    }
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<FileInput*>(opaque);
    whence &= ~AVSEEK_FORCE;
    std::int64_t target = 0;
    switch (whence) {
      case AVSEEK_SIZE:
        return self->file.size();
      case SEEK_SET:
        target = offset;
        break;
      case SEEK_CUR:
        target = self->position + offset;
        break;
      case SEEK_END:
        target = self->file.size() + offset;
        break;
      default:
        return AVERROR(EINVAL);
    }
    if (target < 0) return AVERROR(EINVAL);
    self->position = target;
    return target;
  }
};

// The first bytes of a file, where every supported format says what it is.
using FileHead = std::array<std::uint8_t, 12>;

std::optional<FileHead> read_head(const SoundFile& file) {
  FileHead head{};
  if (file.read_at(0, head) != head.size()) return std::nullopt;
  return head;
}

// The length of the ID3v2 tag that `head` (10 bytes at least) starts with, or 0 when it starts none.
std::int64_t id3v2_length(std::span<const std::uint8_t> head) {
  if (std::memcmp(head.data(), "ID3", 3) != 0 || head[3] == 0xFF || head[4] == 0xFF) return 0;
  std::int64_t size = 0;
  for (std::size_t i = 6; i < 10; ++i) {
    if ((head[i] & 0x80) != 0) return 0;
    size = (size << 7) | head[i];
  }
  // A footer, when the flags announce one, repeats the header's 10 bytes.
  return 10 + size + ((head[5] & 0x10) != 0 ? 10 : 0);
}

// The largest MPEG audio frame: layer II at 160 kbit/s and 8 kHz, with its padding byte.
constexpr std::size_t kMaxMpegFrame = 2881;

// The length in bytes of the MPEG audio frame (layers I to III) whose header `bytes` starts with, or
// 0 when they start no such header (free-format frames, whose length the header leaves open, included).
std::size_t mpeg_audio_frame_length(const std::uint8_t* bytes) {
  if (bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) return 0;
  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5, 1: reserved. Layer 3: I, 2: II, 1: III, 0: reserved.
  const int version = (bytes[1] >> 3) & 3;
  const int layer = (bytes[1] >> 1) & 3;
  const int bitrate_index = bytes[2] >> 4;
  const int rate_index = (bytes[2] >> 2) & 3;
  const int padding = (bytes[2] >> 1) & 1;
  if (version == 1 || layer == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3 ||
      (bytes[3] & 3) == 2) {
    return 0;
  }
  // kbit/s: MPEG-1 layers I, II, III; MPEG-2 and 2.5 layer I; MPEG-2 and 2.5 layers II and III.
  static constexpr std::array<std::array<int, 15>, 5> kBitrates{{
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
  }};
  static constexpr std::array<long, 3> kMpeg1Rates{44'100, 48'000, 32'000};
  const bool mpeg1 = version == 3;
  const std::size_t row = mpeg1 ? static_cast<std::size_t>(3 - layer) : (layer == 3 ? 3 : 4);
  const long bitrate = kBitrates[row][static_cast<std::size_t>(bitrate_index)] * 1000L;
  // MPEG-2 halves the rates of MPEG-1, MPEG-2.5 quarters them.
  const long rate = kMpeg1Rates[static_cast<std::size_t>(rate_index)] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  long length = 0;
  if (layer == 3) {
    length = (12 * bitrate / rate + padding) * 4;
  } else if (layer == 1 && !mpeg1) {
    length = 72 * bitrate / rate + padding;
  } else {
    length = 144 * bitrate / rate + padding;
  }
  return static_cast<std::size_t>(length);
}

// Whether MPEG audio frames start at `offset`: a frame header, and right where that frame ends the
// header of one more of the same version, layer and rate. AAC's frames share the sync bits but mark
// their layer 0, which no MPEG audio frame has.
bool mpeg_audio_at(const SoundFile& file, std::int64_t offset) {
  std::array<std::uint8_t, kMaxMpegFrame + 4> bytes{};
  const std::size_t got = file.read_at(offset, bytes);
  if (got < 4) return false;
  const std::size_t first = mpeg_audio_frame_length(bytes.data());
  if (first < 4 || first + 4 > got) return false;
  const std::uint8_t* next = bytes.data() + first;
  return mpeg_audio_frame_length(next) > 0 && (next[1] & 0xFE) == (bytes[1] & 0xFE) &&
         (next[2] & 0x0C) == (bytes[2] & 0x0C);
}

// The reader for content whose first bytes leave no doubt; none lets FFmpeg guess, which runs the
// probe of every format it knows and takes longer than the WAV reader's whole opening. The reader's
// own check of the header and the lists of allowed readers and decoders apply either way. `first` is
// the file's head, none when the file is shorter.
const AVInputFormat* evident_format(const FileInput& input, const std::optional<FileHead>& first) {
  if (!first) return nullptr;
  const FileHead& head = *first;
  if (is_riff_wave(head)) {
    // Looked up once: the lookup walks every reader FFmpeg has, and the readers never change.
    static const AVInputFormat* const wav = av_find_input_format("wav");
    return wav;
  }
  // MPEG audio, after the ID3v2 tag that usually comes first.
  if (mpeg_audio_at(input.file, id3v2_length(head))) {
    static const AVInputFormat* const mpeg_audio = av_find_input_format("mp3");
    return mpeg_audio;
  }
  return nullptr;
}

// Demuxers that name other files or addresses (playlists, references) get nothing.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// Whether the header gave an audio stream with its codec, rate and channels.
bool header_describes_audio(const AVFormatContext* format) {
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* parameters = format->streams[i]->codecpar;
    if (parameters->codec_type == AVMEDIA_TYPE_AUDIO && parameters->codec_id != AV_CODEC_ID_NONE &&
        parameters->sample_rate > 0 && parameters->ch_layout.nb_channels > 0) {
      return true;
    }
  }
  return false;
}

class FfmpegSound final : public SoundSource {
 public:
  FfmpegSound() = default;
  FfmpegSound(const FfmpegSound&) = delete;
  FfmpegSound& operator=(const FfmpegSound&) = delete;

  ~FfmpegSound() override {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
    if (io_) av_freep(&io_->buffer);
    avio_context_free(&io_);
  }

  std::expected<void, OpenFailure> open(std::unique_ptr<FileInput> input, const std::optional<FileHead>& head) {
    input_ = std::move(input);
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!buffer) return std::unexpected(unsupported("out of memory"));
    io_ = avio_alloc_context(buffer, kIoBufferSize, 0, input_.get(), &FileInput::read, nullptr, &FileInput::seek);
    if (!io_) {
      av_free(buffer);
      return std::unexpected(unsupported("out of memory"));
    }
    format_ = avformat_alloc_context();
    if (!format_) return std::unexpected(unsupported("out of memory"));
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    format_->io_open = &refuse_nested_open;
    format_->format_whitelist = av_strdup(kDemuxers);
    format_->codec_whitelist = av_strdup(kDecoders);
    format_->protocol_whitelist = av_strdup("file");
    // Some readers (WAV with 16-bit PCM) hold back the first packets until a content probe over up to
    // 32 of them, run against every known format, has guessed what the samples really carry. Our
    // decoder is chosen from the header before any packet is read, so that guess changes nothing
    // and only delays the sound's start (a short file was read whole for it): one packet is enough.
    format_->max_probe_packets = 1;
    const AVInputFormat* evident = evident_format(*input_, head);
    AVDictionary* options = nullptr;
    // The WAV reader's packets are a quarter of their usual size, so that the probe over the first
    // one looks at a quarter as much.
    if (evident != nullptr && std::strcmp(evident->name, "wav") == 0) av_dict_set(&options, "max_size", "1024", 0);
    const int status = avformat_open_input(&format_, nullptr, evident, &options);
    av_dict_free(&options);
    if (status < 0) {
      // A failed open frees the context.
      return std::unexpected(unsupported(av_error_text(status)));
    }
    // Most headers already tell the format; reading ahead to learn it would delay the sound's start.
    if (!header_describes_audio(format_)) {
      if (int rc = avformat_find_stream_info(format_, nullptr); rc < 0) {
        return std::unexpected(unsupported(av_error_text(rc)));
      }
    }
    const AVCodec* decoder = nullptr;
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream_ < 0 || !decoder) return std::unexpected(unsupported("no audio stream"));
    const AVCodecParameters* parameters = format_->streams[stream_]->codecpar;
    if (!supported_codec(parameters->codec_id)) {
      return std::unexpected(unsupported(fmt::format("unsupported codec {}", avcodec_get_name(parameters->codec_id))));
    }
    const int channels = parameters->ch_layout.nb_channels;
    if (channels < 1 || channels > kMaxChannels) {
      return std::unexpected(unsupported(fmt::format("unsupported channel count {}", channels)));
    }
    if (parameters->sample_rate < 1 || parameters->sample_rate > kMaxSampleRate) {
      return std::unexpected(unsupported(fmt::format("unsupported sample rate {}", parameters->sample_rate)));
    }
    codec_ = avcodec_alloc_context3(decoder);
    if (!codec_) return std::unexpected(unsupported("out of memory"));
    if (int rc = avcodec_parameters_to_context(codec_, parameters); rc < 0) {
      return std::unexpected(unsupported(av_error_text(rc)));
    }
    codec_->pkt_timebase = format_->streams[stream_]->time_base;
    if (int rc = avcodec_open2(codec_, decoder, nullptr); rc < 0) {
      return std::unexpected(unsupported(av_error_text(rc)));
    }
    // Only the chosen stream is read.
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
      if (static_cast<int>(i) != stream_) format_->streams[i]->discard = AVDISCARD_ALL;
    }
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!packet_ || !frame_) return std::unexpected(unsupported("out of memory"));
    return {};
  }

  void set_output(int rate, int channels) override { output_.set_output(rate, channels); }

  std::size_t read(std::span<float> out) override {
    const std::size_t wanted = out.size() / static_cast<std::size_t>(output_.channels());
    std::size_t written = 0;
    for (;;) {
      written = output_.take(out, written);
      if (written == wanted || ended_ || !decode_more()) return written;
    }
  }

 private:
  // Decodes until at least one frame of output is pending; false at the end of the sound.
  bool decode_more() {
    while (!output_.has_pending()) {
      if (drained_) {
        output_.flush();
        ended_ = true;
        return output_.has_pending();
      }
      const int received = avcodec_receive_frame(codec_, frame_);
      if (received == 0) {
        errors_ = 0;
        resample(frame_);
        av_frame_unref(frame_);
        continue;
      }
      if (received == AVERROR_EOF) {
        drained_ = true;
        continue;
      }
      if (received != AVERROR(EAGAIN) && !tolerate_error()) return end_now();
      if (!feed_packet()) return end_now();
    }
    return true;
  }

  // Reads the next packet of the stream into the decoder; false when the sound must end now.
  bool feed_packet() {
    for (;;) {
      const int rc = av_read_frame(format_, packet_);
      if (rc < 0) {
        // End of the file, or a read error: the decoder gives what it still holds.
        avcodec_send_packet(codec_, nullptr);
        return true;
      }
      if (packet_->stream_index != stream_) {
        av_packet_unref(packet_);
        continue;
      }
      const int sent = avcodec_send_packet(codec_, packet_);
      av_packet_unref(packet_);
      if (sent < 0 && sent != AVERROR(EAGAIN) && !tolerate_error()) return false;
      return true;
    }
  }

  bool tolerate_error() { return ++errors_ < kMaxConsecutiveErrors; }

  bool end_now() {
    ended_ = true;
    return output_.has_pending();
  }

  void resample(const AVFrame* frame) {
    if (frame->nb_samples <= 0 || frame->ch_layout.nb_channels < 1 || frame->ch_layout.nb_channels > kMaxChannels ||
        frame->sample_rate < 1 || !output_.prepare(frame->ch_layout, frame->format, frame->sample_rate)) {
      return;
    }
    output_.convert(const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
  }

  std::unique_ptr<FileInput> input_;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_ = -1;

  ResampledOutput output_;
  int errors_ = 0;
  bool drained_ = false;
  bool ended_ = false;
};

}  // namespace

std::expected<std::unique_ptr<SoundSource>, OpenFailure> open_sound_file(const std::string& path) {
  auto file = SoundFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  const auto head = read_head(*file);
  if (head && is_riff_wave(*head)) {
    const auto wave = read_wave_format(
        [&file](std::int64_t offset, std::span<std::uint8_t> out) { return file->read_at(offset, out); },
        file->size());
    if (wave) return make_wave_sound(std::move(*file), *wave);
  }
  auto sound = std::make_unique<FfmpegSound>();
  if (auto opened = sound->open(std::make_unique<FileInput>(std::move(*file)), head); !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  return sound;
}

}  // namespace korvel::platform::audio
