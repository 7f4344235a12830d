// birthday-personalize on real and hostile inputs: it refuses in one line with exit code 2 and
// leaves every file as it was; a stamped program shows what a program built with the same
// SHOW_MESSAGE and SHOW_COUNTDOWN shows.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "show/sender.h"
#include "tests/tools/run.h"
#include "tools/birthday-personalize/executable.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace sender = show::sender;
using tools_testing::ReadFile;

struct Outcome {
  int status = -1;  // exit code, or -1 when a signal ended it
  std::string out, err;
};

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  return text;
}

// Runs `argv` with exactly these bytes as its arguments. With `interrupt`, the command runs with
// its test hook, which holds it once its temporary file is complete; the signal is sent then.
Outcome Spawn(const std::vector<std::string>& argv, int interrupt = 0) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  if (interrupt != 0) env_strings.emplace_back("SHOW_TEST_HOLD=1");
  std::vector<char*> env;
  for (std::string& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  Outcome run;
  if (spawned == 0 && interrupt != 0) {
    // The line saying where the temporary file is, then the signal.
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') run.out += c;
    kill(pid, interrupt);
  }
  run.out += ReadAll(out[0]);
  run.err = ReadAll(err[0]);
  close(out[0]);
  close(err[0]);
  int raw = 0;
  if (spawned == 0 && waitpid(pid, &raw, 0) == pid && WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
  return run;
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The greeting of tests/sender_greeting.cmake, as a sender types it.
struct Greeting {
  std::string message;
  std::string countdown;
};

Greeting ReadGreeting() {
  const std::string cmake = ReadFile(SENDER_GREETING);
  std::smatch m;
  Greeting g;
  if (std::regex_search(cmake, m, std::regex("SHOW_TEST_SENDER_MESSAGE \"(.*)\"\\)"))) {
    // CMake's own escape: \\ in the file is one backslash.
    g.message = std::regex_replace(m[1].str(), std::regex("\\\\\\\\"), "\\");
  }
  if (std::regex_search(cmake, m, std::regex("SHOW_TEST_SENDER_COUNTDOWN ([0-9]+)\\)"))) {
    g.countdown = m[1].str();
  }
  return g;
}

// Where the one sender block of a program lies.
std::size_t BlockOf(const std::string& program) {
  const std::string_view marker = SHOW_SENDER_MARKER;
  const std::size_t at = program.find(marker);
  EXPECT_NE(at, std::string::npos);
  EXPECT_EQ(program.find(marker, at + 1), std::string::npos);
  return at;
}

std::string Block(const std::string& program) {
  return program.substr(BlockOf(program), sender::kBlockSize);
}

// A small PE32+ file: one section of raw data holding an unstamped block.
std::string SmallPe() {
  std::string pe(0x2400, '\0');
  auto put = [&](std::size_t at, std::uint32_t v, int n) {
    for (int k = 0; k < n; ++k) pe[at + k] = static_cast<char>(v >> (8 * k));
  };
  pe[0] = 'M', pe[1] = 'Z';
  put(0x3C, 0x80, 4);
  std::memcpy(&pe[0x80], "PE\0\0", 4);
  put(0x84, 0x8664, 2);    // x86-64
  put(0x86, 1, 2);         // one section
  put(0x94, 240, 2);       // the optional header's size
  put(0x98, 0x20B, 2);     // PE32+
  put(0x98 + 108, 16, 4);  // data directories
  const std::size_t section = 0x98 + 240;
  std::memcpy(&pe[section], ".rdata\0\0", 8);
  put(section + 16, 0x2000, 4);  // raw size
  put(section + 20, 0x400, 4);   // raw offset
  std::uint8_t block[sender::kBlockSize] = {};
  std::memcpy(block, SHOW_SENDER_MARKER, sender::kMarkerSize);
  sender::Write(block, {});
  std::memcpy(&pe[0x500], block, sizeof block);
  return pe;
}

class Personalize : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/personalize-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Every file under the folder, with what any write to it would change: its size, its
  // inode, and the times of its last change; the folders by name.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      struct stat info {};
      if (entry.is_directory() || stat(entry.path().c_str(), &info) != 0) {
        files[entry.path().string()] = "a folder";
        continue;
      }
      files[entry.path().string()] =
          std::to_string(info.st_size) + " " + std::to_string(info.st_ino) + " " +
          std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + " " +
          std::to_string(info.st_ctim.tv_sec) + "." + std::to_string(info.st_ctim.tv_nsec);
    }
    return files;
  }

  fs::path dir_;
};

TEST_F(Personalize, RefusesHostileInputsInOneLineAndLeavesEveryFileAsItWas) {
  const std::string show = ReadFile(SHOW_HEADLESS);
  ASSERT_FALSE(show.empty());
  const std::size_t block = BlockOf(show);
  WriteBytes(Path("show"), show);
  WriteBytes(Path("text"), "Happy birthday!\n");
  WriteBytes(Path("empty"), "");
  WriteBytes(Path("truncated"), show.substr(0, show.size() / 2));
  std::string other = show;
  other[block + 16] = 2;  // the version
  WriteBytes(Path("other-version"), other);
  std::string damaged = show;
  damaged[block + 20] = 1;  // the capacity
  WriteBytes(Path("damaged"), damaged);
  WriteBytes(Path("two-blocks"), show + show.substr(block, sender::kBlockSize));
  WriteBytes(Path("not-a-show"), ReadFile(NOT_A_SHOW));
  const std::string pe = SmallPe();
  WriteBytes(Path("truncated.exe"), pe.substr(0, 0x1000));
  std::string signed_pe = pe;
  signed_pe[0x98 + 112 + 4 * 8 + 4] = 0x10;  // a certificate table's size
  WriteBytes(Path("signed.exe"), signed_pe);

  std::string repeated;
  for (int i = 0; i < 2049; ++i) repeated += "汉";

  const struct Case {
    const char* program;
    std::vector<std::string> args;  // between the command and the program
    const char* says;
    int interrupt = 0;
  } cases[] = {
      {"text", {}, "text is not a program (neither a Linux ELF nor a Windows PE executable)"},
      {"empty", {}, "empty is not a program"},
      {"truncated", {}, "truncated is truncated or damaged"},
      {"truncated.exe", {}, "truncated.exe is truncated or damaged"},
      {"other-version",
       {},
       "was made by another version of the show (its sender block has version 2"},
      {"damaged", {}, "damaged has a damaged sender block"},
      {"two-blocks", {}, "two-blocks has 2 sender blocks"},
      {"not-a-show", {}, "not-a-show is not a birthday show program (it has no sender block)"},
      {"signed.exe", {}, "signed.exe is signed"},
      {"missing", {}, "cannot read"},
      {"show", {"--message", ""}, "the message is empty"},
      {"show", {"--message", std::string(4097, 'a')}, "the message is too long: 4097 bytes"},
      {"show", {"--message", repeated}, "the message is too long: 4098 bytes"},
      {"show", {"--message", "ab\xFF"}, "the message is not valid UTF-8 (byte 3)"},
      {"show", {"--message", "a\xED\xA0\x80"}, "the message is not valid UTF-8 (byte 2)"},
      {"show", {"--message", "a\ab"}, "the message has the control character U+0007 (character 2)"},
      {"show", {"--message", "a\tb"}, "the control character U+0009"},
      {"show", {"--message", "a\xC2\x85"}, "the control character U+0085"},
      {"show", {"--countdown", "86401"}, "--countdown takes whole seconds from 0 to 86400"},
      {"show", {"--countdown", "-1"}, "--countdown takes whole seconds from 0 to 86400"},
      {"show", {"--out", "missing-folder/greeting"}, "cannot write missing-folder/greeting"},
      {"show", {"--out", "out"}, "cannot write out: it is a folder"},
      {"show", {"--out", "show"}, "show is the program itself"},
      {"show", {"--bogus"}, "unknown option --bogus"},
      {"show", {}, "interrupted; nothing was written", SIGINT},
      {"show", {}, "interrupted; nothing was written", SIGTERM},
  };

  const std::map<std::string, std::string> before = Files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> argv{c.interrupt != 0 ? PERSONALIZE_WITH_HOOKS : PERSONALIZE};
    std::vector<std::string> args = c.args;
    // Whatever a case leaves out is a good value.
    if (std::find(args.begin(), args.end(), "--message") == args.end()) {
      args.insert(args.end(), {"--message", "生日快乐"});
    }
    if (std::find(args.begin(), args.end(), "--out") == args.end()) {
      args.insert(args.end(), {"--out", "out/greeting"});
    }
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(c.program);
    // Relative names, as a sender types them.
    const fs::path here = fs::current_path();
    fs::current_path(dir_);
    const Outcome run = Spawn(argv, c.interrupt);
    fs::current_path(here);

    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.starts_with("birthday-personalize: ")) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    if (c.interrupt != 0) {
      // It was held with its temporary file complete, beside the output.
      EXPECT_TRUE(run.out.starts_with("holding out/.greeting.personalize-")) << run.out;
    } else {
      EXPECT_EQ(run.out, "");
    }
    EXPECT_TRUE(Files() == before) << "a file was left behind or changed";
  }
}

TEST_F(Personalize, StampedRunnerShowsWhatTheOptionBuiltOneShows) {
  const Greeting greeting = ReadGreeting();
  ASSERT_FALSE(greeting.message.empty());
  ASSERT_NE(greeting.message.find("\\n"), std::string::npos);  // a typed line break
  const Outcome stamp = Spawn({PERSONALIZE, "--message", greeting.message, "--countdown",
                               greeting.countdown, "--out", Path("show-headless"), SHOW_HEADLESS});
  ASSERT_EQ(stamp.status, 0) << stamp.err;
  EXPECT_NE(stamp.out.find("(Linux program): 2 lines, countdown " + greeting.countdown + " s"),
            std::string::npos)
      << stamp.out;
  struct stat info {};
  ASSERT_EQ(stat(Path("show-headless").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0111, 0111u);

  // The same block, byte for byte, as the build writes.
  EXPECT_TRUE(Block(ReadFile(Path("show-headless"))) == Block(ReadFile(SHOW_HEADLESS_GREETING)));

  // The message goes up at 145.3 s and stays ten seconds while the banner counts down.
  const std::vector<int> moments{145000, 146000, 150500, 155000};
  auto stills = [&](const std::string& runner, const std::string& name) {
    std::string args = " --size 1280x720";
    for (int ms : moments) {
      args += " --still-at " + std::to_string(ms) + ":" + Path(name + std::to_string(ms));
    }
    EXPECT_EQ(tools_testing::RunCommand(runner + args).status, 0) << runner;
    std::vector<std::string> pictures;
    for (int ms : moments) pictures.push_back(ReadFile(Path(name + std::to_string(ms))));
    return pictures;
  };
  const auto stamped = stills(Path("show-headless"), "stamped-");
  const auto built = stills(SHOW_HEADLESS_GREETING, "built-");
  for (std::size_t i = 0; i < moments.size(); ++i) {
    SCOPED_TRACE(moments[i]);
    ASSERT_FALSE(stamped[i].empty());
    EXPECT_TRUE(stamped[i] == built[i]);
  }
  // The message went up, and then the banner.
  EXPECT_FALSE(stamped[1] == stamped[0]);
  EXPECT_FALSE(stamped[2] == stamped[1]);
}

TEST_F(Personalize, StampingAStampedProgramReplacesItsMessage) {
  const Outcome first = Spawn({PERSONALIZE, "--message", "第一句", "--countdown", "5", "--out",
                               Path("first"), SHOW_HEADLESS});
  ASSERT_EQ(first.status, 0) << first.err;
  const Outcome again =
      Spawn({PERSONALIZE, "--message", "A\\nB", "--out", Path("again"), Path("first")});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("the earlier message is replaced"), std::string::npos) << again.out;
  const Outcome direct =
      Spawn({PERSONALIZE, "--message", "A\nB", "--out", Path("direct"), SHOW_HEADLESS});
  ASSERT_EQ(direct.status, 0) << direct.err;
  // Backslash-n and a real line break are the same; nothing of the first message is left.
  EXPECT_TRUE(ReadFile(Path("again")) == ReadFile(Path("direct")));
  const std::string block = Block(ReadFile(Path("again")));
  const auto settings = sender::Read(reinterpret_cast<const std::uint8_t*>(block.data()));
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->message, "A\nB");
  EXPECT_EQ(settings->countdown, 0);
}

TEST_F(Personalize, WindowsProgramsGetTheirBlockAndChecksumAndNothingElseChanges) {
  const std::string pe = SmallPe();
  WriteBytes(Path("small.exe"), pe);
  // A character no font has is stamped all the same, and said; and that the Windows program
  // draws nothing beyond U+FFFF.
  const Outcome run = Spawn({PERSONALIZE, "--message", "生日快乐\U0010FFFD", "--countdown", "15",
                             "--out", Path("greeting.exe"), Path("small.exe")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("(Windows program)"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("warning: no font installed here draws \U0010FFFD (U+10FFFD); the "
                         "Windows program uses the fonts of the computer it runs on"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("the Windows program draws nothing for \U0010FFFD (U+10FFFD)"),
            std::string::npos)
      << run.err;
  const std::string out = ReadFile(Path("greeting.exe"));
  ASSERT_EQ(out.size(), pe.size());
  const std::vector<std::uint8_t> bytes(out.begin(), out.end());
  const std::size_t checksum = personalize::PeChecksumOffset(bytes);
  std::uint32_t stored = 0;
  for (int k = 0; k < 4; ++k) stored |= std::uint32_t(bytes[checksum + k]) << (8 * k);
  EXPECT_EQ(stored, personalize::PeChecksum(bytes));
  EXPECT_NE(stored, 0u);
  for (std::size_t i = 0; i < pe.size(); ++i) {
    const bool in_block = i >= 0x500 && i < 0x500 + sender::kBlockSize;
    const bool in_checksum = i >= checksum && i < checksum + 4;
    if (!in_block && !in_checksum && out[i] != pe[i]) ADD_FAILURE() << "byte " << i << " changed";
  }
  const auto settings = sender::Read(bytes.data() + 0x500);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->countdown, 15);
}

// The checksum against pefile's, an implementation of its own, on a stamped program and on a
// program of Windows' size.
TEST_F(Personalize, PeChecksumIsPefilesChecksum) {
  const std::string pefile =
      "/usr/bin/python3 -c 'import sys, pefile; "
      "print(pefile.PE(sys.argv[1], fast_load=True).generate_checksum())' ";
  if (tools_testing::RunCommand(pefile + "/dev/null 2>&1").out.find("No module") !=
      std::string::npos) {
    GTEST_SKIP() << "python3-pefile is not installed (scripts/setup installs it)";
  }
  WriteBytes(Path("small.exe"), SmallPe());
  ASSERT_EQ(Spawn({PERSONALIZE, "--message", "生日快乐", "--out", Path("greeting.exe"),
                   Path("small.exe")})
                .status,
            0);
  std::vector<std::string> files{Path("greeting.exe")};
  const std::string wine = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/user32.dll";
  if (fs::exists(wine)) files.push_back(wine);
  for (const std::string& file : files) {
    const std::string bytes = ReadFile(file);
    const std::vector<std::uint8_t> program(bytes.begin(), bytes.end());
    EXPECT_EQ(std::to_string(personalize::PeChecksum(program)) + "\n",
              tools_testing::RunCommand(pefile + file).out)
        << file;
  }
}

}  // namespace
