// The program's own sender block. Its contents come from the build (SHOW_MESSAGE and
// SHOW_COUNTDOWN, through the generated sender_config.h) and may be rewritten in the built
// program by birthday-personalize; the show reads it through SenderBlock() only.

#include "show/sender_config.h"  // generated from SHOW_MESSAGE and SHOW_COUNTDOWN
#include "show/texts.h"

namespace show {

// Kept by the linker although nothing names it but SenderBlock(), and found by its marker.
extern const sender::Block g_senderBlock;
[[gnu::used]] const sender::Block g_senderBlock = sender::MakeBlock(
    SHOW_SENDER_STAMPED, std::string_view(SHOW_SENDER_MESSAGE, sizeof SHOW_SENDER_MESSAGE - 1),
    SHOW_SENDER_COUNTDOWN);

const std::uint8_t* SenderBlock() {
  const std::uint8_t* block = g_senderBlock.data();
  // The bytes may be rewritten after linking: the compiler must not read them as the
  // constants it compiled in, so the pointer it reads through is one it cannot see into.
  asm volatile("" : "+r"(block));
  return block;
}

}  // namespace show
