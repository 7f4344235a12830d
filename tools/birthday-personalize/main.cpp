// birthday-personalize: writes a copy of a built show program, Linux or Windows, with the
// sender's message and countdown stamped into its sender block (show/sender.h).
//
//   birthday-personalize --message TEXT [--countdown N] --out OUT PROGRAM
//
// Everything is checked before anything is written; the copy is written under a temporary
// name beside OUT and renamed to OUT only when complete, and PROGRAM is never changed. A
// refusal is one line on standard error and exit code 2, with no file left behind; that holds
// for Ctrl-C and SIGTERM too.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "show/sender.h"
#include "show/texts.h"
#include "stage/core/text.h"
#include "stage/draw/font.h"
#include "tools/birthday-personalize/executable.h"
#include "tools/common/args.h"

namespace {

namespace sender = show::sender;

// The exit status for every refusal, the signal handler's included.
constexpr int kRefused = 2;
// Far above any build of the show (about 10 MB); a file this big is not one.
constexpr std::uintmax_t kLargestProgram = 512u << 20;

// Exits without removing anything; once the temporary file exists, callers use RefuseAndRemove
// instead.
[[noreturn]] void Refuse(const std::string& problem) {
  std::fprintf(stderr, "birthday-personalize: %s\n", problem.c_str());
  std::exit(kRefused);
}

void PrintUsage() {
  std::printf(
      "usage: birthday-personalize --message TEXT [--countdown N] --out OUT PROGRAM\n"
      "Writes OUT, a copy of PROGRAM (birthday-show or birthday-show.exe) that shows your\n"
      "message instead of the placeholder. PROGRAM itself is not changed.\n"
      "  --message TEXT  your message, in any language; a line break is either a real one\n"
      "                  (a newline inside the quotes) or the two characters \\n; write \\\\\n"
      "                  for a backslash. At most 4096 bytes once converted to GB18030.\n"
      "  --countdown N   seconds the message stays up while a banner counts down, 0 to\n"
      "                  86400; default 0 (the program ends as it writes the message)\n"
      "  --out OUT       the personalised program; stamping a personalised program again\n"
      "                  replaces its message\n"
      "Try the message first with birthday-preview --message, which also shows whether each\n"
      "line fits the screen. Exits 0 when OUT is written, 2 when it refuses.\n");
}

struct Arguments {
  std::string message;
  std::int32_t countdown = 0;
  std::string out, program;
};

// Options may come in any order, and the one bare argument is the program; a repeated --message or
// --out replaces the earlier one. --help exits 0 as soon as it is reached, so a bad option before
// it still refuses.
Arguments ParseArguments(int argc, char** argv) {
  Arguments a;
  bool have_message = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) Refuse("missing value after " + std::string(arg));
      return argv[++i];
    };
    if (arg == "--message") {
      // Line breaks are expanded here, so CheckMessage and CountLines both see the expanded text.
      a.message = sender::ExpandLineBreaks(value());
      have_message = true;
    } else if (arg == "--countdown") {
      long long n = 0;
      const std::string_view v = value();
      // The range comes from kMostCountdown, while the refusal text states 86400 itself.
      if (!tools::ParseInt(v, n) || n < 0 || n > sender::kMostCountdown) {
        Refuse("--countdown takes whole seconds from 0 to 86400, not " + std::string(v));
      }
      a.countdown = static_cast<std::int32_t>(n);
    } else if (arg == "--out") {
      a.out = value();
    } else if (arg == "--help" || arg == "-h") {
      PrintUsage();
      std::exit(0);
    } else if (arg.starts_with("-") && arg.size() > 1) {
      Refuse("unknown option " + std::string(arg) + " (see --help)");
    } else if (a.program.empty()) {
      a.program = arg;
    } else {
      Refuse("one program at a time (" + a.program + " and " + std::string(arg) + ")");
    }
  }
  if (!have_message) Refuse("--message is missing (see --help)");
  if (a.out.empty()) Refuse("--out is missing (see --help)");
  if (a.program.empty()) Refuse("the program to personalise is missing (see --help)");
  return a;
}

std::vector<std::uint8_t> ReadProgram(const std::string& path, struct stat& info) {
  // stat runs before the file is opened, so folders, devices and files over 512 MB are refused
  // before any byte is read. The caller uses info afterwards for the same-file check and the
  // copy's mode.
  if (stat(path.c_str(), &info) != 0) Refuse("cannot read " + path + ": " + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) Refuse(path + " is not a program (not a regular file)");
  if (std::uintmax_t(info.st_size) > kLargestProgram) Refuse(path + " is too big to be the show");
  std::ifstream in(path, std::ios::binary);
  if (!in) Refuse("cannot read " + path + ": " + std::strerror(errno));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) Refuse("cannot read " + path);
  return bytes;
}

// The temporary file while it exists, for the signal handler to remove.
char g_temporary[4096];
// A signal handler cannot use std::string, so the path lives in the fixed g_temporary buffer. The
// volatile sig_atomic_t flag is set only once mkstemp has created the file.
volatile sig_atomic_t g_temporary_exists = 0;

// Uses only unlink, write and _exit, all async-signal-safe; _exit skips atexit handlers and stdio
// flushing.
extern "C" void OnInterrupt(int) {
  if (g_temporary_exists) unlink(g_temporary);
  static const char kLine[] = "birthday-personalize: interrupted; nothing was written\n";
  [[maybe_unused]] const auto written = write(STDERR_FILENO, kLine, sizeof kLine - 1);
  _exit(kRefused);
}

// Installed just before the temporary file is created; until then the default actions apply, and
// nothing needs removing.
void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

// Whether the interrupting signals are held back; around the rename, so that an interruption
// never leaves a complete OUT behind a refusal.
void HoldInterrupts(bool hold) {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
  // A signal arriving while blocked stays pending, and its handler runs as soon as it is
  // unblocked.
  sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

[[noreturn]] void RefuseAndRemove(const std::string& problem) {
  // Blocking first keeps the handler from running between the unlink and the flag reset. The
  // signals stay blocked through the exit.
  HoldInterrupts(true);
  if (g_temporary_exists) unlink(g_temporary);
  g_temporary_exists = 0;
  Refuse(problem);
}

// Continues after short writes and retries on EINTR. A zero or failed write removes the temporary
// file and refuses.
void WriteAll(int fd, const std::vector<std::uint8_t>& bytes, const std::string& out) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) RefuseAndRemove("cannot write " + out + ": " + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
}

#ifdef SHOW_TEST_HOOKS
// The tests' way to interrupt the command midway: with SHOW_TEST_HOLD set, it says where the
// complete temporary file is and waits for a signal before renaming it.
void HoldForTest() {
  if (std::getenv("SHOW_TEST_HOLD") == nullptr) return;
  std::printf("holding %s\n", g_temporary);
  std::fflush(stdout);
  // pause only returns after a handled signal, and OnInterrupt never returns, so the loop ends
  // only by a signal ending the process.
  for (;;) pause();
}
#else
void HoldForTest() {}
#endif

void WriteOutput(const std::string& out, const std::vector<std::uint8_t>& bytes, mode_t mode) {
  const std::size_t slash = out.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : out.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? out : out.substr(slash + 1);
  // For out "dir/a.exe" the pattern is "dir/.a.exe.personalize-XXXXXX"; for "a.exe" it is
  // "./.a.exe.personalize-XXXXXX". Keeping the temporary file beside OUT keeps the rename within
  // one filesystem.
  const std::string pattern =
      folder + (slash == std::string::npos ? "/" : "") + "." + name + ".personalize-XXXXXX";
  // The copy below needs room for the terminating null as well.
  if (pattern.size() >= sizeof g_temporary)
    Refuse("cannot write " + out + ": the name is too long");
  std::memcpy(g_temporary, pattern.c_str(), pattern.size() + 1);
  CatchInterrupts();
  // Holding the signals across mkstemp and the flag keeps an interruption from falling between the
  // file's creation and g_temporary_exists = 1, which would leave the file behind.
  HoldInterrupts(true);
  const int fd = mkstemp(g_temporary);
  if (fd < 0) Refuse("cannot write " + out + ": " + std::strerror(errno));
  g_temporary_exists = 1;
  HoldInterrupts(false);

  WriteAll(fd, bytes, out);
  // mkstemp creates the file with mode 0600, so fchmod gives it the copy's mode. fsync puts the
  // contents on disk before the rename makes them visible as OUT.
  if (fchmod(fd, mode) != 0 || fsync(fd) != 0) {
    const int error = errno;
    close(fd);
    RefuseAndRemove("cannot write " + out + ": " + std::strerror(error));
  }
  if (close(fd) != 0) RefuseAndRemove("cannot write " + out + ": " + std::strerror(errno));
  HoldForTest();
  // Signals stay held from before the rename until the flag is cleared, so the handler never sees
  // the flag set for a name that rename has already moved.
  HoldInterrupts(true);
  if (rename(g_temporary, out.c_str()) != 0) {
    RefuseAndRemove("cannot write " + out + ": " + std::strerror(errno));
  }
  g_temporary_exists = 0;
  HoldInterrupts(false);
}

// Characters named on one line: each, and its code point.
std::string Names(std::u32string_view characters) {
  std::string names;
  for (char32_t c : characters) {
    char code[16];
    // %04X pads to at least four hex digits, so é prints as é (U+00E9) and an emoji as 😀
    // (U+1F600).
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    names +=
        (names.empty() ? "" : ", ") + stage::EncodeUtf8(std::u32string(1, c)) + " (" + code + ")";
  }
  return names;
}

int CountLines(std::string_view text) {
  int lines = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "\n", a lone "\r" and "\r\n" each count as one break: "a\r\nb\rc" gives 3 lines, and an
    // empty message gives 1.
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
      ++lines;
    }
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments a = ParseArguments(argc, argv);
  // The message is checked before the program is read, so a bad message refuses before any file is
  // touched.
  const sender::CheckedMessage message = sender::CheckMessage(a.message);
  if (!message.refusal.empty()) Refuse(message.refusal);

  struct stat input {};
  std::vector<std::uint8_t> bytes = ReadProgram(a.program, input);
  personalize::Executable executable;
  std::string problem;
  if (!personalize::Inspect(bytes, executable, problem)) Refuse(a.program + " " + problem);

  struct stat existing {};
  if (stat(a.out.c_str(), &existing) == 0) {
    // The same device and inode means OUT names PROGRAM itself, through any path or link. Writing
    // there would replace the input. An OUT that does not exist yet passes.
    if (existing.st_dev == input.st_dev && existing.st_ino == input.st_ino) {
      Refuse(a.out + " is the program itself; write the copy under another name");
    }
    if (S_ISDIR(existing.st_mode)) Refuse("cannot write " + a.out + ": it is a folder");
  }

  std::uint8_t* block = &bytes[executable.block];
  // Dereferenced without a check because Inspect already required Read to succeed on this block.
  // before.stamped drives the summary's "replaced" note.
  const sender::Settings before = *sender::Read(block);
  sender::Write(block, {true, message.text, a.countdown});
  const bool windows = executable.format == personalize::Format::kPe;
  if (windows) {
    // Stamping changed the file's bytes, so the checksum is recomputed and stored little-endian.
    // PeChecksum skips those four bytes, so the old value does not feed into the new one.
    const std::uint32_t sum = personalize::PeChecksum(bytes);
    const std::size_t at = personalize::PeChecksumOffset(bytes);
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<std::uint8_t>(sum >> (8 * k));
  }
  // Whoever may read the program may run the copy.
  const mode_t read_bits = input.st_mode & 0444;
  // Each read bit shifted right by 2 becomes the matching execute bit: an input of 0640 gives read
  // bits 0440, which become 0110, so the copy is 0750.
  WriteOutput(a.out, bytes, (input.st_mode & 0777) | read_bits >> 2);

  // The font warnings come only after OUT is written, so they never stop the copy.
  const std::u32string unicode = stage::TextToUnicode(message.text);
  const std::string lacking =
      Names(stage::draw::Font::For(show::texts::MessageFont())->Lacking(unicode));
  if (!lacking.empty()) {
    std::fprintf(stderr, "birthday-personalize: warning: no font installed here draws %s; %s\n",
                 lacking.c_str(),
                 windows ? "the Windows program uses the fonts of the computer it runs on"
                         : "they show as empty boxes");
  }
  std::u32string beyond;  // GDI's glyph calls take one UTF-16 unit
  for (char32_t c : unicode) {
    // Collects each distinct code point beyond U+FFFF once, in the order it first appears.
    if (c > 0xFFFF && beyond.find(c) == std::u32string::npos) beyond += c;
  }
  if (windows && !beyond.empty()) {
    std::fprintf(stderr,
                 "birthday-personalize: warning: the Windows program draws nothing for %s "
                 "(characters beyond U+FFFF)\n",
                 Names(beyond).c_str());
  }
  // Counts the lines of the expanded message, the same text that was stamped.
  const int lines = CountLines(a.message);
  std::printf("birthday-personalize: wrote %s (%s program): %d line%s, countdown %d s%s\n",
              a.out.c_str(), windows ? "Windows" : "Linux", lines, lines == 1 ? "" : "s",
              a.countdown, before.stamped ? "; the earlier message is replaced" : "");
  return 0;
}
