// Drawing on a full-screen canvas of the headless stage, each figure beside a peer doing the
// same work on the same bytes in the same run:
// - the show's transparent draw of one of its roses (RosePic15, 147 x 131) at natural size,
//   white left out: the whole DrawPicture and its pixel kernel alone, against SDL2's
//   colour-keyed blit of the same pixels to the same places, both without and with RLE
//   (SDL_SetSurfaceRLE: what SDL uses for keyed sprites), and against a memcpy of the rose's
//   rows to the same places (an opaque copy);
// - the greeting's stretched draws against a memcpy of the pixels they write;
// - ClearCanvas of a frame whose every pixel differs from the background (a full-screen picture
//   is drawn over it before each clear, outside the timed part) against a memcpy of the frame's
//   bytes over a destination dirtied the same way.
// Before timing, the transparent draws of every contender are checked to leave the same pixels,
// and the clear to restore the whole background. The ratios are printed after the table.

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bench/spread_reporter.h"
#include "media/catalogue.h"
#include "stage/core/stage.h"
#include "stage/draw/canvas.h"
#include "stage/draw/compositor.h"
#include "stage/draw/drawing.h"
#include "stage/draw/kinds.h"
#include "stage/draw/raster.h"
#include "stage/platform/headless/headless.h"
#include "tests/draw/draw_fixtures.h"

namespace {

constexpr std::uint32_t kWindow = 0x52010001, kCanvasId = 0x16000020;
constexpr stage::ControlRef kCanvas{kWindow, kCanvasId};
constexpr int kScreenW = 1920, kScreenH = 1080;
constexpr int kRoseW = 147, kRoseH = 131;
constexpr std::uint32_t kBackground = 0x406080, kCover = 0x102030, kWhite = 0x00FFFFFF;
constexpr std::size_t kFramePixels = std::size_t(kScreenW) * kScreenH;

int g_argc = 0;
char** g_argv = nullptr;

std::vector<std::uint32_t> Texture(int w, int h) {
  // The rose on its white ground, with a varied texture inside so no draw is trivially flat.
  std::vector<std::uint32_t> px = draw_test::RosePixels(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint32_t& p = px[std::size_t(y) * w + x];
      if (p != 0xFFFFFF)
        p = (p & 0xFF0000) | std::uint32_t((x * 7 + y * 3) & 0xFF) << 8 | (y & 0x7F);
    }
  }
  return px;
}

stage::PictureValue Load(const stage::ByteSet& bytes) {
  return stage::LoadPicture(bytes.view());
}

// Where the i-th transparent draw lands: spread over the screen, always inside it.
struct Place {
  int x, y;
};
Place PlaceOf(int i) {
  return {(i * 37) % 1700, (i * 23) % 900};
}

// What every transparent contender draws: the rose as the stage decodes it, in the stage's
// registry and as plain pixels for the kernel and SDL.
struct Rose {
  stage::PictureValue picture = 0;
  stage::ScreenBitmap pixels;
  SDL_Surface* keyed = nullptr;      // colour key
  SDL_Surface* keyed_rle = nullptr;  // colour key, RLE
};
Rose g_rose;
stage::PictureValue g_cover = 0;

SDL_Surface* FrameSurface() {
  SDL_Surface* s =
      SDL_CreateRGBSurfaceWithFormat(0, kScreenW, kScreenH, 32, SDL_PIXELFORMAT_RGB888);
  SDL_FillRect(s, nullptr, kBackground);
  return s;
}

SDL_Surface* RoseSurface(bool rle) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, kRoseW, kRoseH, 32, SDL_PIXELFORMAT_RGB888);
  for (int y = 0; y < kRoseH; ++y) {
    std::memcpy(static_cast<std::uint8_t*>(s->pixels) + y * s->pitch,
                g_rose.pixels.pixels.data() + std::size_t(y) * kRoseW, kRoseW * 4);
  }
  SDL_SetColorKey(s, SDL_TRUE, SDL_MapRGB(s->format, 255, 255, 255));
  SDL_SetSurfaceRLE(s, rle ? 1 : 0);
  return s;
}

stage::draw::Surface SurfaceOf(std::vector<std::uint32_t>& frame) {
  return {frame.data(), kScreenW, kScreenH, kScreenW};
}

void KernelDraw(const stage::draw::Surface& frame, int i) {
  const Place p = PlaceOf(i);
  stage::draw::BlitKeyed(frame, stage::Rect{p.x, p.y, p.x + kRoseW, p.y + kRoseH},
                         stage::draw::ViewOf(g_rose.pixels), 0, 0, kWhite);
}

void SdlDraw(SDL_Surface* rose, SDL_Surface* frame, int i) {
  const Place p = PlaceOf(i);
  SDL_Rect to{p.x, p.y, kRoseW, kRoseH};
  SDL_BlitSurface(rose, nullptr, frame, &to);
}

void StageDraw(int i) {
  const Place p = PlaceOf(i);
  stage::DrawPicture(kCanvas, g_rose.picture, p.x, p.y, stage::kOmitted, stage::kOmitted,
                     stage::kTransparentWhite);
}

// --- Transparent draws ----------------------------------------------------------------------

void TransparentDrawPicture(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) StageDraw(i++);
}

void TransparentKernel(benchmark::State& state) {
  std::vector<std::uint32_t> frame(kFramePixels, kBackground);
  const stage::draw::Surface surface = SurfaceOf(frame);
  int i = 0;
  for (auto _ : state) KernelDraw(surface, i++);
  benchmark::DoNotOptimize(frame.data());
}

void SdlColorKey(benchmark::State& state, SDL_Surface* rose) {
  SDL_Surface* frame = FrameSurface();
  int i = 0;
  for (auto _ : state) SdlDraw(rose, frame, i++);
  SDL_FreeSurface(frame);
}

void MemcpyRoseRows(benchmark::State& state) {
  std::vector<std::uint32_t> frame(kFramePixels, kBackground);
  int i = 0;
  for (auto _ : state) {
    const Place p = PlaceOf(i++);
    for (int y = 0; y < kRoseH; ++y) {
      std::memcpy(frame.data() + std::size_t(p.y + y) * kScreenW + p.x,
                  g_rose.pixels.pixels.data() + std::size_t(y) * kRoseW, kRoseW * 4);
    }
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(frame.data());
}

void MemcpyOf(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> from(bytes, 1), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

void Stretched(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int to = static_cast<int>(state.range(2));
  const stage::PictureValue picture = Load(draw_test::MakeBmp(w, h, Texture(w, h)));
  for (auto _ : state) {
    stage::DrawPicture(kCanvas, picture, 100, 100, to, to, stage::kTransparentWhite);
  }
}

// --- Clearing -------------------------------------------------------------------------------

// Every pixel differs from the background when the clear starts.
void ClearChangedFrame(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    stage::DrawPicture(kCanvas, g_cover, 0, 0);
    state.ResumeTiming();
    stage::ClearCanvas(kCanvas);
  }
}

// The peer: the background's bytes copied over a frame just overwritten with the cover's.
void MemcpyChangedFrame(benchmark::State& state) {
  std::vector<std::uint32_t> background(kFramePixels, kBackground), cover(kFramePixels, kCover),
      frame(kFramePixels);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(frame.data(), cover.data(), kFramePixels * 4);
    state.ResumeTiming();
    std::memcpy(frame.data(), background.data(), kFramePixels * 4);
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
}

// Over a canvas that already shows its background a clear only looks at the tiles drawn on:
// bookkeeping, reported for itself and not against a copy.
void ClearUnchangedFrame(benchmark::State& state) {
  for (auto _ : state) stage::ClearCanvas(kCanvas);
}

// --- Checks before timing -------------------------------------------------------------------

std::vector<std::uint32_t> StageFrame() {
  const stage::draw::Surface fb = stage::draw::Compositor::Current()->framebuffer();
  std::vector<std::uint32_t> frame;
  for (int y = 0; y < kScreenH; ++y) frame.insert(frame.end(), fb.row(y), fb.row(y) + kScreenW);
  return frame;
}

std::vector<std::uint32_t> SdlFrame(const SDL_Surface* s) {
  std::vector<std::uint32_t> frame;
  for (int y = 0; y < kScreenH; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(
        static_cast<const std::uint8_t*>(s->pixels) + std::size_t(y) * s->pitch);
    frame.insert(frame.end(), row, row + kScreenW);
  }
  return frame;
}

bool AllPixels(const std::vector<std::uint32_t>& frame, std::uint32_t pixel) {
  return std::all_of(frame.begin(), frame.end(), [&](std::uint32_t p) { return p == pixel; });
}

// A fault in words, or nothing when every contender draws the same pixels and the clear
// restores the background. The canvas shows its background before and after.
std::optional<std::string> CheckContenders() {
  if (g_rose.picture == 0 || g_rose.pixels.width != kRoseW || g_rose.pixels.height != kRoseH) {
    return "RosePic15 is not a picture of 147 x 131";
  }
  if (!AllPixels(StageFrame(), kBackground)) return "the canvas does not show its background";
  // Enough draws that they overlap one another, each contender from the same background.
  constexpr int kDraws = 200;
  std::vector<std::uint32_t> kernel(kFramePixels, kBackground);
  SDL_Surface* keyed = FrameSurface();
  SDL_Surface* rle = FrameSurface();
  for (int i = 0; i < kDraws; ++i) {
    StageDraw(i);
    KernelDraw(SurfaceOf(kernel), i);
    SdlDraw(g_rose.keyed, keyed, i);
    SdlDraw(g_rose.keyed_rle, rle, i);
  }
  const std::vector<std::uint32_t> stage_frame = StageFrame();
  std::optional<std::string> fault;
  if (AllPixels(stage_frame, kBackground)) fault = "DrawPicture drew nothing";
  if (!fault && kernel != stage_frame) fault = "BlitKeyed and DrawPicture differ";
  if (!fault && SdlFrame(keyed) != stage_frame) fault = "SDL's colour key differs from ours";
  if (!fault && SdlFrame(rle) != stage_frame) fault = "SDL's RLE colour key differs from ours";
  SDL_FreeSurface(keyed);
  SDL_FreeSurface(rle);
  if (fault) return fault;

  stage::ClearCanvas(kCanvas);
  if (!AllPixels(StageFrame(), kBackground)) return "ClearCanvas left drawn pixels";
  stage::DrawPicture(kCanvas, g_cover, 0, 0);
  if (!AllPixels(StageFrame(), kCover)) return "the cover does not cover the frame";
  stage::ClearCanvas(kCanvas);
  if (!AllPixels(StageFrame(), kBackground)) return "ClearCanvas left the cover";
  return std::nullopt;
}

void PrepareContenders() {
  g_rose.picture = stage::LoadPicture(media::RosePic15());
  g_rose.pixels = stage::draw::DecodeForScreen(media::RosePic15());
  g_rose.keyed = RoseSurface(false);
  g_rose.keyed_rle = RoseSurface(true);
  g_cover = Load(draw_test::SolidBmp(kScreenW, kScreenH, kCover));
}

void RunBenchmarks() {
  const std::string rose = "/" + std::to_string(kRoseW) + "x" + std::to_string(kRoseH);
  const std::string frame = "/" + std::to_string(kScreenW) + "x" + std::to_string(kScreenH);
  const std::string draw = "transparent DrawPicture" + rose,
                    kernel = "transparent BlitKeyed alone" + rose,
                    sdl = "SDL_BlitSurface colour key" + rose,
                    sdl_rle = "SDL_BlitSurface colour key RLE" + rose,
                    rows = "memcpy of the rose's rows" + rose,
                    clear = "ClearCanvas changed frame" + frame,
                    copy = "memcpy over a changed frame" + frame,
                    unchanged = "ClearCanvas unchanged frame" + frame;
  benchmark::RegisterBenchmark(draw.c_str(), TransparentDrawPicture);
  benchmark::RegisterBenchmark(kernel.c_str(), TransparentKernel);
  benchmark::RegisterBenchmark(sdl.c_str(), SdlColorKey, g_rose.keyed);
  benchmark::RegisterBenchmark(sdl_rle.c_str(), SdlColorKey, g_rose.keyed_rle);
  benchmark::RegisterBenchmark(rows.c_str(), MemcpyRoseRows);
  benchmark::RegisterBenchmark("memcpy", MemcpyOf)->Arg(400 * 400 * 4)->Arg(250 * 250 * 4);
  benchmark::RegisterBenchmark("StretchedDrawPicture", Stretched)
      ->Args({400, 400, 250})
      ->Args({1010, 737, 400});
  benchmark::RegisterBenchmark(clear.c_str(), ClearChangedFrame);
  benchmark::RegisterBenchmark(copy.c_str(), MemcpyChangedFrame);
  benchmark::RegisterBenchmark(unchanged.c_str(), ClearUnchangedFrame);
  benchmark::Initialize(&g_argc, g_argv);
  bench::SpreadReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const auto opaque = std::count_if(g_rose.pixels.pixels.begin(), g_rose.pixels.pixels.end(),
                                    [](std::uint32_t p) { return p != kWhite; });
  std::printf("\nRosePic15: %td of %d pixels opaque\n", opaque, kRoseW * kRoseH);
  std::printf("Processor time per call: median (min-max)\n");
  for (const std::string& name :
       {draw, kernel, sdl, sdl_rle, rows, std::string("StretchedDrawPicture/400/400/250"),
        "memcpy/" + std::to_string(250 * 250 * 4), std::string("StretchedDrawPicture/1010/737/400"),
        "memcpy/" + std::to_string(400 * 400 * 4), clear, copy, unchanged}) {
    if (reporter.Of(name)) {
      std::printf("%-42s %s\n", name.c_str(), reporter.TimeText(name, 1e3, "us").c_str());
    }
  }
  std::printf("\nTime ratios of the medians (lower is faster)\n");
  const auto ratio = [&](const char* what, const std::string& a, const std::string& b,
                         const char* note) {
    if (const std::optional<double> r = reporter.Ratio(a, b)) {
      std::printf("%-62s %6.2f  %s\n", what, *r, note);
    }
  };
  const std::string m = "memcpy/";
  ratio("transparent 147x131: DrawPicture / SDL colour key", draw, sdl,
        "target <= 2 (at least half SDL's speed)");
  ratio("transparent 147x131: DrawPicture / SDL colour key with RLE", draw, sdl_rle, "");
  ratio("transparent 147x131: BlitKeyed alone / SDL colour key with RLE", kernel, sdl_rle,
        "(the pixels only)");
  ratio("transparent 147x131: DrawPicture / memcpy of its rows", draw, rows, "");
  ratio("stretch 400x400 -> 250x250 / memcpy of 250x250 pixels", "StretchedDrawPicture/400/400/250",
        m + std::to_string(250 * 250 * 4), "");
  ratio("stretch 1010x737 -> 400x400 / memcpy of 400x400 pixels",
        "StretchedDrawPicture/1010/737/400", m + std::to_string(400 * 400 * 4), "");
  ratio("ClearCanvas of a changed 1920x1080 frame / memcpy of it", clear, copy,
        "(every pixel rewritten)");
  std::fflush(stdout);
}

void OnCreated() {
  stage::MoveControl({kWindow, stage::kWindowItself}, 0, 0, kScreenW, kScreenH);
  stage::MoveControl(kCanvas, 0, 0, kScreenW, kScreenH);
  stage::SetProperty(kCanvas, 10,
                     draw_test::MakeBmp(kScreenW, kScreenH,
                                        std::vector<std::uint32_t>(kFramePixels, kBackground)));
  stage::SetProperty({kWindow, stage::kWindowItself}, stage::kVisible, 1);
  stage::ProcessEvents();
  PrepareContenders();
  if (const std::optional<std::string> fault = CheckContenders()) {
    std::fprintf(stderr, "draw_bench: %s\n", fault->c_str());
    stage::EndProgram(1);
    return;
  }
  RunBenchmarks();
  stage::EndProgram(0);
}

int Start() {
  stage::InitStage();
  stage::LoadWindow(kWindow);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
  stage::HeadlessOptions options;
  options.width = kScreenW;
  options.height = kScreenH;
  options.simulated_time = false;
  options.audio_device = false;
  static stage::HeadlessBackend backend(options);
  stage::WindowDefinition window;
  window.window_id = kWindow;
  stage::ControlDefinition self;
  self.kind = stage::Kind::Window;
  self.id = stage::kWindowItself;
  self.width = 100;
  self.height = 100;
  self.events = {{stage::kEventCreated, OnCreated}};
  stage::ControlDefinition canvas;
  canvas.kind = stage::Kind::DrawPanel;
  canvas.id = kCanvasId;
  canvas.width = 100;
  canvas.height = 100;
  canvas.flags = stage::kFlagVisible;
  canvas.properties = {{11, 1}};
  window.records = {self, canvas};
  static std::vector<stage::WindowDefinition> definitions{window};
  stage::BootStage(backend, definitions);
  stage::InitDrawing(backend);
  stage::RunProgram(Start);
}
