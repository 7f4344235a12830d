/*
 * Reads, writes and checks the sender block's fields, which sit after the 16-byte marker as
 * little-endian 32-bit integers at fixed offsets, followed by the message bytes. Read accepts only
 * a block whose every field is in range and whose bytes after the message are zero. Write stores
 * every header field and all kCapacity message bytes, zero-filled. So a Settings whose message
 * came from CheckMessage, with a countdown in range, reads back equal after Write.
 * ExpandLineBreaks turns command-line escapes into the text that CheckMessage then checks.
 */
#include "show/sender.h"

#include <cstdio>

#include "stage/core/text.h"

namespace show::sender {
namespace {

// p[3] is widened first: a uint8_t promotes to int, and a byte of 0x80 or more shifted by 24 would
// not fit in an int. Bytes 01 02 00 00 give 0x0201, which is 513.
std::uint32_t U32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
}

void PutU32(std::uint8_t* p, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(v >> (8 * k));
}

std::string CodePoint(char32_t c) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c));
  return name;
}

// Rejects C0 controls except LF and CR (so tab is refused), and DEL with the C1 range 0x7F to
// 0x9F.
bool IsControl(char32_t c) {
  return (c < 0x20 && c != U'\n' && c != U'\r') || (c >= 0x7F && c < 0xA0);
}

}  // namespace

std::uint32_t VersionOf(const std::uint8_t* block) {
  return U32(block + 16);
}

std::optional<Settings> Read(const std::uint8_t* block) {
  const std::uint32_t stamped = U32(block + 24), length = U32(block + 28);
  // A stored value of 0x80000000 or more turns negative here, so the countdown < 0 test refuses
  // it.
  const auto countdown = static_cast<std::int32_t>(U32(block + 32));
  if (VersionOf(block) != kVersion || U32(block + 20) != kCapacity || stamped > 1 ||
      length > kCapacity || countdown < 0 || countdown > kMostCountdown || U32(block + 36) != 0) {
    return std::nullopt;
  }
  // An unstamped block must carry neither a message nor a countdown.
  if (stamped == 0 && (length != 0 || countdown != 0)) return std::nullopt;
  // Since length is at most kCapacity, the scan starts at or before kBlockSize, and every byte
  // after the message must be zero.
  for (std::size_t i = kHeaderSize + length; i < kBlockSize; ++i) {
    if (block[i] != 0) return std::nullopt;
  }
  Settings s;
  s.stamped = stamped == 1;
  s.message.assign(reinterpret_cast<const char*>(block + kHeaderSize), length);
  s.countdown = countdown;
  return s;
}

// The marker is left as it is. The caller must keep the message within kCapacity bytes, as
// CheckMessage ensures.
void Write(std::uint8_t* block, const Settings& settings) {
  PutU32(block + 16, kVersion);
  PutU32(block + 20, kCapacity);
  PutU32(block + 24, settings.stamped ? 1 : 0);
  PutU32(block + 28, static_cast<std::uint32_t>(settings.message.size()));
  PutU32(block + 32, static_cast<std::uint32_t>(settings.countdown));
  PutU32(block + 36, 0);
  std::uint8_t* message = block + kHeaderSize;
  for (std::size_t i = 0; i < kCapacity; ++i) {
    message[i] = i < settings.message.size() ? static_cast<std::uint8_t>(settings.message[i]) : 0;
  }
}

CheckedMessage CheckMessage(std::string_view utf8) {
  CheckedMessage checked;
  if (utf8.empty()) {
    checked.refusal = "the message is empty";
    return checked;
  }
  std::size_t bad_at = 0;
  const std::optional<std::u32string> unicode = stage::DecodeUtf8(utf8, &bad_at);
  if (!unicode) {
    // bad_at is zero-based, and is shown counting from 1.
    checked.refusal = "the message is not valid UTF-8 (byte " + std::to_string(bad_at + 1) + ")";
    return checked;
  }
  for (std::size_t i = 0; i < unicode->size(); ++i) {
    if (IsControl((*unicode)[i])) {
      // The position counts decoded characters from 1, not bytes.
      checked.refusal = "the message has the control character " + CodePoint((*unicode)[i]) +
                        " (character " + std::to_string(i + 1) + "); only line breaks are allowed";
      return checked;
    }
  }
  char32_t lacking = 0;
  std::optional<stage::Text> text = stage::UnicodeToText(*unicode, &lacking);
  if (!text) {
    checked.refusal = "the message has " + CodePoint(lacking) + ", which has no GB18030 code";
    return checked;
  }
  // The limit applies to the converted bytes, not the UTF-8 ones: 2048 characters of two bytes
  // each make 4096 bytes and fit, while 2049 are refused.
  if (text->size() > kCapacity) {
    checked.refusal = "the message is too long: " + std::to_string(text->size()) +
                      " bytes in the program, " + std::to_string(kCapacity) + " fit";
    return checked;
  }
  checked.text = std::move(*text);
  return checked;
}

std::string ExpandLineBreaks(std::string_view typed) {
  std::string out;
  out.reserve(typed.size());
  for (std::size_t i = 0; i < typed.size(); ++i) {
    // A backslash followed by anything else, or one at the end, is kept as it is. Each pair is
    // consumed whole, so typed backslash, backslash, n gives a backslash followed by n, not a line
    // break.
    if (typed[i] == '\\' && i + 1 < typed.size() && (typed[i + 1] == 'n' || typed[i + 1] == '\\')) {
      out += typed[++i] == 'n' ? '\n' : '\\';
    } else {
      out += typed[i];
    }
  }
  return out;
}

}  // namespace show::sender
