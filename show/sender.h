#pragma once
// The sender's message and countdown live in a block inside the program: a marked, versioned
// run of bytes that a build with SHOW_MESSAGE/SHOW_COUNTDOWN fills when it compiles, and that
// birthday-personalize rewrites in a built program. The program reads it once at start; an
// unstamped block means the placeholder and no countdown.
//
// Layout (integers little-endian):
//   0   16 bytes   the marker, kMarker
//   16  u32        version, kVersion
//   20  u32        message capacity, kCapacity
//   24  u32        0 unstamped, 1 stamped
//   28  u32        message length in bytes
//   32  i32        countdown in seconds, 0 to kMostCountdown
//   36  u32        0
//   40  kCapacity  the message in the program's text encoding (GB18030), zeros after it

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "stage/core/types.h"

// The marker spelt once, as a macro, so that it is only ever written into a block or into the
// program that looks for blocks: the show's reading code never holds a second copy of it.
#define SHOW_SENDER_MARKER "\xF0\x9F\x8E\x82sender.block"

namespace show::sender {

inline constexpr std::size_t kMarkerSize = 16;
static_assert(sizeof(SHOW_SENDER_MARKER) - 1 == kMarkerSize);
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 40;
inline constexpr std::size_t kCapacity = 4096;
inline constexpr std::size_t kBlockSize = kHeaderSize + kCapacity;
inline constexpr std::int32_t kMostCountdown = 86400;

using Block = std::array<std::uint8_t, kBlockSize>;

struct Settings {
  bool stamped = false;
  stage::Text message;  // GB18030; empty: the placeholder
  std::int32_t countdown = 0;
  friend bool operator==(const Settings&, const Settings&) = default;
};

// A whole block at compile time; the program's own block is made so by its build.
consteval Block MakeBlock(bool stamped, std::string_view message, std::int32_t countdown) {
  Block b{};
  const std::string_view marker = SHOW_SENDER_MARKER;
  for (std::size_t i = 0; i < kMarkerSize; ++i) b[i] = static_cast<std::uint8_t>(marker[i]);
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  put(16, kVersion);
  put(20, kCapacity);
  put(24, stamped ? 1 : 0);
  put(28, static_cast<std::uint32_t>(message.size()));
  put(32, static_cast<std::uint32_t>(countdown));
  for (std::size_t i = 0; i < message.size(); ++i) {
    b[kHeaderSize + i] = static_cast<std::uint8_t>(message[i]);
  }
  return b;
}

// The version a block says it has, from its first kHeaderSize bytes.
std::uint32_t VersionOf(const std::uint8_t* block);
// What a block of this version holds; nothing when it is not well formed (a field out of
// range, bytes after the message). `block` points at kBlockSize bytes.
std::optional<Settings> Read(const std::uint8_t* block);
// Writes `settings` into the fields after the marker; the message must fit.
void Write(std::uint8_t* block, const Settings& settings);

// A message as typed, checked against what a block can hold: UTF-8, not empty, no control
// character but line breaks, every character with a GB18030 code, at most kCapacity bytes once
// converted. `text` is the converted message when `refusal` is empty.
struct CheckedMessage {
  stage::Text text;
  std::string refusal;  // one line, without the program's name
};
CheckedMessage CheckMessage(std::string_view utf8);

// A message from a command line: the two characters backslash and n are a line break (a
// shell's quotes keep a real one too), and two backslashes are one backslash.
std::string ExpandLineBreaks(std::string_view typed);

}  // namespace show::sender
