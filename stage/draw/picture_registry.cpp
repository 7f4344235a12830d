// The picture registry: every picture LoadPicture decoded, by value (1, 2, ...), for the life
// of the process.

#include "stage/draw/picture_registry.h"

#include <deque>
#include <mutex>
#include <utility>

#include "stage/core/stage.h"
#include "stage/draw/kinds.h"

namespace stage {
namespace draw {
namespace {

struct PictureEntry {
  ScreenBitmap bitmap;
  std::string name;
};

std::mutex g_registry_mutex;
// A deque: entries never move, so a drawing may hold one while another is added.
std::deque<PictureEntry>& Registry() {
  static auto* registry = new std::deque<PictureEntry>;  // released with the process
  return *registry;
}

PictureRefusal g_picture_refusal;  // fault tests only

}  // namespace

RegisteredPicture FindPicture(PictureValue value) {
  std::lock_guard lock(g_registry_mutex);
  if (value <= 0 || value > static_cast<PictureValue>(Registry().size())) return {};
  const PictureEntry& entry = Registry()[value - 1];
  return {&entry.bitmap, entry.name};
}

}  // namespace draw

using namespace draw;

void SetPictureRefusal(PictureRefusal refuse) {
  g_picture_refusal = std::move(refuse);
}

PictureValue LoadPicture(ByteSetView bytes) {
  PictureValue value = 0;
  std::string name;
  ScreenBitmap bitmap =
      g_picture_refusal && g_picture_refusal(bytes) ? ScreenBitmap{} : DecodeForScreen(bytes);
  {
    std::lock_guard lock(g_registry_mutex);
    if (bitmap.width > 0 && bitmap.height > 0) {
      Registry().push_back({std::move(bitmap), {}});
      value = static_cast<PictureValue>(Registry().size());
    }
    // The media catalogue's name; a picture it does not know is named by its value.
    name = MediaName(bytes);
    if (name == "-" && value != 0) name = "picture" + std::to_string(value);
    if (value != 0) Registry()[value - 1].name = name;
  }
  if (TraceEnabled()) TraceLine("LoadPicture", name);
  return value;
}

}  // namespace stage
