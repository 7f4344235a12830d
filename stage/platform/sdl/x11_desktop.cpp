/*
 * Reads the X server's root window into 0x00RRGGBB pictures and asks the server what it is.
 * X11Desktop opens one connection lazily in Connect and reuses it for IsXWayland and Capture.
 * ServerAccepts wraps requests in XSync and a temporary error handler, so protocol errors become
 * return values. XImageToPicture converts any TrueColor ZPixmap, with a fast path for the common
 * 32-bit layout. X11HasDirectRendering opens and closes a connection of its own.
 */
#include "stage/platform/sdl/x11_desktop.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

namespace stage {
namespace {

// Xlib's default handler ends the process on any protocol error; a refused XGetImage must only
// make the capture fail.
int g_x_error_code = 0;  // Success: none
// Keeps the first error since ServerAccepts reset the code; returning 0 lets Xlib carry on.
int RecordXError(Display*, XErrorEvent* error) {
  if (g_x_error_code == Success) g_x_error_code = error->error_code;
  return 0;
}

// Scales a channel read through `mask` to 8 bits.
std::uint32_t Channel(unsigned long pixel, unsigned long mask) {
  // E.g. the 5-bit mask 0xF800 gives shift 11, bits 5, max 31: value 31 gives (31*255+15)/31 =
  // 255, value 16 gives (4080+15)/31 = 132. With 10 bits only the top 8 are kept.
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const unsigned long value = (pixel & mask) >> shift;
  if (bits >= 8) return static_cast<std::uint32_t>(value >> (bits - 8));
  const unsigned long max = (1ul << bits) - 1;
  return static_cast<std::uint32_t>((value * 255 + max / 2) / max);
}

}  // namespace

bool ServerAccepts(Display* display, const std::function<void()>& requests, int* error_code) {
  // The first XSync lets errors of earlier requests reach the old handler. The second waits until
  // the server has answered these requests, so their errors arrive before the handler is restored.
  XSync(display, False);
  g_x_error_code = Success;
  auto* previous = XSetErrorHandler(RecordXError);
  requests();
  XSync(display, False);
  XSetErrorHandler(previous);
  if (error_code != nullptr) *error_code = g_x_error_code;
  return g_x_error_code == Success;
}

X11Desktop::~X11Desktop() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

bool X11HasDirectRendering() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  int opcode = 0, event = 0, error = 0;
  // Only whether either extension exists is asked.
  const bool direct = XQueryExtension(display, "DRI3", &opcode, &event, &error) ||
                      XQueryExtension(display, "DRI2", &opcode, &event, &error);
  XCloseDisplay(display);
  return direct;
}

bool XImageToPicture(XImage& image, DesktopPicture& picture) {
  if (image.format != ZPixmap || image.width <= 0 || image.height <= 0) return false;
  if (image.red_mask == 0 || image.green_mask == 0 || image.blue_mask == 0) return false;
  picture.width = image.width;
  picture.height = image.height;
  picture.pixels.resize(std::size_t(image.width) * std::size_t(image.height));
  // The fast path needs the image's byte order to be the machine's, so that a 32-bit word read
  // from memory is the pixel.
  const bool native_order =
      (image.byte_order == LSBFirst) == (std::endian::native == std::endian::little);
  if (image.bits_per_pixel == 32 && native_order && image.red_mask == 0xFF0000 &&
      image.green_mask == 0xFF00 && image.blue_mask == 0xFF) {
    // The layout of nearly every desktop: rows of 0x??RRGGBB words.
    for (int y = 0; y < image.height; ++y) {
      const char* row = image.data + std::size_t(y) * std::size_t(image.bytes_per_line);
      std::uint32_t* out = picture.pixels.data() + std::size_t(y) * std::size_t(image.width);
      std::memcpy(out, row, std::size_t(image.width) * 4);
      // The top byte is padding or alpha and is cleared, so every pixel is 0x00RRGGBB.
      for (int x = 0; x < image.width; ++x) out[x] &= 0xFFFFFF;
    }
    return true;
  }
  // Any other layout goes pixel by pixel through XGetPixel, which handles depth, bits per pixel
  // and byte order.
  for (int y = 0; y < image.height; ++y) {
    std::uint32_t* out = picture.pixels.data() + std::size_t(y) * std::size_t(image.width);
    for (int x = 0; x < image.width; ++x) {
      const unsigned long pixel = XGetPixel(&image, x, y);
      out[x] = Channel(pixel, image.red_mask) << 16 | Channel(pixel, image.green_mask) << 8 |
               Channel(pixel, image.blue_mask);
    }
  }
  return true;
}

bool X11Desktop::Connect() {
  // Only one open is tried: after a failure, later calls return false at once.
  if (!tried_) {
    tried_ = true;
    display_ = XOpenDisplay(nullptr);
  }
  return display_ != nullptr;
}

bool X11Desktop::IsXWayland() {
  if (!Connect()) return false;
  // Xwayland announces itself with an extension of its own (21.1 on); older ones only name
  // their outputs after it.
  int opcode = 0, event = 0, error = 0;
  if (XQueryExtension(display_, "XWAYLAND", &opcode, &event, &error)) return true;
  XRRScreenResources* resources = nullptr;
  // Run under ServerAccepts so that a protocol error yields false instead of ending the process.
  if (!ServerAccepts(display_, [&] {
        resources = XRRGetScreenResourcesCurrent(display_, DefaultRootWindow(display_));
      }) ||
      resources == nullptr) {
    if (resources != nullptr) XRRFreeScreenResources(resources);
    return false;
  }
  bool xwayland = false;
  for (int i = 0; i < resources->noutput && !xwayland; ++i) {
    XRROutputInfo* output = XRRGetOutputInfo(display_, resources, resources->outputs[i]);
    if (output == nullptr) continue;
    // Stops at the first output whose name starts with the prefix.
    xwayland = std::string_view(output->name, std::size_t(output->nameLen)).starts_with("XWAYLAND");
    XRRFreeOutputInfo(output);
  }
  XRRFreeScreenResources(resources);
  return xwayland;
}

X11Desktop::Result X11Desktop::Capture(std::int32_t x, std::int32_t y, std::int32_t width,
                                       std::int32_t height, DesktopPicture& desktop) {
  if (!Connect()) return Result::kNoServer;
  const Window root = DefaultRootWindow(display_);
  XWindowAttributes root_attributes;
  if (XGetWindowAttributes(display_, root, &root_attributes) == 0) return Result::kFailed;
  // Clamps the asked area to the root window. E.g. x = -100 and width 1920 on a 1920-wide root
  // give left 0 and right 1820, so 1820 columns are read.
  const int left = std::clamp(x, 0, root_attributes.width);
  const int top = std::clamp(y, 0, root_attributes.height);
  const int right = std::clamp(x + std::max(width, 0), left, root_attributes.width);
  const int bottom = std::clamp(y + std::max(height, 0), top, root_attributes.height);
  if (right <= left || bottom <= top) return Result::kFailed;

  XImage* image = nullptr;
  int error_code = Success;
  const bool accepted = ServerAccepts(
      display_,
      [&] {
        image = XGetImage(display_, root, left, top, unsigned(right - left),
                          unsigned(bottom - top), AllPlanes, ZPixmap);
      },
      &error_code);
  if (image == nullptr || !accepted) {
    if (image != nullptr) XDestroyImage(image);
    // BadMatch becomes kRefused, which tells a server that will not give its pixels apart from
    // other failures.
    return error_code == BadMatch ? Result::kRefused : Result::kFailed;
  }
  // XGetImage leaves the masks of the image to the visual; the root's visual has them.
  if (image->red_mask == 0) {
    image->red_mask = root_attributes.visual->red_mask;
    image->green_mask = root_attributes.visual->green_mask;
    image->blue_mask = root_attributes.visual->blue_mask;
  }
  DesktopPicture captured;
  const bool ok = XImageToPicture(*image, captured);
  XDestroyImage(image);
  if (!ok) return Result::kFailed;
  // Only when nothing was clamped away does the capture have the asked size.
  if (captured.width == width && captured.height == height) {
    desktop = std::move(captured);
    return Result::kOk;
  }
  // Parts of the display outside the root window stay black.
  desktop.width = width;
  desktop.height = height;
  desktop.pixels.assign(std::size_t(width) * std::size_t(height), 0);
  for (int row = 0; row < captured.height; ++row) {
    // Row `row` of the capture goes to row top - y + row, column left - x. E.g. with y = -100 the
    // first captured row lands at row 100.
    std::memcpy(desktop.pixels.data() + std::size_t(top - y + row) * std::size_t(width) +
                    std::size_t(left - x),
                captured.pixels.data() + std::size_t(row) * std::size_t(captured.width),
                std::size_t(captured.width) * 4);
  }
  return Result::kOk;
}

}  // namespace stage
