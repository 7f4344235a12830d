// The desktop picture's sources on Linux: the portal's answers, good and bad, from a stand-in
// portal on a session bus of the test's own (fake_portal.py), and the chain that picks a source
// and says once why there is no picture.

#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stage/platform/sdl/desktop_capture.h"
#include "stage/platform/sdl/portal_capture.h"

extern char** environ;

namespace stage {
namespace {

namespace fs = std::filesystem;

// A process started with its standard output on a pipe, ended when this goes.
class Child {
 public:
  // If the pipe cannot be made, the child is never started: pid_ stays -1 and output_ null, so
  // ReadLine returns "" and the destructor does nothing.
  explicit Child(std::vector<std::string> argv) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child the pipe's write end becomes standard output, and the read end is closed there
    // so only the parent reads.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> args;
    // The pointers into argv only need to last through the spawn call below, which sits inside
    // this constructor while argv is still alive.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // The "p" form searches PATH, so a bare "dbus-daemon" works; on failure pid_ is reset so the
    // destructor sends no signal.
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end, so once the child exits or never started, fgets sees end of
    // file instead of blocking.
    close(out[1]);
    output_ = fdopen(out[0], "r");
  }
  // SIGTERM ends the child, and waitpid then reaps it so no zombie outlives the test.
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (output_ != nullptr) fclose(output_);
  }
  // A copy would signal, reap and close the same process and stream twice.
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line it writes, without its end; empty when it ends first.
  std::string ReadLine() {
    char line[1024];
    // A line longer than 1023 characters comes back in pieces, one per call.
    if (output_ == nullptr || fgets(line, sizeof line, output_) == nullptr) return "";
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

 private:
  pid_t pid_ = -1;
  FILE* output_ = nullptr;
};

// The shell's command -v exits 0 only when the name is found, so this is true just for installed
// programs.
bool Installed(const char* command) {
  return std::system((std::string("command -v ") + command + " >/dev/null 2>&1").c_str()) == 0;
}

// The picture's words carry no alpha, so a copy is made opaque before writing; a row stride of 0
// lets libpng pack rows by width.
void WritePng(const fs::path& path, const DesktopPicture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_BGRA;  // 0xAARRGGBB words on this little-endian machine
  std::vector<std::uint32_t> opaque = picture.pixels;
  for (auto& p : opaque) p |= 0xFF000000u;
  ASSERT_NE(png_image_write_to_file(&image, path.c_str(), 0, opaque.data(), 0, nullptr), 0);
}

// Red is x*7, green y*5 and blue x+y, each mod 256, so every position and channel is
// distinguishable; at (3,2) the pixel is 0x150A05, with a zero top byte.
DesktopPicture Gradient(std::int32_t width, std::int32_t height) {
  DesktopPicture p{width, height, {}};
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      p.pixels.push_back(std::uint32_t(x * 7 & 0xFF) << 16 | std::uint32_t(y * 5 & 0xFF) << 8 |
                         std::uint32_t((x + y) & 0xFF));
    }
  }
  return p;
}

class PortalTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!Installed("dbus-daemon") || std::system("/usr/bin/python3 -c 'import gi' 2>/dev/null") != 0) {
      GTEST_SKIP() << "needs dbus-daemon and python3-gi";
    }
    // Kept so TearDown can put the caller's bus address back.
    saved_bus_ = getenv("DBUS_SESSION_BUS_ADDRESS") ? getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    // The process id keeps the folder apart from other test runs at the same time.
    dir_ = fs::temp_directory_path() / ("portal-test-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    // A bus that starts no services (the machine's real portal must not answer in the
    // stand-in's place), with its socket in the test's folder.
    const fs::path config = dir_ / "bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << dir_.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                             "</policy></busconfig>";
    // --print-address writes the bus address as the daemon's first line, read just below; --nofork
    // keeps that process the one the destructor stops.
    bus_ = std::make_unique<Child>(std::vector<std::string>{
        "dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address"});
    const std::string address = bus_->ReadLine();
    ASSERT_FALSE(address.empty()) << "the test's session bus did not start";
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    portal_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/python3", FAKE_PORTAL, "answer", ""});
    ASSERT_EQ(portal_->ReadLine(), "ready");
  }
  // The portal goes first, while its bus is still up.
  void TearDown() override {
    portal_.reset();
    bus_.reset();
    if (!saved_bus_.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus_.c_str(), 1);
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Tells the stand-in how to answer from now on.
  void Configure(const std::string& mode, const std::string& uri) {
    const std::string command =
        "gdbus call --session --dest org.freedesktop.portal.Desktop --object-path "
        "/org/freedesktop/portal/desktop --method test.FakePortal.Configure '" +
        mode + "' '" + uri + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  std::string saved_bus_;
  std::unique_ptr<Child> bus_, portal_;
  fs::path dir_;
};

TEST_F(PortalTest, ReadsTheAnsweredPictureAndDeletesItsFile) {
  const DesktopPicture desktop = Gradient(64, 48);
  const fs::path file = dir_ / "Screenshot.png";
  WritePng(file, desktop);
  Configure("answer", "file://" + file.string());
  const PortalOutcome outcome = PortalScreenshot(std::chrono::seconds(10));
  ASSERT_TRUE(outcome.ok) << outcome.why;
  EXPECT_EQ(outcome.picture.width, 64);
  EXPECT_EQ(outcome.picture.height, 48);
  // Equal words mean the PNG round trip is exact and the reader returns pixels without the alpha
  // WritePng added.
  EXPECT_EQ(outcome.picture.pixels, desktop.pixels);
  EXPECT_FALSE(fs::exists(file)) << "the portal's file is left behind";
}

// Every way a portal can fail gives no picture and a reason a user can act on; a file the
// portal wrote is deleted even when it is no picture.
TEST_F(PortalTest, EachFailureSaysWhy) {
  const fs::path garbage = dir_ / "not-a-picture.png";
  std::ofstream(garbage) << "this is not a PNG file";
  const fs::path truncated = dir_ / "truncated.png";
  WritePng(truncated, Gradient(64, 48));
  // Cutting the file to 80 bytes keeps a PNG start but loses the picture data, so it is recognised
  // as PNG and reported as damaged.
  fs::resize_file(truncated, 80);
  struct Case {
    const char* mode;
    std::string uri;
    const char* reason;
  };
  const Case cases[] = {
      {"refuse", "", "permission was refused"},
      {"cancel", "", "was cancelled"},
      {"silent", "", "no answer within"},
      {"answer", "file://" + garbage.string(), "not a PNG picture"},
      {"answer", "file://" + truncated.string(), "damaged"},
      {"answer", "https://example.invalid/shot.png", "no local file"},
      {"answer", "file://elsewhere" + garbage.string(), "no local file"},
      {"no-screenshot", "", "offers no Screenshot interface"},
      {"vanish", "", "no desktop portal runs"},  // last: the stand-in is gone after it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.uri);
    Configure(c.mode, c.uri);
    // The short timeout keeps the "silent" case from stalling the loop.
    const PortalOutcome outcome = PortalScreenshot(std::chrono::milliseconds(500));
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.why.find(c.reason), std::string::npos) << outcome.why;
  }
  // Both files were answered by the portal, so both must be gone even though neither held a
  // picture.
  EXPECT_FALSE(fs::exists(garbage));
  EXPECT_FALSE(fs::exists(truncated));
}

TEST(PortalWithoutBus, SaysThereIsNoBus) {
  const char* saved = getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string restore = saved != nullptr ? saved : "";
  // A socket path that cannot exist, so the call fails at connecting rather than waiting for an
  // answer.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  const PortalOutcome outcome = PortalScreenshot(std::chrono::milliseconds(500));
  EXPECT_FALSE(outcome.ok);
  EXPECT_NE(outcome.why.find("no session D-Bus"), std::string::npos) << outcome.why;
  if (saved != nullptr) setenv("DBUS_SESSION_BUS_ADDRESS", restore.c_str(), 1);
}

// Sets the session's variables for one test and puts them back after it.
class SessionVariables {
 public:
  // The old values are saved before anything is changed; a null argument means the variable is
  // unset for the test.
  SessionVariables(const char* wayland, const char* x11) {
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
      const char* value = getenv(name);
      saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value)
                                                 : std::nullopt);
    }
    Set("WAYLAND_DISPLAY", wayland);
    Set("DISPLAY", x11);
  }
  ~SessionVariables() {
    // Variables that were absent before are unset again rather than left empty.
    for (auto& [name, value] : saved_) Set(name.c_str(), value ? value->c_str() : nullptr);
  }

 private:
  static void Set(const char* name, const char* value) {
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The second Capture must not ask the portal again, and the reason is written to standard error as
// one line only.
TEST(DesktopCapture, AWaylandSessionAsksThePortalOnceAndReportsItsRefusalOnce) {
  SessionVariables session("wayland-test", nullptr);
  int asked = 0;
  DesktopCapture capture([&] {
    ++asked;
    return PortalOutcome{false, {}, "the screenshot permission was refused"};
  });
  DesktopPicture picture;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(capture.Capture(Rect{0, 0, 32, 16}, picture));
  EXPECT_FALSE(capture.Capture(Rect{0, 0, 32, 16}, picture));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("plain background: the screenshot permission was refused"),
            std::string::npos)
      << said;
}

// The portal would succeed here, yet without either session variable Capture still returns false
// and names the missing session.
TEST(DesktopCapture, WithoutAnySessionThereIsNothingToPhotograph) {
  SessionVariables session(nullptr, nullptr);
  DesktopCapture capture([] { return PortalOutcome{true, DesktopPicture{1, 1, {0}}, ""}; });
  DesktopPicture picture;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(capture.Capture(Rect{0, 0, 32, 16}, picture));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("neither an X server nor a Wayland"),
            std::string::npos);
}

// The portal photographs every monitor; the primary one's part is cut out, black where the
// portal's picture does not reach.
TEST(DesktopCapture, CutsThePrimaryMonitorsPartFromThePortalsPicture) {
  SessionVariables session("wayland-test", nullptr);
  const DesktopPicture whole = Gradient(40, 30);
  // Three areas: the whole picture, one inside it, and one running 10 pixels past its right and
  // bottom edges.
  for (const Rect area : {Rect{0, 0, 40, 30}, Rect{10, 5, 30, 25}, Rect{30, 20, 50, 40}}) {
    SCOPED_TRACE(std::to_string(area.left) + "," + std::to_string(area.top));
    DesktopCapture capture([&] { return PortalOutcome{true, whole, ""}; });
    DesktopPicture picture;
    ASSERT_TRUE(capture.Capture(area, picture));
    ASSERT_EQ(picture.width, area.width());
    ASSERT_EQ(picture.height, area.height());
    for (std::int32_t y = 0; y < area.height(); ++y) {
      for (std::int32_t x = 0; x < area.width(); ++x) {
        const std::int32_t sx = area.left + x, sy = area.top + y;
        // Pixels past the portal's picture are expected black; for the third area, x = 15 gives sx
        // = 45, beyond width 40, so 0.
        const std::uint32_t expected =
            sx < whole.width && sy < whole.height ? whole.pixels[std::size_t(sy) * 40 + sx] : 0;
        ASSERT_EQ(picture.pixels[std::size_t(y) * area.width() + x], expected)
            << "at " << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace stage
