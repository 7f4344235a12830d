#pragma once
// The texts the show writes. They are kept as GB18030 bytes, like every text of the program.

#include <cstdint>
#include <string>

#include "show/sender.h"
#include "stage/core/text.h"
#include "stage/core/types.h"

namespace show {

// The program's sender block (show/sender.h), as the build made it or birthday-personalize
// rewrote it.
const std::uint8_t* SenderBlock();

namespace texts {

// The sender's own message and countdown. With no message the show writes the placeholder;
// with no countdown it ends on the first countdown tick.
// A previewer may change them before the show starts, to try a message without stamping a
// program; the program itself only reads its block.
inline sender::Settings& SenderSettings() {
  static sender::Settings sender = sender::Read(SenderBlock()).value_or(sender::Settings{});
  return sender;
}

inline const stage::Text& Message() {  // the sender replaces it with a message of their own
  static const stage::Text text =
      SenderSettings().message.empty() ? stage::Utf8ToText("这里自己写") : SenderSettings().message;
  return text;
}
inline const stage::Text& MessageLine() {
  static const stage::Text text = stage::Utf8ToText("、、、、、");
  return text;
}
inline const stage::Text& BannerStart() {
  static const stage::Text text = stage::Utf8ToText("距离程序运行结束还有");
  return text;
}
inline const stage::Text& BannerEnd() {
  static const stage::Text text = stage::Utf8ToText("秒！");
  return text;
}

// The canvas's font, which the message is written in: 64-pixel bold Kai.
inline stage::FontDescription MessageFont() {
  return stage::MakeFont(stage::Utf8ToText("楷体_GB2312"), -64, 700, false, false, false, 134, 3, 2,
                         1, 49);
}

}  // namespace texts
}  // namespace show
