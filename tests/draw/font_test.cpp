// Fonts made ahead on a thread of their own: the font For gives is the one Prepare made,
// once per description, and another font can be had while one is still being made.

#include "stage/draw/font.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "stage/core/text.h"

namespace stage::draw {
namespace {

TEST(Font, APreparedFontIsTheOneForGives) {
  const FontDescription kai = MakeFont(Utf8ToText("楷体_GB2312"), -64, 700);
  const FontDescription sans = MakeFont(std::string("Noto Sans CJK SC"), -20, 400);
  Font::Prepare(kai);
  Font::Prepare(kai);
  const std::shared_ptr<Font> other = Font::For(sans);  // while the first may still be made
  const std::shared_ptr<Font> font = Font::For(kai);
  ASSERT_NE(font, nullptr);
  EXPECT_NE(font, other);
  EXPECT_EQ(Font::For(kai), font);
  EXPECT_EQ(Font::For(sans), other);
  Font::Prepare(sans);  // made already: nothing starts
  EXPECT_EQ(Font::For(sans), other);
  if (font->height() == 0) GTEST_SKIP() << "no fonts installed";
  EXPECT_GT(font->Measure(U"生日快乐"), 0);
}

}  // namespace
}  // namespace stage::draw
