// The compositor's regions while layers move, resize, change outline, z-order and visibility,
// and disappear: after each change every layer's visible region, and the framebuffer once the
// invalid area is painted, are those of the topmost shown layer at each pixel. Each check asks
// for every layer's region, so every change meets them all kept and must forget what it alters.

#include "stage/draw/compositor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stage/core/definition.h"
#include "stage/draw/canvas.h"
#include "stage/platform/headless/headless.h"

namespace stage::draw {
namespace {

constexpr std::int32_t kWidth = 48, kHeight = 32;
constexpr std::uint32_t kBackPixel = 0x102030;

class Window : public ControlBehavior {
 public:
  void Set(int, const PropertyValue&) override {}
  PropertyValue Get(int number) const override {
    return number == window_property::kBackColor ? PropertyValue(MakeColor(0x10, 0x20, 0x30))
                                                 : PropertyValue();
  }
};

// A control in one colour, shaped by an outline when it has one.
class Flat : public Painter {
 public:
  explicit Flat(std::uint32_t pixel) : pixel_(pixel) {}
  void Set(int, const PropertyValue&) override {}
  PropertyValue Get(int) const override { return {}; }
  void Paint(const Surface& fb, const Region& area) override {
    area.ForEachRect([&](const Rect& r) { Fill(fb, r, pixel_); });
  }
  const Region* Outline() const override { return outline_ ? &*outline_ : nullptr; }

  std::uint32_t pixel() const { return pixel_; }
  void set_outline(std::optional<Region> outline) { outline_ = std::move(outline); }

 private:
  std::uint32_t pixel_;
  std::optional<Region> outline_;
};

// A ring: a square with a square hole, in the control's own coordinates.
Region Ring(std::int32_t size) {
  return Region(Rect{0, 0, size, size}).Subtract(Region(Rect{3, 3, size - 3, size - 3}));
}

// A display whose refresh interval a test sets (by default none, as the headless one), and
// which lends the compositor the framebuffer's memory, as a window system's shared image does.
// It counts the frames changed while the window system could still be reading them: changes
// made after a present without FrameWillChange first.
class DisplayBackend : public HeadlessBackend {
 public:
  using HeadlessBackend::HeadlessBackend;
  TimePoint RefreshInterval() override { return interval; }
  std::uint32_t* FrameMemory(std::int32_t width, std::int32_t height) override {
    memory.assign(std::size_t(width) * height, 0);
    at_present.clear();
    return memory.data();
  }
  void FrameWillChange() override {
    CountUnannounced();
    may_change = true;
  }
  void PresentFrame(const PresentedFrame& frame) override {
    CountUnannounced();
    EXPECT_EQ(frame.pixels, memory.data()) << "a frame from memory of the compositor's own";
    at_present = memory;
    may_change = false;
    HeadlessBackend::PresentFrame(frame);
  }
  void CountUnannounced() {
    if (!may_change && !at_present.empty() && memory != at_present) ++unannounced_changes;
    at_present = memory;
  }

  TimePoint interval = kNoDeadline;
  std::vector<std::uint32_t> memory, at_present;
  bool may_change = true;
  int unannounced_changes = 0;
};

class CompositorTest : public ::testing::Test {
 protected:
  CompositorTest() {
    Layer::SetObserver(&compositor_);
    root_.set_behavior(std::make_unique<Window>());
    // Bottom to top: a canvas over the whole client area, then three controls.
    canvas_ = Add(0x0000FF, {0, 0, kWidth, kHeight});
    a_ = Add(0x00FF00, {4, 4, 20, 16});
    b_ = Add(0xFF0000, {14, 10, 30, 26});
    ring_ = Add(0xFFFF00, {24, 2, 40, 18});
    FlatOf(*ring_).set_outline(Ring(16));
    root_.SetShown(true);
    for (Layer* layer : root_.children()) layer->SetShown(true);
  }
  ~CompositorTest() override {
    layers_.clear();
    Layer::SetObserver(nullptr);
  }

  Layer* Add(std::uint32_t pixel, Rect rect) {
    layers_.push_back(std::make_unique<Layer>(Kind::PicBtn, &root_, rect));
    Layer* layer = layers_.back().get();
    root_.AddChildOnTop(layer);
    layer->set_behavior(std::make_unique<Flat>(pixel));
    layer->behavior()->Attach(*layer);
    return layer;
  }
  static Flat& FlatOf(const Layer& layer) { return *static_cast<Flat*>(layer.behavior()); }

  // The topmost shown layer at a pixel of the client area.
  const Layer* Owner(std::int32_t x, std::int32_t y) const {
    for (const Layer* child : root_.children()) {
      const Rect r = child->rect();
      if (!child->shown() || x < r.left || x >= r.right || y < r.top || y >= r.bottom) continue;
      const Region* outline = FlatOf(*child).Outline();
      if (outline == nullptr || outline->Contains(x - r.left, y - r.top)) return child;
    }
    return &root_;
  }

  Region Owned(const Layer& layer) const {
    if (!root_.shown()) return {};
    const Rect client = root_.rect();
    return Region::FromRows(0, client.height(), [&](std::int32_t y, auto& spans) {
      for (std::int32_t x = 0; x < client.width(); ++x) {
        if (Owner(x, y) != &layer) continue;
        if (!spans.empty() && spans.back().right == x) {
          ++spans.back().right;
        } else {
          spans.push_back({x, x + 1});
        }
      }
    });
  }

  // On a display refreshing every 16 ms, the test's thread on the clock, the first frame out
  // (it goes at once); returns how many frames have been presented.
  int StartAtFirstFrame() {
    backend_.interval = Milliseconds(16);
    backend_.clock().EnterThread("test");
    compositor_.Invalidate(root_);
    compositor_.PaintInvalid();
    return backend_.present_count();
  }

  void ExpectOwnersSeen(const std::string& step) {
    std::vector<const Layer*> all{&root_};
    for (const auto& layer : layers_) all.push_back(layer.get());
    for (const Layer* layer : all) {
      EXPECT_EQ(compositor_.VisibleRegion(*layer), Owned(*layer))
          << step << ": layer " << (layer == &root_ ? 0 : FlatOf(*layer).pixel());
    }
    if (!root_.shown()) return;
    compositor_.PaintInvalid();
    int wrong = 0;
    for (std::int32_t y = 0; y < compositor_.height(); ++y) {
      for (std::int32_t x = 0; x < compositor_.width(); ++x) {
        const Layer* owner = Owner(x, y);
        const std::uint32_t want = owner == &root_ ? kBackPixel : FlatOf(*owner).pixel();
        wrong += compositor_.PixelAt(x, y) != want;
      }
    }
    EXPECT_EQ(wrong, 0) << step << ": pixels that do not show the topmost layer";
    compositor_.Present(true);
    EXPECT_EQ(backend_.unannounced_changes, 0) << step;
  }

  DisplayBackend backend_{HeadlessOptions{kWidth, kHeight, true, false}};
  Compositor compositor_{backend_};
  Layer root_{Kind::Window, nullptr, {0, 0, kWidth, kHeight}};
  std::vector<std::unique_ptr<Layer>> layers_;
  Layer *canvas_, *a_, *b_, *ring_;
};

TEST_F(CompositorTest, RegionsFollowEveryChange) {
  const auto place = [](Layer* layer, Rect rect) { return [=] { layer->SetRect(rect); }; };
  const std::function<void()> changes[] = {
      [] {},
      // b over a and off the ring; a grown beneath b and under the ring; the ring partly out
      place(b_, {2, 8, 18, 24}),
      place(a_, {4, 4, 44, 12}),
      place(ring_, {30, 20, 46, 36}),
      [&] { b_->SetShown(false); },
      [&] { b_->SetShown(true); },
      [&] {
        const Region old = *FlatOf(*ring_).Outline();
        FlatOf(*ring_).set_outline(Ring(10));
        compositor_.OutlineChanged(*ring_, old);
      },
      // The z-order changes without a layer changing.
      [&] {
        root_.PlaceBelow(canvas_, nullptr);
        compositor_.Invalidate(*canvas_);
      },
      [&] {
        root_.PlaceBelow(canvas_, ring_);
        compositor_.Invalidate(root_);
      },
      [&] { std::erase_if(layers_, [&](const auto& l) { return l.get() == a_; }); },
      place(canvas_, {24, 0, 48, 32}),
      [&] {  // the client area shrinks while an invalid part lies in what it loses
        canvas_->SetRect({20, 0, 48, 32});
        root_.SetRect({0, 0, 36, 30});
      },
      [&] { root_.SetShown(false); },
      [&] { root_.SetShown(true); },
  };
  int step = 0;
  for (const auto& change : changes) {
    change();
    ExpectOwnersSeen("change " + std::to_string(step++));
  }
}

// On a display with a known refresh rate, repaints wait for the next refresh, and the loop is
// told when that is; a handler about to sleep still shows its drawing at once.
TEST_F(CompositorTest, PresentsAtMostOncePerRefreshUnlessForced) {
  const int first = StartAtFirstFrame();
  Clock& clock = backend_.clock();

  compositor_.Invalidate(*a_);
  compositor_.PaintInvalid();
  EXPECT_EQ(backend_.present_count(), first);
  EXPECT_EQ(compositor_.Present(false), clock.Now() + Milliseconds(16));
  clock.Sleep(Milliseconds(16));
  EXPECT_EQ(compositor_.Present(false), kNoDeadline);
  EXPECT_EQ(backend_.present_count(), first + 1);

  compositor_.Invalidate(*b_);
  compositor_.PaintInvalid();
  EXPECT_EQ(compositor_.Present(true), kNoDeadline);
  EXPECT_EQ(backend_.present_count(), first + 2);
  EXPECT_EQ(compositor_.Present(false), kNoDeadline);  // nothing waits

  // Long after the last frame, a change still waits a refresh for what may follow it.
  clock.Sleep(Milliseconds(1000));
  compositor_.Invalidate(*a_);
  compositor_.PaintInvalid();
  compositor_.Invalidate(*b_);
  compositor_.PaintInvalid();
  EXPECT_EQ(backend_.present_count(), first + 2);
  EXPECT_EQ(compositor_.Present(false), clock.Now() + Milliseconds(16));
  clock.Sleep(Milliseconds(16));
  EXPECT_EQ(compositor_.Present(false), kNoDeadline);
  EXPECT_EQ(backend_.present_count(), first + 3);
  clock.LeaveThread();
}

// An idle loop expects nothing to follow: what waits goes out at once, or at the refresh after
// the last frame, never a further refresh later.
TEST_F(CompositorTest, IdleLoopPresentsAtOnceOrAtTheNextRefresh) {
  const int first = StartAtFirstFrame();
  Clock& clock = backend_.clock();
  const TimePoint last = clock.Now();

  clock.Sleep(Milliseconds(8));
  compositor_.Invalidate(*a_);
  compositor_.PaintInvalid();
  EXPECT_EQ(compositor_.PresentIdle(), last + Milliseconds(16));
  clock.Sleep(Milliseconds(8));
  EXPECT_EQ(compositor_.PresentIdle(), kNoDeadline);
  EXPECT_EQ(backend_.present_count(), first + 1);
  EXPECT_EQ(compositor_.PresentIdle(), kNoDeadline);  // nothing waits

  clock.Sleep(Milliseconds(1000));
  compositor_.Invalidate(*b_);
  compositor_.PaintInvalid();
  EXPECT_EQ(backend_.present_count(), first + 1);
  EXPECT_EQ(compositor_.PresentIdle(), kNoDeadline);
  EXPECT_EQ(backend_.present_count(), first + 2);
  clock.LeaveThread();
}

}  // namespace
}  // namespace stage::draw
