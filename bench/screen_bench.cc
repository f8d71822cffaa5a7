// Screenshots of a 1920 × 1080 display: capture, fit and encode against the JPEG encoder alone
// on the already downscaled image, the JPEG sizes, and the live stream's CPU at one frame a
// second. The capture runs against an Xvfb server of the benchmark's own, showing a busy
// synthetic desktop.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

#include "live/streamer.h"
#include "platform/screen.h"
#include "testing/xvfb.h"
#include "screen/encode.h"
#include "screen/geometry.h"

// Xlib last: it defines Status as a macro, which would hide the project's Status.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace orvane {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 1920, kHeight = 1080;

// A desktop-like picture: flat window areas, title bars, and rows of small dark "text" marks.
screen::Image Desktop(int width, int height) {
  screen::Image image{.pixels = std::vector<uint8_t>(size_t(width) * height * 4),
                      .width = width,
                      .height = height,
                      .format = screen::PixelFormat::kBgrx};
  std::mt19937 random(7);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &image.pixels[(size_t(y) * width + x) * 4];
      bool window = x > 200 && x < 1500 && y > 100 && y < 950;
      bool title = window && y < 130;
      bool text = window && !title && (y % 18) < 11 && (x % 9) < 6 && random() % 3 == 0;
      uint8_t grey = title ? 200 : text ? 40 : window ? 250 : static_cast<uint8_t>(60 + y / 12);
      p[0] = window ? grey : static_cast<uint8_t>(120 + x / 20);
      p[1] = grey;
      p[2] = window ? grey : static_cast<uint8_t>(80 + x / 30);
      p[3] = 0;
    }
  }
  return image;
}

void EncodeScaledAlone(benchmark::State& state) {
  screen::Image desktop = Desktop(kWidth, kHeight);
  screen::Frame frame = screen::Fit(kWidth, kHeight);
  screen::Image scaled = screen::Downscale(desktop.View(), frame.w, frame.h);
  size_t bytes = 0;
  for (auto _ : state) {
    auto jpeg = screen::EncodeJpeg(scaled.View());
    bytes = jpeg->size();
    benchmark::DoNotOptimize(jpeg);
  }
  state.counters["jpeg_bytes"] = double(bytes);
}
BENCHMARK(EncodeScaledAlone)->Unit(benchmark::kMillisecond);

void FitAndEncode(benchmark::State& state) {
  screen::Image desktop = Desktop(kWidth, kHeight);
  screen::Frame frame = screen::Fit(kWidth, kHeight);
  size_t bytes = 0;
  for (auto _ : state) {
    auto shot = screen::Encode(desktop.View(), frame);
    bytes = shot->image.size() * 3 / 4;
    benchmark::DoNotOptimize(shot);
  }
  state.counters["jpeg_bytes"] = double(bytes);
}
BENCHMARK(FitAndEncode)->Unit(benchmark::kMillisecond);

void DownscaleOnly(benchmark::State& state) {
  screen::Image desktop = Desktop(kWidth, kHeight);
  for (auto _ : state) benchmark::DoNotOptimize(screen::Downscale(desktop.View(), 1280, 720));
}
BENCHMARK(DownscaleOnly)->Unit(benchmark::kMillisecond);

// An Xvfb server showing the synthetic desktop, for the capture benchmarks.
struct ShownDesktop {
  ShownDesktop() {
    if (xvfb.display().empty()) return;
    client = XOpenDisplay(xvfb.display().c_str());
    if (client == nullptr) return;
    screen::Image desktop = Desktop(kWidth, kHeight);
    XImage* image = XCreateImage(client, DefaultVisual(client, 0), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(desktop.pixels.data()), kWidth, kHeight,
                                 32, kWidth * 4);
    XPutImage(client, DefaultRootWindow(client), DefaultGC(client, 0), image, 0, 0, 0, 0, kWidth,
              kHeight);
    XSync(client, False);
    image->data = nullptr;
    XDestroyImage(image);
  }
  ~ShownDesktop() {
    if (client != nullptr) XCloseDisplay(client);
  }
  testing::Xvfb xvfb;
  Display* client = nullptr;
};

void CaptureFitAndEncode(benchmark::State& state) {
  ShownDesktop shown;
  if (shown.client == nullptr) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  auto backend = platform::X11Screen(shown.xvfb.display());
  Context ctx = Context::Background();
  size_t bytes = 0;
  for (auto _ : state) {
    auto captured = backend->Capture(ctx);
    if (!captured) {
      state.SkipWithError(captured.error().text().c_str());
      return;
    }
    bytes = captured->shot.image.size() * 3 / 4;
  }
  state.counters["jpeg_bytes"] = double(bytes);
}
BENCHMARK(CaptureFitAndEncode)->Unit(benchmark::kMillisecond);

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](timeval t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds the X server has used, from its /proc entry; 0 when it cannot be read.
double ServerCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t end = stat.rfind(')');  // the command name may hold spaces
  if (end == std::string::npos) return 0;
  std::istringstream fields(stat.substr(end + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) / double(::sysconf(_SC_CLK_TCK));
}

// The live stream for ten seconds of real time at one frame a second: the process's CPU time
// (all threads) as a share of one core, and apart from it the X server's, which copies the
// screen out for each capture.
void LiveStreamCpu(benchmark::State& state) {
  ShownDesktop shown;
  if (shown.client == nullptr) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  auto backend = platform::X11Screen(shown.xvfb.display());
  for (auto _ : state) {
    std::atomic<int> frames = 0;
    live::Streamer streamer({.capture = [&]() -> Result<screen::Shot> {
      auto captured = backend->Capture(Context::Background());
      if (!captured) return Fail(captured.error());
      return captured->shot;
    }});
    double cpu_before = ProcessCpuSeconds();
    double server_before = ServerCpuSeconds(shown.xvfb.pid());
    auto wall_before = std::chrono::steady_clock::now();
    Context ctx = Context::Background().WithCancel();
    streamer.Set(ctx, true, [&](const OrderedJson& message) -> Status {
      if (message["type"] == "frame") ++frames;
      return {};
    });
    std::this_thread::sleep_for(10s);
    ctx.Cancel();
    double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    state.counters["cpu_percent_of_one_core"] = 100 * (ProcessCpuSeconds() - cpu_before) / wall;
    state.counters["xserver_cpu_percent"] =
        100 * (ServerCpuSeconds(shown.xvfb.pid()) - server_before) / wall;
    state.counters["frames"] = frames.load();
  }
}
BENCHMARK(LiveStreamCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace orvane
