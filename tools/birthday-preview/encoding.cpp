/*
 * Reads and writes the preview's media through ffmpeg's libraries: an MP4 of H.264 and AAC or raw
 * I420 frames, PNG stills, decoded PNG pictures and shrunken copies. VideoWriter::Open or OpenRaw
 * builds a State, and Start gives it three YUV frames, a converter thread and an encoder thread.
 * The caller fills the one screen picture from NextPicture and hands its changed rectangles to
 * AddFrame. The converter turns the picture into a free YUV frame and queues that frame's index,
 * and the encoder encodes it or writes it raw before returning the index. One mutex and condition
 * variable guard these hand-offs, and the first failure is kept. Finish joins the threads, flushes
 * the video, then mixes, resamples and encodes the sound and closes the file.
 */
#include "tools/birthday-preview/encoding.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "tools/birthday-preview/yuv.h"

namespace preview {
namespace {

// AAC at the clip's own 8 kHz is legal but many players handle it badly; 48 kHz plays anywhere.
constexpr int kAudioRate = 48000;

// av_strerror writes the message for a negative ffmpeg code into a buffer of the library's maximum
// message size, which is then copied out as a std::string.
std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// These deleters let unique_ptr release each ffmpeg object with its own free function on every
// early return; the av_*_free calls take the pointer's address and null it.
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwsDeleter {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;

// Converts a screen picture into `frame` (already allocated in its own format and size).
bool ScalePicture(SwsContext* sws, const stage::DesktopPicture& picture, AVFrame* frame) {
  // The source is one packed plane of 4 bytes per pixel with a stride of width * 4, so the
  // picture's pixels must be tightly packed; all rows from 0 are converted, and success means
  // sws_scale reported at least one output row.
  const std::uint8_t* src[1] = {reinterpret_cast<const std::uint8_t*>(picture.pixels.data())};
  const int src_stride[1] = {picture.width * 4};
  return sws_scale(sws, src, src_stride, 0, picture.height, frame->data, frame->linesize) > 0;
}

// Only pointers and strides are copied, for the first three planes: Y, U and V of the YUV420P
// frames used here. No pixels are copied.
YuvPlanes PlanesOf(const AVFrame* frame) {
  YuvPlanes planes;
  for (int p = 0; p < 3; ++p) {
    planes.data[p] = frame->data[p];
    planes.linesize[p] = frame->linesize[p];
  }
  return planes;
}

// Frames on their way to the encoder: one being converted, the rest waiting or being encoded.
// Few, so that the encoder works on pictures still in the cache and the memory stays small.
constexpr int kYuvPictures = 3;

}  // namespace

// Prefers libx264 by name and falls back to whatever encoder this ffmpeg has for H.264. The preset
// and crf results are not checked, so an encoder without those options opens with its own
// settings.
AVCodecContext* OpenH264(int width, int height, int fps, bool global_header, std::string& error) {
  const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
  if (h264 == nullptr) h264 = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (h264 == nullptr) {
    error = "this ffmpeg has no H.264 encoder";
    return nullptr;
  }
  CodecPtr v(avcodec_alloc_context3(h264));
  if (!v) {
    error = "out of memory";
    return nullptr;
  }
  v->width = width;
  v->height = height;
  // With a time base of 1/fps a frame's pts counts frames: at 30 fps, pts 45 is 1.5 s.
  v->time_base = AVRational{1, fps};
  v->framerate = AVRational{fps, 1};
  v->pix_fmt = AV_PIX_FMT_YUV420P;
  // A keyframe at least every two seconds, which is every 60 frames at 30 fps.
  v->gop_size = fps * 2;
  v->thread_count = 0;  // as many as the machine has
  if (global_header) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // The show is mostly still pictures and hard-edged sprites: a fast preset keeps the whole
  // export within a minute or so, and a constant quality keeps the roses from smearing.
  av_opt_set(v->priv_data, "preset", "veryfast", 0);
  av_opt_set(v->priv_data, "crf", "20", 0);
  // On failure `v` goes out of scope and its deleter frees the half-made context.
  const int rc = avcodec_open2(v.get(), h264, nullptr);
  if (rc < 0) {
    error = "cannot start the H.264 encoder: " + AvError(rc);
    return nullptr;
  }
  // Ownership passes to the caller, who must free the context with avcodec_free_context, as
  // State's CodecPtr does.
  return v.release();
}

// Everything one writer owns. The ffmpeg objects are used only by the encoder thread until Finish
// has joined it, and the fields after the mutex are shared by the caller, the converter and the
// encoder.
struct VideoWriter::State {
  AVFormatContext* format = nullptr;
  // Set only once avio_open has succeeded, so the destructor closes `pb` only when it was opened.
  bool file_open = false;
  std::FILE* raw = nullptr;  // instead of the above, for raw frames
  CodecPtr video, audio;
  AVStream* video_stream = nullptr;
  AVStream* audio_stream = nullptr;
  // One packet is reused for every avcodec_receive_packet call; after each write it is blank
  // again.
  PacketPtr packet{av_packet_alloc()};
  // The next video frame's pts, counted in frames.
  std::int64_t next_pts = 0;
  int width = 0, height = 0;

  // The screen picture is the caller's until AddFrame and the converter's until converted. A
  // YUV picture is the converter's while free and the encoder's while queued.
  stage::DesktopPicture screen;
  std::unique_ptr<YuvFrameSeries> series;
  // Indexed by the numbers in free_pictures and to_encode. Each index is in one of the two queues
  // or is held by the thread working on it.
  std::vector<FramePtr> pictures;

  std::mutex mutex;  // guards what follows
  std::condition_variable changed;
  bool screen_taken = false;                           // by AddFrame, until converted
  std::optional<std::vector<stage::Rect>> to_convert;  // the changes of the screen taken
  std::deque<int> free_pictures, to_encode;
  bool closing = false;         // no more frames come
  bool converter_done = false;  // and all that came are converted
  std::string failure;          // the first failed frame's reason

  std::thread converter, encoder;

  // Stop runs first so that no thread still uses the file or the muxer while they are closed.
  ~State() {
    Stop();
    if (raw != nullptr) std::fclose(raw);
    if (format != nullptr) {
      if (file_open) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  // All frames are allocated before any thread starts. An early false leaves the threads
  // unstarted, so the destructor's Stop has nothing to join.
  bool Start(std::string& error) {
    for (int i = 0; i < kYuvPictures; ++i) {
      FramePtr& frame = pictures.emplace_back(av_frame_alloc());
      if (frame == nullptr) {
        error = "out of memory";
        return false;
      }
      frame->format = AV_PIX_FMT_YUV420P;
      frame->width = width;
      frame->height = height;
      if (av_frame_get_buffer(frame.get(), 0) < 0) {
        error = "out of memory";
        return false;
      }
      free_pictures.push_back(i);
    }
    series = std::make_unique<YuvFrameSeries>(width, height, kYuvPictures);
    // Zeroed room past the end lets the converter read the picture's last rows in place.
    screen.pixels.resize(std::size_t(width) * height + YuvConverter::kRoomPastEnd);
    // clear keeps the capacity, so filling width * height pixels later stays within this
    // allocation.
    screen.pixels.clear();
    // The threads start last, because they read `pictures`, `series` and `screen` outside the
    // lock.
    converter = std::thread([this] { ConvertFrames(); });
    encoder = std::thread([this] { EncodeFrames(); });
    return true;
  }

  // Lets the threads finish the frames that came and waits for them.
  void Stop() {
    {
      // Setting `closing` under the lock means a thread cannot miss it between checking its wait
      // predicate and going to sleep.
      std::lock_guard lock(mutex);
      closing = true;
    }
    changed.notify_all();
    if (converter.joinable()) converter.join();
    if (encoder.joinable()) encoder.join();
  }

  // Converter loop. A change set that is still waiting when `closing` is set is converted anyway,
  // so no frame added before Stop is lost. Once it has the changes, the converter waits for a free
  // picture, which the encoder gives back after each frame.
  void ConvertFrames() {
    for (;;) {
      std::vector<stage::Rect> changes;
      int index = 0;
      bool failed = false;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return to_convert || closing; });
        if (!to_convert) break;
        changes = std::move(*to_convert);
        to_convert.reset();
        changed.wait(lock, [&] { return !free_pictures.empty(); });
        index = free_pictures.front();
        free_pictures.pop_front();
        // After a failure, frames are skipped but still go through the same hand-offs, so the
        // screen is released and AddFrame can report the failure rather than block.
        failed = !failure.empty();
      }
      // A picture the encoder still holds is copied first, so that its copy keeps what it shows.
      AVFrame* frame = pictures[index].get();
      // Next also receives the picture's index with the changes and writes into that frame's
      // planes.
      const bool converted = !failed && av_frame_make_writable(frame) >= 0 &&
                             series->Next(screen, changes, index, PlanesOf(frame));
      {
        std::lock_guard lock(mutex);
        // The screen is released whether or not the conversion succeeded, which wakes NextPicture
        // and AddFrame.
        screen_taken = false;
        if (converted) {
          to_encode.push_back(index);
        } else {
          // Only the first failure's reason is kept; later ones leave it unchanged.
          if (failure.empty()) failure = "cannot convert a frame";
          free_pictures.push_back(index);
        }
      }
      changed.notify_all();
    }
    {
      std::lock_guard lock(mutex);
      // The encoder waits for this flag, so it drains to_encode completely before it stops.
      converter_done = true;
    }
    changed.notify_all();
  }

  // Encoder loop. It leaves only when to_encode is empty and the converter is done, so every
  // converted frame is written before Stop's join returns. Each picture goes back to
  // free_pictures, including skipped ones.
  void EncodeFrames() {
    for (;;) {
      int index = 0;
      bool failed = false;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !to_encode.empty() || converter_done; });
        if (to_encode.empty()) break;
        index = to_encode.front();
        to_encode.pop_front();
        failed = !failure.empty();
      }
      std::string error;
      if (!failed) {
        AVFrame* frame = pictures[index].get();
        if (raw != nullptr) {
          WriteRaw(frame, error);
        } else {
          // Frames get consecutive pts in the codec's 1/fps time base; at 30 fps the 31st frame
          // has pts 30, which is 1 s.
          frame->pts = next_pts++;
          Encode(video.get(), video_stream, frame, error);
        }
      }
      {
        std::lock_guard lock(mutex);
        if (!error.empty() && failure.empty()) failure = error;
        free_pictures.push_back(index);
      }
      changed.notify_all();
    }
  }

  // Writes the Y plane at full size and U and V at half width and height, row by row to leave out
  // linesize padding. At 1280x720 that is 921600 + 2 × 230400 = 1382400 bytes per frame, which
  // assumes an even width and height.
  bool WriteRaw(const AVFrame* frame, std::string& error) {
    for (int p = 0; p < 3; ++p) {
      const int w = p == 0 ? width : width / 2, h = p == 0 ? height : height / 2;
      for (int y = 0; y < h; ++y) {
        if (std::fwrite(frame->data[p] + std::size_t(y) * frame->linesize[p], 1, w, raw) !=
            std::size_t(w)) {
          error = std::string("writing the frames failed: ") + std::strerror(errno);
          return false;
        }
      }
    }
    return true;
  }

  // Sends one frame (or, with nullptr, the end) and writes every packet that comes out.
  bool Encode(AVCodecContext* codec, AVStream* stream, AVFrame* input, std::string& error) {
    int rc = avcodec_send_frame(codec, input);
    if (rc < 0) {
      error = "encoding failed: " + AvError(rc);
      return false;
    }
    for (;;) {
      rc = avcodec_receive_packet(codec, packet.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) {
        error = "encoding failed: " + AvError(rc);
        return false;
      }
      av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      // The muxer takes the packet's reference, which leaves `packet` blank for the next receive.
      rc = av_interleaved_write_frame(format, packet.get());
      if (rc < 0) {
        error = "writing the video failed: " + AvError(rc);
        return false;
      }
    }
  }
};

VideoWriter::VideoWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
VideoWriter::~VideoWriter() = default;

// Order matters: the muxer, then each encoder and its stream, then the file, then the header, then
// the threads. Any early return drops `s`, whose destructor frees whatever was made so far and
// closes the file if it was opened.
std::unique_ptr<VideoWriter> VideoWriter::Open(const std::string& path, int width, int height,
                                               int fps, std::string& error) {
  // The log level is process-wide, so it also affects any other ffmpeg use in the program.
  av_log_set_level(AV_LOG_ERROR);  // the encoders' chatter would bury the progress bar
  auto s = std::make_unique<State>();
  s->width = width;
  s->height = height;
  // The "mp4" muxer is asked for by name, so the file name's extension does not choose the format.
  int rc = avformat_alloc_output_context2(&s->format, nullptr, "mp4", path.c_str());
  if (rc < 0 || s->format == nullptr) {
    error = "cannot make an MP4: " + AvError(rc);
    return nullptr;
  }
  // For MP4 this is set, so both encoders put their headers in extradata, which
  // avcodec_parameters_from_context copies to the streams.
  const bool global_header = (s->format->oformat->flags & AVFMT_GLOBALHEADER) != 0;
  s->video.reset(OpenH264(width, height, fps, global_header, error));
  if (!s->video) return nullptr;
  AVCodecContext* v = s->video.get();
  s->video_stream = avformat_new_stream(s->format, nullptr);
  s->video_stream->time_base = v->time_base;
  s->video_stream->avg_frame_rate = v->framerate;
  // Copied after avcodec_open2 so that the parameters include the encoder's extradata.
  avcodec_parameters_from_context(s->video_stream->codecpar, v);

  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (aac == nullptr) {
    error = "this ffmpeg has no AAC encoder";
    return nullptr;
  }
  s->audio.reset(avcodec_alloc_context3(aac));
  AVCodecContext* a = s->audio.get();
  a->sample_fmt = AV_SAMPLE_FMT_FLTP;
  a->sample_rate = kAudioRate;
  av_channel_layout_default(&a->ch_layout, 1);
  a->bit_rate = 96000;
  // A time base of one sample lets audio pts be sample offsets.
  a->time_base = AVRational{1, kAudioRate};
  if (global_header) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  rc = avcodec_open2(a, aac, nullptr);
  if (rc < 0) {
    error = "cannot start the AAC encoder: " + AvError(rc);
    return nullptr;
  }
  s->audio_stream = avformat_new_stream(s->format, nullptr);
  s->audio_stream->time_base = a->time_base;
  avcodec_parameters_from_context(s->audio_stream->codecpar, a);

  rc = avio_open(&s->format->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (rc < 0) {
    error = "cannot write " + path + ": " + AvError(rc);
    return nullptr;
  }
  // From here on the destructor, or Finish, is responsible for closing the file.
  s->file_open = true;
  rc = avformat_write_header(s->format, nullptr);
  if (rc < 0) {
    error = "cannot write " + path + ": " + AvError(rc);
    return nullptr;
  }
  if (!s->Start(error)) return nullptr;
  return std::unique_ptr<VideoWriter>(new VideoWriter(std::move(s)));
}

// Makes no muxer and no encoders: a non-null `raw` is what makes EncodeFrames call WriteRaw
// instead of Encode.
std::unique_ptr<VideoWriter> VideoWriter::OpenRaw(const std::string& path, int width, int height,
                                                  std::string& error) {
  auto s = std::make_unique<State>();
  s->width = width;
  s->height = height;
  s->raw = std::fopen(path.c_str(), "wb");
  if (s->raw == nullptr) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (!s->Start(error)) return nullptr;
  return std::unique_ptr<VideoWriter>(new VideoWriter(std::move(s)));
}

// Returns the shared picture once the converter has finished with the previous frame, or at once
// when closing. The caller then writes to it without the lock, which AddFrame's hand-off protocol
// allows.
stage::DesktopPicture& VideoWriter::NextPicture() {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.changed.wait(lock, [&] { return !s.screen_taken || s.closing; });
  return s.screen;
}

// Only one frame can wait for conversion at a time: screen_taken stays set until the converter has
// used the picture. A failure is reported on the next call after it happens, not on the call whose
// frame failed.
bool VideoWriter::AddFrame(std::vector<stage::Rect> changed, std::string& error) {
  State& s = *state_;
  {
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return !s.screen_taken || s.closing; });
    if (s.closing) return false;
    if (!s.failure.empty()) {
      error = s.failure;
      return false;
    }
    s.screen_taken = true;
    s.to_convert = std::move(changed);
  }
  s.changed.notify_all();
  return true;
}

bool VideoWriter::Finish(const Audio& audio, std::string& error) {
  State& s = *state_;
  // Stop joins both threads, so every added frame has been converted and written before `failure`
  // is checked.
  s.Stop();
  if (!s.failure.empty()) {
    error = s.failure;
    return false;
  }
  if (s.raw != nullptr) {
    // `raw` is nulled so that the destructor does not close the file a second time.
    const bool closed = std::fclose(s.raw) == 0;
    s.raw = nullptr;
    if (!closed) error = std::string("writing the frames failed: ") + std::strerror(errno);
    return closed;
  }
  // A nullptr frame flushes the frames the encoder still holds.
  if (!s.Encode(s.video.get(), s.video_stream, nullptr, error)) return false;
  // The sound is encoded after the last picture: what the encoder and the pictures took is
  // given back first. (The screen picture stays: the caller may still be filling it.)
  s.video.reset();
  s.pictures.clear();
  s.series.reset();

  AVCodecContext* a = s.audio.get();
  // Mixes the clip's channels down to the one channel of the track and resamples.
  std::vector<float> mono;
  // Each output sample is the average of a frame's channels, for example stereo 0.5 and −0.1 give
  // 0.2. A trailing partial frame is dropped by the division.
  if (audio.channels > 0) {
    mono.resize(audio.samples.size() / audio.channels);
    for (std::size_t i = 0; i < mono.size(); ++i) {
      float sum = 0;
      for (int c = 0; c < audio.channels; ++c) sum += audio.samples[i * audio.channels + c];
      mono[i] = sum / audio.channels;
    }
  }
  std::vector<float> resampled;
  if (!mono.empty()) {
    SwrContext* swr = nullptr;
    AVChannelLayout layout;
    av_channel_layout_default(&layout, 1);
    // Mono float on both sides; only the rate changes, from the clip's rate to kAudioRate.
    int rc = swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLT, kAudioRate, &layout,
                                 AV_SAMPLE_FMT_FLT, audio.sample_rate, 0, nullptr);
    if (rc < 0 || swr_init(swr) < 0) {
      swr_free(&swr);
      error = "cannot resample the sound";
      return false;
    }
    // The upper bound on output, plus a margin: 8000 samples at 8 kHz give room for 48000 + 256.
    const std::int64_t out_max =
        av_rescale_rnd(mono.size(), kAudioRate, audio.sample_rate, AV_ROUND_UP) + 256;
    resampled.resize(out_max);
    std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(resampled.data())};
    const std::uint8_t* in[1] = {reinterpret_cast<const std::uint8_t*>(mono.data())};
    int got = swr_convert(swr, out, static_cast<int>(out_max), in, static_cast<int>(mono.size()));
    int total = std::max(got, 0);
    out[0] = reinterpret_cast<std::uint8_t*>(resampled.data() + total);
    // A call with no input returns what the resampler still buffers.
    got = swr_convert(swr, out, static_cast<int>(out_max - total), nullptr, 0);
    total += std::max(got, 0);
    swr_free(&swr);
    // The track lasts exactly as long as the sound the device played.
    resampled.resize(
        std::min<std::int64_t>(total, av_rescale(mono.size(), kAudioRate, audio.sample_rate)));
  }

  FramePtr frame(av_frame_alloc());
  // The sound is cut into frame_size chunks; only the last may be shorter, which an encoder
  // accepts for its final frame.
  const int frame_size = a->frame_size > 0 ? a->frame_size : 1024;
  for (std::size_t at = 0; at < resampled.size(); at += frame_size) {
    const int n = static_cast<int>(std::min<std::size_t>(frame_size, resampled.size() - at));
    frame->format = a->sample_fmt;
    frame->sample_rate = a->sample_rate;
    // Format, rate and layout are set again on each pass because av_frame_unref at the end of the
    // loop resets them.
    av_channel_layout_copy(&frame->ch_layout, &a->ch_layout);
    frame->nb_samples = n;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
      error = "out of memory";
      return false;
    }
    std::memcpy(frame->data[0], resampled.data() + at, sizeof(float) * n);
    // The pts is the sample offset in 1/48000 units: the third chunk of 1024 starts at pts 2048,
    // about 42.7 ms.
    frame->pts = static_cast<std::int64_t>(at);
    if (!s.Encode(a, s.audio_stream, frame.get(), error)) return false;
    av_frame_unref(frame.get());
  }
  if (!s.Encode(a, s.audio_stream, nullptr, error)) return false;

  int rc = av_write_trailer(s.format);
  if (rc < 0) {
    error = "cannot finish the video: " + AvError(rc);
    return false;
  }
  // Cleared before closing, so the destructor does not close `pb` again even if avio_closep fails.
  s.file_open = false;
  rc = avio_closep(&s.format->pb);
  if (rc < 0) {
    error = "cannot finish the video: " + AvError(rc);
    return false;
  }
  return true;
}

// Converts the 0x00RRGGBB picture (BGR0 in memory) to RGB24 at the same size and encodes it with
// one send and one receive, which yields the whole image as one packet. The || chain stops at the
// first failure, and the smart pointers free everything on every path.
bool WritePng(const stage::DesktopPicture& picture, const std::string& path, std::string& error) {
  const AVCodec* png = avcodec_find_encoder(AV_CODEC_ID_PNG);
  CodecPtr codec(png != nullptr ? avcodec_alloc_context3(png) : nullptr);
  if (!codec) {
    error = "this ffmpeg has no PNG encoder";
    return false;
  }
  codec->width = picture.width;
  codec->height = picture.height;
  codec->pix_fmt = AV_PIX_FMT_RGB24;
  codec->time_base = AVRational{1, 1};
  FramePtr frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_RGB24;
  frame->width = picture.width;
  frame->height = picture.height;
  SwsPtr sws(sws_getContext(picture.width, picture.height, AV_PIX_FMT_BGR0, picture.width,
                            picture.height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr,
                            nullptr));
  PacketPtr packet(av_packet_alloc());
  if (avcodec_open2(codec.get(), png, nullptr) < 0 || av_frame_get_buffer(frame.get(), 0) < 0 ||
      !sws || !ScalePicture(sws.get(), picture, frame.get()) ||
      avcodec_send_frame(codec.get(), frame.get()) < 0 ||
      avcodec_receive_packet(codec.get(), packet.get()) < 0) {
    error = "cannot encode a PNG";
    return false;
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  // A short write and a failed fclose are both reported, and the file is closed in either case.
  const bool written = std::fwrite(packet->data, 1, packet->size, f) == std::size_t(packet->size);
  if (std::fclose(f) != 0 || !written) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// The 8-byte PNG signature is checked first, so other data is refused before a decoder is opened.
// Decoded sizes outside 1 to 16384 on either side are refused.
std::optional<stage::DesktopPicture> DecodePng(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < 8 || !std::equal(kSignature, kSignature + 8, bytes.begin())) {
    return std::nullopt;
  }
  const AVCodec* png = avcodec_find_decoder(AV_CODEC_ID_PNG);
  CodecPtr codec(png != nullptr ? avcodec_alloc_context3(png) : nullptr);
  if (!codec || avcodec_open2(codec.get(), png, nullptr) < 0) return std::nullopt;
  PacketPtr packet(av_packet_alloc());
  // The decoder wants its input padded with zero bytes past the end.
  std::vector<std::uint8_t> padded(bytes.begin(), bytes.end());
  padded.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  packet->data = padded.data();
  // The size excludes the padding.
  packet->size = static_cast<int>(bytes.size());
  FramePtr frame(av_frame_alloc());
  if (avcodec_send_packet(codec.get(), packet.get()) < 0 ||
      avcodec_receive_frame(codec.get(), frame.get()) < 0 || frame->width < 1 ||
      frame->height < 1 || frame->width > 16384 || frame->height > 16384) {
    return std::nullopt;
  }
  stage::DesktopPicture picture;
  picture.width = frame->width;
  picture.height = frame->height;
  // One 4-byte element per pixel, so the destination stride is width * 4.
  picture.pixels.resize(std::size_t(picture.width) * picture.height);
  SwsPtr sws(sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                            frame->height, AV_PIX_FMT_BGR0, SWS_POINT, nullptr, nullptr, nullptr));
  if (!sws) return std::nullopt;
  std::uint8_t* dst[1] = {reinterpret_cast<std::uint8_t*>(picture.pixels.data())};
  const int dst_stride[1] = {picture.width * 4};
  sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, dst, dst_stride);
  // The top byte is cleared, giving 0x00RRGGBB whatever the BGR0 conversion left there.
  for (auto& p : picture.pixels) p &= 0x00FFFFFF;
  return picture;
}

// Area-averaged scaling of one packed plane to the given size. If no scaler can be made, the
// result has the requested size and the zero-initialised pixels that resize gives.
stage::DesktopPicture Shrink(const stage::DesktopPicture& picture, int width, int height) {
  stage::DesktopPicture small;
  small.width = width;
  small.height = height;
  small.pixels.resize(std::size_t(width) * height);
  SwsPtr sws(sws_getContext(picture.width, picture.height, AV_PIX_FMT_BGR0, width, height,
                            AV_PIX_FMT_BGR0, SWS_AREA, nullptr, nullptr, nullptr));
  if (!sws) return small;
  const std::uint8_t* src[1] = {reinterpret_cast<const std::uint8_t*>(picture.pixels.data())};
  const int src_stride[1] = {picture.width * 4};
  std::uint8_t* dst[1] = {reinterpret_cast<std::uint8_t*>(small.pixels.data())};
  const int dst_stride[1] = {width * 4};
  sws_scale(sws.get(), src, src_stride, 0, picture.height, dst, dst_stride);
  return small;
}

}  // namespace preview
