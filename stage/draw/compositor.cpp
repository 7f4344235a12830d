#include "stage/draw/compositor.h"

#include <algorithm>
#include <cstring>

#include "stage/core/definition.h"

namespace stage::draw {
namespace {

Painter* PainterOf(const Layer& layer) {
  return dynamic_cast<Painter*>(layer.behavior());
}

bool Overlap(const Rect& a, const Rect& b) {
  return !a.empty() && !b.empty() && a.left < b.right && b.left < a.right && a.top < b.bottom &&
         b.top < a.bottom;
}

Layer* TopOf(Layer& layer) {
  Layer* top = &layer;
  while (top->parent() != nullptr) top = top->parent();
  return top;
}

Compositor* g_current = nullptr;

}  // namespace

Compositor* Compositor::Current() {
  return g_current;
}

// Installed by InitDrawing; declared here so that only the drawing module sets it.
void SetCurrentCompositor(Compositor* compositor) {
  g_current = compositor;
}

void Compositor::AdoptRoot(Layer& layer) {
  Layer* top = TopOf(layer);
  if (top == root_) return;
  if (root_ != nullptr && root_->visible() && !top->visible()) return;
  root_ = top;
  const Rect r = root_->rect();
  ResizeFramebuffer(r.width(), r.height());
  ForgetRegions();
  frame_changed_ = true;
}

void Compositor::ResizeFramebuffer(std::int32_t width, std::int32_t height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == width_ && height == height_) return;
  // What the new size keeps of the old frame is set aside first: a backend may hand out new
  // memory in place of the old.
  const std::int32_t w = std::min(width, width_), h = std::min(height, height_);
  std::vector<std::uint32_t> kept(std::size_t(w) * h);
  for (std::int32_t y = 0; y < h; ++y) {
    std::memcpy(kept.data() + std::size_t(y) * w, pixels_ + std::size_t(y) * width_,
                std::size_t(w) * 4);
  }
  pixels_ = backend_.FrameMemory(width, height);
  backend_memory_ = pixels_ != nullptr;
  if (backend_memory_) {
    own_pixels_ = {};  // fresh memory: nothing presented from it yet
  } else {
    own_pixels_.assign(std::size_t(width) * height, 0);
    pixels_ = own_pixels_.data();
  }
  for (std::int32_t y = 0; y < h; ++y) {
    std::memcpy(pixels_ + std::size_t(y) * width, kept.data() + std::size_t(y) * w,
                std::size_t(w) * 4);
  }
  width_ = width;
  height_ = height;
  dirty_ = Region();
  frame_changed_ = true;
}

Surface Compositor::framebuffer() {
  if (backend_memory_) backend_.FrameWillChange();
  return Surface{pixels_, width_, height_, width_};
}

std::uint32_t Compositor::PixelAt(std::int32_t x, std::int32_t y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return pixels_[std::size_t(y) * width_ + x];
}

Region Compositor::ShapeOf(const Layer& layer, const Rect& rect) const {
  const Rect size{0, 0, rect.width(), rect.height()};
  const Painter* painter = PainterOf(layer);
  const Region* outline = painter != nullptr ? painter->Outline() : nullptr;
  Region shape = outline != nullptr ? outline->Intersect(size) : Region(size);
  shape.Translate(rect.left, rect.top);
  return shape;
}

void Compositor::FollowZOrder() {
  if (root_ == nullptr || order_ == root_->children()) return;
  order_ = root_->children();
  ForgetVisibleRegions();
}

void Compositor::ForgetRegions() {
  regions_.clear();
  root_visible_.reset();
}

void Compositor::ForgetVisibleRegions() {
  for (auto& [layer, regions] : regions_) regions.visible.reset();
  root_visible_.reset();
}

// `layer` took a new shape somewhere inside `before` and `after` (client coordinates): only its
// own regions and the visible regions beneath it that reach there can have changed.
void Compositor::ForgetChange(const Layer& layer, const Rect& before, const Rect& after) {
  regions_.erase(&layer);
  FollowZOrder();
  const auto at = std::find(order_.begin(), order_.end(), &layer);
  if (at == order_.end()) return;  // not a child of the root: no region depends on it
  const auto reaches = [&](const Rect& r) { return Overlap(r, before) || Overlap(r, after); };
  for (auto below = at + 1; below != order_.end(); ++below) {
    const auto it = regions_.find(*below);
    if (it != regions_.end() && reaches(it->second.shape_bounds)) it->second.visible.reset();
  }
  if (reaches(ClientRect())) root_visible_.reset();
}

Compositor::Regions& Compositor::RegionsOf(const Layer& layer) {
  Regions& regions = regions_[&layer];
  if (!regions.shape) {
    regions.shape = ShapeOf(layer, layer.rect()).Intersect(ClientRect());
    regions.shape_bounds = regions.shape->bounds();
  }
  return regions;
}

// `area` less the shapes of the shown layers above order_[index], the nearest first: for the
// root (index order_.size()) that is the bottom control, which often covers the whole client
// area and leaves nothing at once.
Region Compositor::Uncovered(Region area, std::size_t index) {
  Rect bounds = area.bounds();
  for (std::size_t k = index; k-- > 0 && !area.empty();) {
    const Layer& above = *order_[k];
    if (!above.shown()) continue;
    const Regions& regions = RegionsOf(above);
    if (!Overlap(regions.shape_bounds, bounds)) continue;
    area -= *regions.shape;
    bounds = area.bounds();
  }
  return area;
}

const Region& Compositor::VisibleRegion(const Layer& layer) {
  if (root_ == nullptr || !root_->visible()) return empty_;
  FollowZOrder();
  if (&layer == root_) {
    if (!root_visible_) root_visible_ = Uncovered(Region(ClientRect()), order_.size());
    return *root_visible_;
  }
  const auto at = std::find(order_.begin(), order_.end(), &layer);
  if (at == order_.end() || !layer.shown()) return empty_;
  Regions& regions = RegionsOf(layer);
  if (!regions.visible) regions.visible = Uncovered(*regions.shape, at - order_.begin());
  return *regions.visible;
}

void Compositor::InvalidateArea(const Region& area) {
  if (area.empty()) return;
  std::lock_guard lock(invalid_mutex_);
  invalid_ |= area.Intersect(ClientRect());
}

void Compositor::Invalidate(const Layer& layer) {
  if (root_ == nullptr) return;
  if (&layer == root_) {
    InvalidateArea(Region(ClientRect()));
    return;
  }
  if (!layer.visible()) return;
  InvalidateArea(ShapeOf(layer, layer.rect()));
}

void Compositor::OutlineChanged(Layer& layer, const Region& old_shape) {
  ForgetChange(layer, layer.rect(), layer.rect());
  if (!layer.visible()) return;
  InvalidateArea(old_shape.Translated(layer.rect().left, layer.rect().top)
                     .Intersect(layer.rect())
                     .Union(ShapeOf(layer, layer.rect())));
}

void Compositor::LayerChanged(Layer& layer, const Rect& old_rect, bool was_visible) {
  AdoptRoot(layer);
  const Rect now = layer.rect();
  const bool resized = now.width() != old_rect.width() || now.height() != old_rect.height();
  const bool visible = layer.visible();
  if (&layer == root_) {
    ForgetRegions();
    if (resized) ResizeFramebuffer(now.width(), now.height());
    frame_changed_ = true;
    if (visible && !was_visible) ShowWhatWasBeneath();
    if (visible && (resized || !was_visible)) InvalidateArea(Region(ClientRect()));
    if (!visible) {
      std::lock_guard lock(invalid_mutex_);
      invalid_ = Region();
    }
    return;
  }
  ForgetChange(layer, old_rect, now);
  Painter* painter = PainterOf(layer);
  if (resized && painter != nullptr) painter->Resized();
  if (root_ == nullptr || !root_->visible()) return;
  const Region old_shape = was_visible ? ShapeOf(layer, old_rect) : Region();
  const Region new_shape = visible ? ShapeOf(layer, now) : Region();
  InvalidateArea(old_shape.Subtract(new_shape));
  if (!visible) return;
  if (was_visible && !resized && painter != nullptr && painter->RepaintsItself()) {
    // The window system carries a moved control's pixels to its new place at once.
    const Region seen = VisibleRegion(layer);
    painter->Paint(framebuffer(), seen);
    Drew(seen);
  } else {
    InvalidateArea(new_shape);
  }
}

void Compositor::LayerDestroyed(Layer& layer) {
  // A layer made later at the same address and place in the z-order must not find regions
  // that this one shaped.
  ForgetChange(layer, layer.rect(), layer.rect());
  if (&layer == root_) {
    root_ = nullptr;
    order_.clear();
    ForgetRegions();
    std::lock_guard lock(invalid_mutex_);
    invalid_ = Region();
  }
}

void Compositor::ShowWhatWasBeneath() {
  // Until a newly shown window paints, it shows what the screen showed at its place, as a
  // window system without composition does; so drawing into it before the loop repaints
  // lands on the desktop, not on black.
  DesktopPicture desktop;
  if (!backend_.CaptureDesktop(desktop)) return;
  const Surface fb = framebuffer();
  const Rect place = root_->rect();
  for (std::int32_t y = 0; y < height_; ++y) {
    const std::int32_t sy = place.top + y;
    if (sy < 0 || sy >= desktop.height) continue;
    const std::int32_t x0 = std::max(0, -place.left);
    const std::int32_t x1 = std::min(width_, desktop.width - place.left);
    if (x0 >= x1) continue;
    std::memcpy(fb.pixels + std::size_t(y) * width_ + x0,
                desktop.pixels.data() + std::size_t(sy) * desktop.width + place.left + x0,
                std::size_t(x1 - x0) * 4);
  }
}

Region Compositor::InvalidRegion() {
  std::lock_guard lock(invalid_mutex_);
  return invalid_;
}

bool Compositor::HasInvalid() {
  std::lock_guard lock(invalid_mutex_);
  return !invalid_.empty();
}

void Compositor::PaintPart(const Layer& layer, const Region& part) {
  if (part.empty()) return;
  const Surface fb = framebuffer();
  if (&layer == root_) {
    const Color back = AsInt(root_->behavior()->Get(window_property::kBackColor));
    const std::uint32_t pixel = BackgroundPixel(back);
    part.ForEachRect([&](const Rect& r) { Fill(fb, r, pixel); });
  } else if (Painter* painter = PainterOf(layer)) {
    painter->Paint(fb, part);
  } else {
    part.ForEachRect([&](const Rect& r) { Fill(fb, r, kFacePixel); });
  }
}

void Compositor::PaintArea(const Region& area, const Layer* only) {
  if (area.empty() || root_ == nullptr || !root_->visible()) return;
  if (only != nullptr) {
    PaintPart(*only, VisibleRegion(*only).Intersect(area));
  } else {
    // Topmost first, each layer takes what its shape covers of the part nobody above took; the
    // work follows the size of `area`, not of the layers' visible regions.
    FollowZOrder();
    Region rest = area.Intersect(ClientRect());
    for (const Layer* child : order_) {
      if (rest.empty()) break;
      if (!child->shown()) continue;
      const Regions& regions = RegionsOf(*child);
      if (!Overlap(regions.shape_bounds, rest.bounds())) continue;
      const Region part = rest.Intersect(*regions.shape);
      if (part.empty()) continue;
      rest -= part;
      PaintPart(*child, part);
    }
    PaintPart(*root_, rest);
  }
  dirty_ |= area;
}

void Compositor::PaintInvalid() {
  Region area;
  {
    std::lock_guard lock(invalid_mutex_);
    std::swap(area, invalid_);
  }
  PaintArea(area, nullptr);
  Present(false);
}

bool Compositor::LayerWaitsForPaint(const Layer& layer) {
  const Rect r = &layer == root_ ? ClientRect() : layer.rect();
  std::lock_guard lock(invalid_mutex_);
  return invalid_.Intersects(r);
}

void Compositor::PaintLayerNow(Layer& layer) {
  if (root_ == nullptr) return;
  Region area;
  {
    const Region& seen = VisibleRegion(layer);
    std::lock_guard lock(invalid_mutex_);
    area = invalid_.Intersect(seen);
    invalid_ = invalid_.Subtract(area);
  }
  PaintArea(area, &layer);
  Drew(Region());
}

void Compositor::Drew(const Region& area) {
  dirty_ |= area;
  // Without a known refresh rate, what was drawn waits for the next delay or the idle loop.
  if (backend_.RefreshInterval() != kNoDeadline) Present(false);
}

TimePoint Compositor::Present(bool force) {
  // A handler about to sleep shows what it drew at once. Otherwise a display that refreshes
  // at a known rate gets at most one frame per refresh: the falling roses' moves, each applied
  // and repainted on its own, would else be sent many times per refresh. A change also waits
  // a refresh for what follows it, so that a handler's few quick drawings before its next
  // delay go out as one frame rather than the first on its own.
  if (dirty_.empty() && !frame_changed_) return kNoDeadline;
  const TimePoint interval = backend_.RefreshInterval();
  if (!force && interval != kNoDeadline && presented_once_) {
    const TimePoint now = backend_.clock().Now();
    if (held_since_ == kNoDeadline) held_since_ = now;
    const TimePoint due = std::max(last_present_, held_since_) + interval;
    if (now < due) return due;
  }
  PresentNow();
  return kNoDeadline;
}

TimePoint Compositor::PresentIdle() {
  // Nothing that the loop knows of follows: the frame need not wait for more.
  if (dirty_.empty() && !frame_changed_) return kNoDeadline;
  const TimePoint interval = backend_.RefreshInterval();
  if (interval != kNoDeadline && presented_once_) {
    const TimePoint due = last_present_ + interval;
    if (backend_.clock().Now() < due) return due;
  }
  PresentNow();
  return kNoDeadline;
}

void Compositor::PresentNow() {
  if (dirty_.empty() && !frame_changed_) return;
  if (root_ == nullptr) {
    dirty_ = Region();
    frame_changed_ = false;
    held_since_ = kNoDeadline;
    return;
  }
  // A window system handles a rectangle's request in about the time it copies a couple of
  // thousand pixels, so that many are worth sending again to save one.
  constexpr std::int64_t kSlack = 2048;
  std::vector<Rect> rects = frame_changed_ ? std::vector<Rect>{ClientRect()}
                                           : dirty_.Intersect(ClientRect()).Boxes(kSlack);
  PresentedFrame frame;
  frame.pixels = pixels_;
  frame.width = width_;
  frame.height = height_;
  frame.place = root_->rect();
  frame.visible = root_->visible();
  frame.dirty = rects;
  backend_.PresentFrame(frame);
  dirty_ = Region();
  frame_changed_ = false;
  presented_once_ = true;
  last_present_ = backend_.clock().Now();
  held_since_ = kNoDeadline;
}

std::optional<DesktopPicture> Compositor::ComposeScreen() {
  DesktopPicture screen;
  screen.width = std::max(backend_.ScreenWidth(), 0);
  screen.height = std::max(backend_.ScreenHeight(), 0);
  const std::size_t area = std::size_t(screen.width) * screen.height;
  Rect window;  // the part of the screen the window covers
  if (root_ != nullptr && root_->visible()) {
    const Rect place = root_->rect();
    window = Rect{std::max(place.left, 0), std::max(place.top, 0),
                  std::min(place.left + width_, screen.width),
                  std::min(place.top + height_, screen.height)};
  }
  const Rect whole{0, 0, screen.width, screen.height};
  DesktopPicture desktop;
  // A window that covers the screen leaves nothing of the desktop to see. Otherwise a desktop
  // the platform cannot show makes no screen at all, rather than a black one.
  const bool captured = window != whole && backend_.CaptureDesktop(desktop) &&
                        desktop.pixels.size() >= std::size_t(desktop.width) * desktop.height;
  if (window != whole && !captured) return std::nullopt;
  if (captured && desktop.width == screen.width && desktop.height == screen.height) {
    screen.pixels = std::move(desktop.pixels);  // a whole screen's worth: taken as it is
    screen.pixels.resize(area);
  } else {
    screen.pixels.assign(area, 0);
    const std::int32_t w = std::min(desktop.width, screen.width);
    const std::int32_t h = std::min(desktop.height, screen.height);
    for (std::int32_t y = 0; captured && y < h; ++y) {
      std::memcpy(screen.pixels.data() + std::size_t(y) * screen.width,
                  desktop.pixels.data() + std::size_t(y) * desktop.width, std::size_t(w) * 4);
    }
  }
  if (!window.empty()) {
    const Rect place = root_->rect();
    for (std::int32_t y = window.top; y < window.bottom; ++y) {
      std::memcpy(screen.pixels.data() + std::size_t(y) * screen.width + window.left,
                  pixels_ + std::size_t(y - place.top) * width_ + (window.left - place.left),
                  std::size_t(window.width()) * 4);
    }
  }
  return screen;
}

}  // namespace stage::draw
