#pragma once
// Reading the command-line values the tools share.

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tools {

// A whole decimal integer, nothing before or after it.
inline bool ParseInt(std::string_view text, long long& value) {
  if (text.empty()) return false;
  const std::string s(text);
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(s.c_str(), &end, 10);
  return errno == 0 && end != nullptr && *end == '\0';
}

// "WxH", each side from `least` to `most` pixels.
inline bool ParseSize(std::string_view text, int least, int most, int& width, int& height) {
  const auto x = text.find('x');
  long long w = 0, h = 0;
  if (x == std::string_view::npos || !ParseInt(text.substr(0, x), w) ||
      !ParseInt(text.substr(x + 1), h) || w < least || h < least || w > most || h > most) {
    return false;
  }
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

}  // namespace tools
