#pragma once
// The pictures LoadPicture decoded, looked up by their value for drawing.

#include <string>

#include "stage/draw/canvas.h"
#include "stage/picture/picture.h"

namespace stage::draw {

// A registered picture and the name the trace gives it. Entries never move or go away, so the
// bitmap stays valid while other threads add pictures.
struct RegisteredPicture {
  const ScreenBitmap* bitmap = nullptr;  // null: no such picture
  std::string name = "-";
};
RegisteredPicture FindPicture(PictureValue value);

}  // namespace stage::draw
