// Lines a sound server's recording up with the clip that was played and says how the two
// differ, for the end-to-end sound test.
//
//   sound_compare RECORDING CLIP.wav RECORDING_START_US PLAY_US [STOP_US [late|samples|timing]]
//
// RECORDING is raw signed 16-bit little-endian audio in the clip's channel count and rate, as
// parec records a sink's monitor; its first frame was captured at RECORDING_START_US (a
// CLOCK_REALTIME moment in microseconds, like the others). The clip's samples, 8-bit ones
// widened to 16 bits as the output feeds them, are looked for in the recording; from where they
// start, the recording must hold them in order (within 2 steps of 16 bits, the server's float
// mixing) up to the stop, or to the clip's end without one. Checked and printed:
//   - start latency: from PLAY_US to the clip's first frame in the recording;
//   - the frames that match, and where the first that does not is (an inserted gap shows here);
//   - after the sound: no sample at full scale, and the sound's end within 100 ms of STOP_US.
// "late" says STOP_US is only the earliest the stop can have come (the real program's show runs
// late on a busy machine, and says nothing of when it stopped): the samples must reach it, and
// the sound's end is printed but not bounded. A stop's two checks need graph cycles of different
// lengths, so they can be asked for apart: "samples" checks the samples and leaves the end
// unbounded (a long cycle, which rides out stalls of the machine but ends a stream only at its
// boundary); "timing" bounds the end and leaves the samples unchecked (a short cycle, where a
// stall of the whole machine can lose a cycle of any player). Nothing at full scale after the
// clip is checked always.
// Exit code 0 when every check holds, 1 when one fails, 2 for unusable input.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t Le(const std::uint8_t* p, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

struct Clip {
  int channels = 0;
  long rate = 0;
  std::vector<std::int16_t> samples;  // as the output plays them
};

// The "fmt " and "data" chunks of a PCM WAVE file of 8 or 16 bits.
std::optional<Clip> ReadClip(const std::vector<std::uint8_t>& file) {
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
      std::memcmp(file.data() + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }
  Clip clip;
  int bits = 0;
  for (std::size_t at = 12; at + 8 <= file.size();) {
    const std::uint32_t size = Le(&file[at + 4], 4);
    const std::uint8_t* body = &file[at + 8];
    const std::size_t available = std::min<std::size_t>(size, file.size() - at - 8);
    if (std::memcmp(&file[at], "fmt ", 4) == 0 && available >= 16) {
      clip.channels = static_cast<int>(Le(body + 2, 2));
      clip.rate = static_cast<long>(Le(body + 4, 4));
      bits = static_cast<int>(Le(body + 14, 2));
    } else if (std::memcmp(&file[at], "data", 4) == 0) {
      if (bits == 8) {
        for (std::size_t i = 0; i < available; ++i) {
          clip.samples.push_back(static_cast<std::int16_t>((body[i] - 128) * 256));
        }
      } else if (bits == 16) {
        for (std::size_t i = 0; i + 1 < available; i += 2) {
          clip.samples.push_back(static_cast<std::int16_t>(Le(body + i, 2)));
        }
      }
    }
    at += 8 + size + (size & 1);
  }
  if (clip.channels <= 0 || clip.rate <= 0 || clip.samples.empty()) return std::nullopt;
  clip.samples.resize(clip.samples.size() / clip.channels * clip.channels);
  return clip;
}

bool Near(int a, int b) {
  return std::abs(a - b) <= 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 7 ? argv[6] : "";
  const bool late = mode == "late";
  const bool check_samples = mode != "timing";
  const bool check_end = mode != "late" && mode != "samples";
  if (argc != 5 && argc != 6 && !(mode == "late" || mode == "samples" || mode == "timing")) {
    std::fprintf(stderr,
                 "usage: sound_compare RECORDING CLIP.wav RECORDING_START_US PLAY_US "
                 "[STOP_US [late|samples|timing]]\n");
    return 2;
  }
  const std::vector<std::uint8_t> raw = ReadAll(argv[1]);
  const std::optional<Clip> clip = ReadClip(ReadAll(argv[2]));
  if (!clip) {
    std::fprintf(stderr, "sound_compare: %s is not a PCM clip of 8 or 16 bits\n", argv[2]);
    return 2;
  }
  const long long recording_start = std::atoll(argv[3]);
  const long long play = std::atoll(argv[4]);
  const bool stopped = argc >= 6;
  const long long stop = stopped ? std::atoll(argv[5]) : 0;
  const int channels = clip->channels;
  std::vector<std::int16_t> rec(raw.size() / 2);
  for (std::size_t i = 0; i < rec.size(); ++i)
    rec[i] = static_cast<std::int16_t>(Le(&raw[2 * i], 2));
  const std::size_t rec_frames = rec.size() / channels;
  const std::size_t clip_frames = clip->samples.size() / channels;
  // Microseconds of a frame position in the recording.
  const auto at_us = [&](std::size_t frame) {
    return recording_start + static_cast<long long>(frame) * 1'000'000 / clip->rate;
  };

  // The clip's first frame that is not silent, and the recording's: their distance lines the
  // two up, checked below over the whole clip.
  const auto first_loud = [&](const std::vector<std::int16_t>& s, std::size_t frames) {
    for (std::size_t f = 0; f < frames; ++f) {
      for (int c = 0; c < channels; ++c) {
        if (std::abs(s[f * channels + c]) > 2) return f;
      }
    }
    return frames;
  };
  const std::size_t clip_loud = first_loud(clip->samples, clip_frames);
  const std::size_t rec_loud = first_loud(rec, rec_frames);
  if (rec_loud == rec_frames || rec_loud < clip_loud) {
    std::printf("FAIL: the recording of %.3f s holds no sound of the clip\n",
                double(rec_frames) / clip->rate);
    return 1;
  }
  const std::size_t offset = rec_loud - clip_loud;  // the clip's frame 0 in the recording
  int failures = 0;
  std::printf("start latency: %.1f ms from the play call to the clip's first frame\n",
              (at_us(offset) - play) / 1000.0);

  // The frames that match, from the start on.
  std::size_t matched = 0;
  while (matched < clip_frames && offset + matched < rec_frames) {
    bool same = true;
    for (int c = 0; c < channels; ++c) {
      same = same &&
             Near(rec[(offset + matched) * channels + c], clip->samples[matched * channels + c]);
    }
    if (!same) break;
    ++matched;
  }
  std::printf("the clip's first %zu of %zu frames (%.3f s) are in the recording, in order\n",
              matched, clip_frames, double(matched) / clip->rate);
  // Where the clip was due when it was stopped, counted from its own start.
  const std::size_t due_at_stop =
      stopped ? static_cast<std::size_t>(std::max<long long>(0, stop - at_us(offset)) * clip->rate /
                                         1'000'000)
              : clip_frames;
  const std::size_t required = std::min(due_at_stop, clip_frames);
  if (matched < required) {
    // A gap of silence inside the clip, or anything else: where, and what stands there.
    std::size_t quiet = 0;
    while (offset + matched + quiet < rec_frames && quiet < clip_frames) {
      bool silent = true;
      for (int c = 0; c < channels; ++c) {
        silent = silent && std::abs(rec[(offset + matched + quiet) * channels + c]) <= 2;
      }
      if (!silent) break;
      ++quiet;
    }
    std::printf(
        "%sthe recording leaves the clip at %.3f s of it, %.3f s before the stop%s\n",
        check_samples ? "FAIL: " : "(not checked at this cycle) ", double(matched) / clip->rate,
        double(required - matched) / clip->rate,
        quiet > 0
            ? (" (" + std::to_string(quiet * 1000 / clip->rate) + " ms of silence there)").c_str()
            : "");
    if (check_samples) ++failures;
  }

  // After what matched: nothing at full scale, and the sound's end.
  std::size_t last_loud = offset + matched;
  std::size_t full_scale = 0;
  for (std::size_t f = offset + matched; f < rec_frames; ++f) {
    for (int c = 0; c < channels; ++c) {
      const int s = rec[f * channels + c];
      if (std::abs(s) > 2) last_loud = f + 1;
      if (s <= -32767 || s >= 32767) ++full_scale;
    }
  }
  if (full_scale > 0) {
    std::printf("FAIL: %zu samples at full scale after the clip\n", full_scale);
    ++failures;
  } else {
    std::printf("no sample at full scale after the clip\n");
  }
  if (stopped) {
    const double end_after_stop = (at_us(last_loud) - stop) / 1000.0;
    std::printf("the sound ends %.1f ms after %s\n", end_after_stop,
                late ? "the earliest moment of the stop" : "the stop call");
    if (end_after_stop > 100 && check_end) {
      std::printf("FAIL: the sound ends more than 100 ms after the stop call\n");
      ++failures;
    }
  } else if (last_loud > offset + matched) {
    std::printf("FAIL: sound after the clip's end, up to %.3f s after it\n",
                double(last_loud - offset - matched) / clip->rate);
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}
