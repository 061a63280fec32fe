// Layout engine benchmarks, each against a peer measured in the same run:
//   detection: detect_page_layout on a 1400 px page PNG against a bare session
//   run on the same tensor, with a model of real cost (convolutions at 640);
//   preprocessing: decode + letterbox + normalise of that page;
//   download: 150 MB from a loopback hub against the curl tool, and how much
//   the process's memory grows meanwhile.
#include <glib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <fstream>
#include <random>

#include "assistant/secrets.h"
#include "host/image_decode.h"
#include "host/test_support.h"
#include "layout/layout_engine.h"
#include "layout/layout_test_support.h"

using namespace quorvel;
using Clock = std::chrono::steady_clock;

namespace {

// A smoke run (QUORVEL_BENCH_SMOKE=1) checks that each part works, with one
// round and a small download.
bool smoke() {
  const char* v = std::getenv("QUORVEL_BENCH_SMOKE");
  return v && std::string(v) == "1";
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

template <class F>
double median_ms(int runs, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    f();
    t.push_back(ms_since(t0));
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// A page-like PNG: white with grey text lines and a noisy picture block.
std::vector<std::uint8_t> page_png(int w, int h) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  guchar* px = gdk_pixbuf_get_pixels(pb);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  std::mt19937 rng(7);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      guchar* p = px + y * stride + x * 3;
      guchar v = 255;
      if (y % 40 < 14 && x > 100 && x < w - 100 && (x / 9) % 7 != 0) v = 40;
      if (y > h / 3 && y < h / 2 && x > 200 && x < w - 200) v = static_cast<guchar>(rng() & 0xFF);
      p[0] = v;
      p[1] = v;
      p[2] = static_cast<guchar>(std::min(255, v + 10));
    }
  }
  gchar* buf = nullptr;
  gsize len = 0;
  gdk_pixbuf_save_to_buffer(pb, &buf, &len, "png", nullptr, nullptr);
  std::vector<std::uint8_t> out(buf, buf + len);
  g_free(buf);
  g_object_unref(pb);
  return out;
}

long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

bool detection() {
  testing::TempDir dir;
  const auto models = dir.path() / "data" / "Quorvel" / "models";
  testing::make_model(R"({"kind":"conv","channels":64,"strides":[2,1,1,2,1,1,2,1]})", models / layout::kModelFileName);
  layout::EngineOptions o;
  o.data_dir = dir.path() / "data";
  o.hub = "http://127.0.0.1:9";
  layout::LayoutEngine engine(o);
  const auto png = page_png(1400, 1812);
  const std::string b64 = secrets::encode_base64(png);
  if (auto first = layout::detect_page_layout(engine, b64); !first) {
    std::printf("  detection failed: %s\n", first.error().c_str());
    return false;
  }
  auto session = ort::InferenceSession::load(models / layout::kModelFileName);
  auto input = layout::prepare_page(png);
  std::int64_t size[2] = {640, 640};
  bool ok = true;
  auto bare_run = [&] {
    auto t1 = (*session)->make_tensor({ort::kElementFloat, input->tensor.data(), input->tensor.size() * sizeof(float),
                                       {1, 3, 640, 640}});
    auto t2 = (*session)->make_tensor({ort::kElementInt64, size, sizeof size, {1, 2}});
    auto out = (*session)->run({t1->get(), t2->get()});
    if (!out) {
      std::printf("  run failed: %s\n", out.error().c_str());
      ok = false;
    }
  };
  const int runs = smoke() ? 1 : 15;
  double engine_ms = 0, bare_ms = 0;
  // Interleaved so that both see the same machine load.
  std::vector<double> e, b;
  for (int i = 0; i < runs; ++i) {
    e.push_back(median_ms(1, [&] { (void)layout::detect_page_layout(engine, b64); }));
    b.push_back(median_ms(1, bare_run));
  }
  std::sort(e.begin(), e.end());
  std::sort(b.begin(), b.end());
  engine_ms = e[runs / 2];
  bare_ms = b[runs / 2];
  const double prep_ms = median_ms(runs, [&] { (void)layout::prepare_page(png); });
  std::printf("  detect_page_layout, 1400 x 1812 PNG: %.1f ms; bare session run: %.1f ms; ratio %.2f (goal <= 1.25)\n",
              engine_ms, bare_ms, engine_ms / bare_ms);
  std::printf("  preprocessing (decode, letterbox, normalise): %.1f ms (goal <= 30)\n", prep_ms);
  // Where the time over the bare session goes, part by part.
  const double b64_ms = median_ms(runs, [&] { (void)secrets::decode_base64_strict(b64); });
  const double decode_ms = median_ms(runs, [&] { (void)layout::decode_image(png); });
  auto page = layout::decode_image(png);
  layout::ModelInput boxed;
  const double letterbox_ms = median_ms(runs, [&] { layout::letterbox_into(page->view(), boxed); });
  std::printf("  of which: base64 %.1f ms, PNG decode %.1f ms, letterbox and normalise %.1f ms\n", b64_ms, decode_ms,
              letterbox_ms);
  return ok;
}

bool download() {
  testing::TempDir dir;
  const std::size_t kSize = smoke() ? 4'000'000 : 150'000'000;
  const int rounds = smoke() ? 1 : 3;
  std::string body(kSize, '\0');
  std::mt19937 rng(3);
  for (std::size_t i = 0; i < kSize; i += 4096) body[i] = static_cast<char>(rng());
  testing::FakeHub hub([&](const std::string&) { return testing::FakeHub::Reply{.body_ref = &body}; });
  const std::string url = hub.origin() + std::string(layout::kModelHubPath);
  layout::DownloadLimits limits;
  limits.allow_http = true;

  std::vector<double> ours, curl;
  long grew_kib = 0;
  for (int i = 0; i < rounds; ++i) {
    const long before = peak_rss_kib();
    const auto t0 = Clock::now();
    auto r = layout::download_to_file(url, dir.path() / "ours.bin", limits);
    ours.push_back(ms_since(t0));
    grew_kib = std::max(grew_kib, peak_rss_kib() - before);
    if (!r) {
      std::printf("  download failed: %s\n", r.error().c_str());
      return false;
    }
    const std::string out = (dir.path() / "curl.bin").string();
    const gchar* argv[] = {"curl", "-sS", "-o", out.c_str(), url.c_str(), nullptr};
    const auto t1 = Clock::now();
    gint status = 0;
    g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                 &status, nullptr);
    curl.push_back(ms_since(t1));
  }
  std::sort(ours.begin(), ours.end());
  std::sort(curl.begin(), curl.end());
  const std::size_t mid = ours.size() / 2;
  std::printf("  %zu MB download: %.0f ms; curl: %.0f ms; ratio %.2f (goal <= 1.2)\n", kSize / 1'000'000, ours[mid],
              curl[mid], ours[mid] / curl[mid]);
  std::printf("  memory growth during the download: %.1f MiB (goal <= 16)\n", grew_kib / 1024.0);
  return true;
}

// The image checks on the way in: a normal page through the layout command's
// preprocessing, and a normal clip through the clipboard's decode, each
// against the bare image loader doing the same decode (the peer has no header
// check, no chosen loader and no size watch).
std::shared_ptr<GdkPixbuf> bare_decode(const std::vector<std::uint8_t>& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pb) g_object_ref(pb);
  g_object_unref(loader);
  return std::shared_ptr<GdkPixbuf>(pb, [](GdkPixbuf* p) { if (p) g_object_unref(p); });
}

void images() {
  const auto page = page_png(1024, 1325);
  const auto clip = page_png(600, 400);
  layout::ModelInput ours_in, bare_in;
  auto ours_page = [&] { (void)layout::prepare_page(page, ours_in); };
  auto bare_page = [&] {
    auto pb = bare_decode(page);
    layout::PixelView v{gdk_pixbuf_read_pixels(pb.get()), gdk_pixbuf_get_width(pb.get()),
                        gdk_pixbuf_get_height(pb.get()), gdk_pixbuf_get_rowstride(pb.get()),
                        gdk_pixbuf_get_n_channels(pb.get())};
    layout::letterbox_into(v, bare_in);
  };
  auto ours_clip = [&] { (void)decode_pixbuf(clip, kMaxClipboardPixels); };
  auto bare_clip = [&] { (void)bare_decode(clip); };
  const int runs = 61;
  std::vector<double> op, bp, oc, bc;
  // Interleaved so that both see the same machine load.
  for (int i = 0; i < runs; ++i) {
    op.push_back(median_ms(1, ours_page));
    bp.push_back(median_ms(1, bare_page));
    oc.push_back(median_ms(1, ours_clip));
    bc.push_back(median_ms(1, bare_clip));
  }
  for (auto* v : {&op, &bp, &oc, &bc}) std::sort(v->begin(), v->end());
  const int m = runs / 2;
  std::printf("  page image 1024 x 1325 PNG, decode and letterbox: %.2f ms; bare loader: %.2f ms; ratio %.3f (goal <= 1.05)\n",
              op[m], bp[m], op[m] / bp[m]);
  std::printf("  clip 600 x 400 PNG, clipboard decode: %.3f ms; bare loader: %.3f ms; ratio %.3f (goal <= 1.05)\n",
              oc[m], bc[m], oc[m] / bc[m]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "images") {
    images();
    return 0;
  }
  std::printf("layout engine\n");
  const bool downloaded = download();  // first, so the peak memory is not already raised by the model
  const bool detected = detection();
  images();
  return downloaded && detected ? 0 : 1;
}
