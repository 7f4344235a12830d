// birthday-preview against ffprobe, ffmpeg and the headless runner: what it writes, and what it
// refuses to write.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "tests/tools/run.h"

namespace {

namespace fs = std::filesystem;
using tools_testing::ReadFile;
using tools_testing::RunCommand;

const std::string kPreview = BIRTHDAY_PREVIEW;

// A folder of the test's own, removed at the end.
class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("preview-test." + std::to_string(::getpid()) + "." +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      names.push_back(entry.path().lexically_relative(dir_).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

// `key=value` lines of ffprobe, one map per stream.
std::vector<std::map<std::string, std::string>> Streams(const std::string& file) {
  const auto probe = RunCommand(
      "ffprobe -v error -show_entries stream=codec_type,codec_name,width,height,r_frame_rate,"
      "duration -of default=noprint_wrappers=0 " +
      file);
  std::vector<std::map<std::string, std::string>> streams;
  std::istringstream lines(probe.out);
  for (std::string line; std::getline(lines, line);) {
    if (line == "[STREAM]") streams.emplace_back();
    const auto eq = line.find('=');
    if (eq != std::string::npos && !streams.empty()) {
      streams.back()[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return streams;
}

// Peak signal-to-noise ratio of two pictures in dB, by ImageMagick.
double Psnr(const std::string& a, const std::string& b) {
  const auto result = RunCommand("compare -metric PSNR " + a + " " + b + " null: 2>&1");
  return std::atof(result.out.c_str());
}

TEST_F(PreviewTest, BadInputsGiveOneLineAndExitTwoLeavingNothing) {
  const std::string text = Path("notes.txt");
  std::ofstream(text) << "not a picture\n";
  // Standing in for /dev/null: the finished file must never be renamed over a device or a pipe.
  const std::string pipe = Path("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const struct {
    std::string args, says;
  } cases[] = {
      {"--size 0x0 --out " + Path("a.mp4"), "bad size"},
      {"--size 321x240 --out " + Path("a.mp4"), "even"},
      {"--desktop " + text + " --out " + Path("a.mp4"), "cannot read the desktop picture"},
      {"--desktop " + Path("missing.jpg") + " --out " + Path("a.mp4"), "cannot read"},
      {"--out /proc/birthday.mp4", "cannot write /proc/birthday.mp4"},
      {"--out " + Path("no/such/folder.mp4"), "cannot write"},
      {"--out " + dir_.string(), "it is a folder"},
      {"--out " + pipe, "not a regular file"},
      {"--stills /proc/birthday-stills", "cannot make the folder"},
      {"--stills " + text, "not a folder"},
      {"--from 20 --to 10", "--to must come after --from"},
      {"--countdown -3", "--countdown"},
      {"--message ''", "the message is empty"},
      {"--message \"$(printf 'a\\007b')\"", "the control character U+0007"},
      {"--message \"$(printf 'a\\377')\"", "not valid UTF-8"},
      {"--bogus", "unknown argument"},
  };
  for (const auto& c : cases) {
    const auto result = RunCommand(kPreview + " " + c.args + " 2>&1");
    EXPECT_EQ(result.status, 2) << c.args;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
    EXPECT_NE(result.out.find(c.says), std::string::npos) << c.args << ": " << result.out;
    EXPECT_EQ(Files(), (std::vector<std::string>{"notes.txt", "pipe"})) << c.args;
  }
  struct stat st {};
  ASSERT_EQ(stat(pipe.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The opening: H.264 at the chosen size and rate, and the clip's sound for as long as it played.
TEST_F(PreviewTest, VideoOfTheOpeningHasPictureAndSound) {
  const std::string video = Path("opening.mp4");
  const auto result =
      RunCommand(kPreview + " --size 320x240 --fps 10 --to 4 --out " + video + " 2>&1");
  ASSERT_EQ(result.status, 0) << result.out;
  const auto streams = Streams(video);
  ASSERT_EQ(streams.size(), 2u);
  std::map<std::string, std::string> v = streams[0], a = streams[1];
  if (v["codec_type"] != "video") std::swap(v, a);
  EXPECT_EQ(v["codec_name"], "h264");
  EXPECT_EQ(v["width"], "320");
  EXPECT_EQ(v["height"], "240");
  EXPECT_EQ(v["r_frame_rate"], "10/1");
  EXPECT_NEAR(std::atof(v["duration"].c_str()), 4.0, 0.15);
  EXPECT_EQ(a["codec_name"], "aac");
  EXPECT_NEAR(std::atof(a["duration"].c_str()), 4.0, 0.15);
  EXPECT_EQ(Files(), std::vector<std::string>{"opening.mp4"});
}

// A frame of the video at 62 s is the headless runner's screen at that moment (the greeting
// over the frozen frame, the rain falling), and not the one of a second earlier or later.
TEST_F(PreviewTest, FrameAtSixtyTwoSecondsIsTheGreeting) {
  const std::string video = Path("greeting.mp4"), frame = Path("frame.png");
  ASSERT_EQ(
      RunCommand(kPreview + " --size 480x270 --fps 10 --from 61 --to 63 --out " + video + " 2>&1")
          .status,
      0);
  // The video starts at 61 s, so its frame at 1 s is the show's at 62 s.
  ASSERT_EQ(RunCommand("ffmpeg -v error -ss 1 -i " + video + " -frames:v 1 " + frame).status, 0);
  ASSERT_EQ(RunCommand(std::string(SHOW_HEADLESS) + " --size 480x270 --still-at 62000:" +
                       Path("62.ppm") + " --still-at 50000:" + Path("50.ppm") + " --esc-at 64000")
                .status,
            0);
  EXPECT_GT(Psnr(frame, Path("62.ppm")), 25.0);  // H.264 at this size: about 28 dB
  EXPECT_LT(Psnr(frame, Path("50.ppm")), 20.0);
}

// Stills of a part: PNGs every --every seconds and a contact sheet, with the sender's message
// tried without a rebuild; the trace shows it and the banner counting down to the end.
TEST_F(PreviewTest, StillsWithATriedMessage) {
  const std::string stills = Path("stills"), trace = Path("trace.txt");
  const auto result = RunCommand(kPreview + " --size 320x240 --stills " + stills +
                                 " --from 144 --every 2 --message '你好，世界' --countdown 3" +
                                 " --trace " + trace + " 2>&1");
  ASSERT_EQ(result.status, 0) << result.out;
  std::vector<std::string> expected{"stills", "stills/contact-sheet.png"};
  for (const char* s : {"0144.00", "0146.00", "0148.00"}) {
    expected.push_back("stills/still-" + std::string(s) + "s.png");
  }
  expected.push_back("trace.txt");
  EXPECT_EQ(Files(), expected);
  const auto probe = RunCommand("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " +
                                stills + "/still-0146.00s.png");
  EXPECT_EQ(probe.out, "320,240\n");
  const std::string lines = ReadFile(trace);
  EXPECT_NE(lines.find(" WriteText 10 100 你好，世界"), std::string::npos);
  for (int n = 2; n >= 0; --n) {
    EXPECT_NE(lines.find("距离程序运行结束还有" + std::to_string(n) + "秒！"), std::string::npos);
  }
  EXPECT_EQ(lines.find("这里自己写"), std::string::npos);
  EXPECT_NE(lines.find("EndProgram 0"), std::string::npos);
}

// A message a sender should fix before sending: a line wider than the screen, with the width it
// needs, and a character no font draws; the render goes on.
TEST_F(PreviewTest, WarnsAboutLinesPastTheRightEdgeAndCharactersNoFontHas) {
  const auto result =
      RunCommand(kPreview + " --size 640x360 --stills " + Path("stills") +
                 " --from 145 --to 146 --message '短\\n一二三四五六七八九十\U0010FFFD'" + " 2>&1");
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out.find("line 1"), std::string::npos) << result.out;
  const std::regex wide("warning: line 2 of the message needs a screen ([0-9]+) px wide");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(result.out, m, wide)) << result.out;
  EXPECT_GT(std::stoi(m[1]), 640 + 10);  // ten 64-pixel characters after x = 10, and one more
  EXPECT_NE(result.out.find("no installed font draws \U0010FFFD (U+10FFFD)"), std::string::npos)
      << result.out;
}

}  // namespace
