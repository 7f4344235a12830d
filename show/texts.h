#pragma once
// The texts the show writes. They are kept as GB18030 bytes, like every text of the program.

#include <cstdint>
#include <string>

#include "show/sender_config.h"  // generated from SHOW_MESSAGE and SHOW_COUNTDOWN
#include "stage/core/text.h"
#include "stage/core/types.h"

namespace show::texts {

// The sender's own message and countdown, as the build sets them. With both empty the show
// writes the placeholder and ends on the first countdown tick.
struct Sender {
  std::string message;         // UTF-8; empty: the placeholder
  std::int32_t countdown = 0;  // seconds the message stays up, counted down by the banner
};

// What the show uses. A previewer may change it before the show starts, to try a message
// without a rebuild; the program itself never changes it and reads nothing from outside.
inline Sender& SenderSettings() {
  static Sender sender{kSenderMessage, kSenderCountdown};
  return sender;
}

inline const stage::Text& Message() {  // the sender replaces it with a message of their own
  static const stage::Text text = stage::Utf8ToText(
      SenderSettings().message.empty() ? std::string("这里自己写") : SenderSettings().message);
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

}  // namespace show::texts
