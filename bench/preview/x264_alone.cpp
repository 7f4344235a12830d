// x264-alone: the preview's H.264 encoder, set up as birthday-preview sets it up, encoding raw
// frames into an MP4 with nothing else to do. bench/preview/run.sh times the preview against it
// on the preview's own frames.
//
//   x264-alone WIDTH HEIGHT FPS FRAMES.yuv OUT.mp4     (FRAMES.yuv: I420, one after another)

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/birthday-preview/encoding.h"

namespace {

// Exits with status 1 and never returns, so callers go on without an error path.
[[noreturn]] void Fail(const std::string& problem) {
  std::fprintf(stderr, "x264-alone: %s\n", problem.c_str());
  std::exit(1);
}

// Sends one frame (or, with nullptr, the end) and writes every packet that comes out.
void Encode(AVCodecContext* codec, AVFormatContext* format, AVStream* stream, AVFrame* frame,
            AVPacket* packet) {
  // With a null frame the encoder starts draining. EAGAIN means it needs more input, EOF means it
  // is fully drained, and either ends this call.
  if (avcodec_send_frame(codec, frame) < 0) Fail("encoding failed");
  for (;;) {
    const int rc = avcodec_receive_packet(codec, packet);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
    if (rc < 0) Fail("encoding failed");
    // avformat_write_header may change the stream's time base from the codec's, so each packet's
    // timestamps are converted.
    av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    if (av_interleaved_write_frame(format, packet) < 0) Fail("writing the video failed");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) Fail("usage: x264-alone WIDTH HEIGHT FPS FRAMES.yuv OUT.mp4");
  const int width = std::atoi(argv[1]), height = std::atoi(argv[2]), fps = std::atoi(argv[3]);
  // I420 chroma planes are half the width and height, so both dimensions must be even: 640x360 has
  // 320x180 chroma planes.
  if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0 || fps < 1) {
    Fail("bad size or rate");
  }
  std::FILE* in = std::fopen(argv[4], "rb");
  if (in == nullptr) Fail(std::string("cannot read ") + argv[4]);
  av_log_set_level(AV_LOG_ERROR);

  AVFormatContext* format = nullptr;
  if (avformat_alloc_output_context2(&format, nullptr, "mp4", argv[5]) < 0) Fail("no MP4 muxer");
  std::string error;
  // The MP4 muxer wants codec headers out of band, and this flag tells the encoder so.
  AVCodecContext* codec = preview::OpenH264(
      width, height, fps, (format->oformat->flags & AVFMT_GLOBALHEADER) != 0, error);
  if (codec == nullptr) Fail(error);
  AVStream* stream = avformat_new_stream(format, nullptr);
  stream->time_base = codec->time_base;
  stream->avg_frame_rate = codec->framerate;
  avcodec_parameters_from_context(stream->codecpar, codec);
  if (avio_open(&format->pb, argv[5], AVIO_FLAG_WRITE) < 0 ||
      avformat_write_header(format, nullptr) < 0) {
    Fail(std::string("cannot write ") + argv[5]);
  }

  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  if (av_frame_get_buffer(frame, 0) < 0) Fail("out of memory");
  AVPacket* packet = av_packet_alloc();
  long frames = 0;
  for (;; ++frames) {
    // The encoder may still hold a reference to the previous frame's buffer, so a fresh one is
    // taken before it is overwritten.
    if (av_frame_make_writable(frame) < 0) Fail("out of memory");
    bool whole = true;
    // Rows are read one at a time because linesize may be wider than the plane. A 4x2 frame takes
    // 8 luma bytes plus 2 for each chroma plane, 12 in all.
    for (int p = 0; p < 3 && whole; ++p) {
      const int w = p == 0 ? width : width / 2, h = p == 0 ? height : height / 2;
      for (int y = 0; y < h && whole; ++y) {
        whole = std::fread(frame->data[p] + y * frame->linesize[p], 1, w, in) == std::size_t(w);
      }
    }
    // A short read ends the input, and a partial last frame is dropped, so frames counts only
    // whole ones.
    if (!whole) break;
    frame->pts = frames;
    Encode(codec, format, stream, frame, packet);
  }
  // Drains the packets the encoder still holds once the input ends.
  Encode(codec, format, stream, nullptr, packet);
  if (av_write_trailer(format) < 0 || avio_closep(&format->pb) < 0) Fail("cannot finish the video");
  std::fprintf(stderr, "x264-alone: wrote %s: %ld frames\n", argv[5], frames);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&codec);
  avformat_free_context(format);
  std::fclose(in);
  return 0;
}
