/*
 * Runs the SHOW_HEADLESS program through RunCommand with command-line flags and checks what it
 * leaves behind: its exit status, a trace file of timestamped lines, and PPM stills taken at
 * simulated millisecond moments. Temporary files get their names from TempPath, and each test
 * removes the files it made. The last test writes its own BMP desktop with WriteDesktopBmp and
 * reads the still back with ReadPpm. It then uses the trace's DrawPicture lines to work out which
 * pixels must still show that desktop unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/tools/run.h"

namespace {

using tools_testing::CountLines;
using tools_testing::ReadFile;
using tools_testing::RunCommand;

// Appends the process id, so "trace" becomes for example trace.4242 in the temp folder; two test
// processes running at once then write different files.
std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          (name + "." + std::to_string(::getpid())))
      .string();
}

TEST(ShowHeadless, EscEndsTheShowWithExitCodeZeroAndOneExitRoutine) {
  const std::string trace = TempPath("trace");
  // Esc is pressed at simulated 70000 ms; the trace must then hold that Close at that moment and
  // exactly one ExitRoutine and one Exit 0 line.
  const auto result = RunCommand(std::string(SHOW_HEADLESS) + " --esc-at 70000 --trace " + trace);
  EXPECT_EQ(result.status, 0);
  const std::string lines = ReadFile(trace);
  EXPECT_EQ(CountLines(lines, "ExitRoutine"), 1) << lines;
  EXPECT_EQ(CountLines(lines, "Exit 0"), 1) << lines;
  EXPECT_NE(lines.find("70000 Close Esc"), std::string::npos) << lines;
  std::filesystem::remove(trace);
}

TEST(ShowHeadless, BadArgumentsExitTwo) {
  // Each case is malformed in its own way: a zero size, a size with no height, a negative moment,
  // an unknown flag, and --trace with no value after it. Standard error is thrown away, so only
  // the status 2 is checked.
  for (const char* args : {"--size 0x0", "--size 12", "--esc-at -4", "--bogus", "--trace"}) {
    EXPECT_EQ(RunCommand(std::string(SHOW_HEADLESS) + " " + args + " 2>/dev/null").status, 2) << args;
  }
}

// During the heart parade the show draws at the same simulated instants as the stills are taken;
// a still shows what the show has done at its moment, run after run.
TEST(ShowHeadless, ParadeStillsAreTheSameEveryRun) {
  const std::vector<int> moments{30000, 32500, 45000, 55000};
  std::vector<std::string> first;
  // The first run's stills become the reference, and runs 1 to 4 must match them byte for byte.
  for (int run = 0; run < 5; ++run) {
    std::string args;
    for (int ms : moments) {
      // Each --still-at takes MS:PATH; every run reuses the same paths, so each run overwrites the
      // previous run's files before they are read.
      args += " --still-at " + std::to_string(ms) + ":" + TempPath(std::to_string(ms));
    }
    // Esc at 56000 ms ends the show just after the last still at 55000 ms.
    ASSERT_EQ(RunCommand(std::string(SHOW_HEADLESS) + " --size 480x270" + args + " --esc-at 56000")
                  .status,
              0);
    for (std::size_t i = 0; i < moments.size(); ++i) {
      const std::string still = ReadFile(TempPath(std::to_string(moments[i])));
      ASSERT_FALSE(still.empty());
      if (run == 0) {
        first.push_back(still);
      } else {
        EXPECT_TRUE(still == first[i]) << "run " << run << ", still at " << moments[i] << " ms";
      }
    }
  }
  for (int ms : moments) std::filesystem::remove(TempPath(std::to_string(ms)));
}

}  // namespace

namespace {

// A decoded PPM: rgb holds width*height triples in R, G, B order. All fields stay zero and empty
// when the header does not parse.
struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
};

Image ReadPpm(const std::string& path) {
  Image image;
  const std::string data = ReadFile(path);
  int maxval = 0, consumed = 0;
  // %n records how many characters the header used, and the +1 below skips the single whitespace
  // byte after maxval. On a failed parse the 0x0 image makes the size assertions fail.
  if (std::sscanf(data.c_str(), "P6 %d %d %d%n", &image.width, &image.height, &maxval,
                  &consumed) != 3) {
    return {};
  }
  image.rgb.assign(data.begin() + consumed + 1, data.end());
  return image;
}

// A 24-bit BMP of a smooth picture no part of the show draws.
void WriteDesktopBmp(const std::string& path, int w, int h) {
  // BMP rows are padded to a multiple of 4 bytes: for w=800, 2400 bytes already is one; for w=5,
  // 15 bytes round up to 16.
  const int row = (3 * w + 3) / 4 * 4;
  // 54 bytes of headers: the 14-byte file header and the 40-byte BITMAPINFOHEADER.
  std::string bmp(54 + row * h, '\0');
  auto put32 = [&bmp](int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<char>(v >> (8 * i));
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  // Little-endian header fields: file size at 2, pixel data offset at 10, info header size at 14,
  // width at 18, height at 22, planes at 26 and bits per pixel at 28. Compression and the
  // remaining fields stay zero.
  put32(2, bmp.size());
  put32(10, 54);
  put32(14, 40);
  put32(18, w);
  put32(22, h);
  bmp[26] = 1;
  bmp[28] = 24;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // A positive height means rows are stored bottom-up, so picture row y lives at file row
      // h-1-y.
      char* p = &bmp[54 + (h - 1 - y) * row + 3 * x];
      p[0] = static_cast<char>(40 + x % 7);  // blue
      // Green grows across and red grows down, both from 0 to 199, so each pixel follows from x
      // and y alone. At x=400, y=300 of 800x600 the pixel is green 100, red 100, blue 40+400%7=41.
      p[1] = static_cast<char>(x * 200 / w);
      p[2] = static_cast<char>(y * 200 / h);
    }
  }
  std::ofstream(path, std::ios::binary) << bmp;
}

// The first snapshot is taken before the window shows: at 5 s the screen is the desktop with
// nothing but the first heart's roses on it.
TEST(ShowHeadless, FirstSnapshotIsTheDesktopWithoutTheWindow) {
  const std::string desktop = TempPath("desktop.bmp"), still = TempPath("still.ppm"),
                    trace = TempPath("trace5");
  const int w = 800, h = 600;
  WriteDesktopBmp(desktop, w, h);
  // Esc is pressed at 1 ms, yet the test still expects a still at 5000 ms and exit status 0.
  const auto result = RunCommand(std::string(SHOW_HEADLESS) + " --size 800x600 --desktop " +
                                 desktop + " --still-at 5000:" + still + " --esc-at 1 --trace " +
                                 trace);
  ASSERT_EQ(result.status, 0);
  const Image screen = ReadPpm(still);
  ASSERT_EQ(screen.width, w);
  ASSERT_EQ(screen.height, h);
  // Where the roses drawn by 5 s stand (147 x 90 each).
  std::vector<bool> covered(w * h, false);
  std::istringstream lines(ReadFile(trace));
  // A trace line "MS DrawPicture NAME X Y" drawn before 5000 ms marks its 147 by 90 rectangle as
  // covered, clipped to the screen by the max and min bounds.
  for (std::string line; std::getline(lines, line);) {
    long long ms;
    int x, y;
    char name[32];
    if (std::sscanf(line.c_str(), "%lld DrawPicture %31s %d %d", &ms, name, &x, &y) == 4 &&
        ms < 5000) {
      for (int py = std::max(0, y); py < std::min(h, y + 90); ++py) {
        for (int px = std::max(0, x); px < std::min(w, x + 147); ++px) covered[py * w + px] = true;
      }
    }
  }
  int differing = 0, uncovered = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (covered[y * w + x]) continue;
      ++uncovered;
      const unsigned char* p = &screen.rgb[3 * (y * w + x)];
      // The PPM is R, G, B while the BMP was written B, G, R, so p[0] is compared with the red
      // y*200/h and p[2] with the blue 40+x%7. Each bool adds 1 for a pixel where any channel
      // differs.
      differing += p[0] != y * 200 / h || p[1] != x * 200 / w || p[2] != 40 + x % 7;
    }
  }
  // More than half the screen must stay uncovered, so the desktop comparison covers a real share
  // of the pixels.
  EXPECT_GT(uncovered, w * h / 2);
  EXPECT_EQ(differing, 0);
  for (const auto& path : {desktop, still, trace}) std::filesystem::remove(path);
}

}  // namespace
