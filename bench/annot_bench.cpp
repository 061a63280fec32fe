// Times write_annot and read_annot on sidecars of growing size and prints the
// time per call. Build it against the core library, e.g.
//   g++ -std=c++20 -O2 -I. bench/annot_bench.cpp build/libquorvel_core.a -o annot_bench
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "store/sidecar.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

quorvel::AnnotFile sample_file(int snippets) {
  quorvel::AnnotFile f;
  f.quorvelVersion = "0.1";
  f.source = {"/home/user/papers/paper.pdf", "paper.pdf", "A Study of Things", "A. Author", "pdf",
              std::string(64, 'a')};
  for (int i = 0; i < snippets; ++i) {
    quorvel::Snippet s;
    s.id = "0f8fad5b-d9cb-469f-a165-70867728" + std::to_string(100000 + i);
    s.page = static_cast<std::uint32_t>(1 + i % 300);
    s.text = "A captured sentence of ordinary length, with \"quotes\" and an accent: caf\xC3\xA9 no. " +
             std::to_string(i);
    for (int r = 0; r < 2; ++r) {
      s.rects.push_back(nlohmann::json{{"left", 0.1 + r * 0.01}, {"top", 0.2 + i * 1e-5},
                                       {"width", 0.61803398875}, {"height", 0.0125}});
    }
    s.comment = i % 3 == 0 ? "a comment" : "";
    s.created = "2024-05-06T07:08:09.123Z";
    s.groups = {"g" + std::to_string(i % 5)};
    if (i % 4 == 0) s.pos = quorvel::NodePos{120.0 + i, 7.5 * i};
    f.snippets.push_back(std::move(s));
  }
  for (int i = 0; i + 1 < snippets && i < snippets / 10; ++i) {
    f.edges.push_back({"e_" + std::to_string(i), f.snippets[i].id, f.snippets[i + 1].id, "supports"});
  }
  for (int g = 0; g < 5; ++g) f.groups.push_back({"g" + std::to_string(g), "Group " + std::to_string(g), "#abcdef"});
  return f;
}

template <class F>
double ms_per_call(int calls, F&& f) {
  auto start = Clock::now();
  for (int i = 0; i < calls; ++i) f();
  std::chrono::duration<double, std::milli> total = Clock::now() - start;
  return total.count() / calls;
}

}  // namespace

int main() {
  std::string tmpl = (fs::temp_directory_path() / "quorvel-annot-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = tmpl;
  const std::string pdf = (dir / "paper.pdf").string();
  int status = 0;

  std::printf("%10s %12s %12s %12s\n", "snippets", "write ms", "read ms", "file KiB");
  // A smoke run (QUORVEL_BENCH_SMOKE=1) only checks that every call works.
  const char* smoke_env = std::getenv("QUORVEL_BENCH_SMOKE");
  const bool smoke = smoke_env && std::string(smoke_env) == "1";
  for (int n : {10, 1000, 10000}) {
    if (smoke && n > 1000) break;
    const quorvel::AnnotFile f = sample_file(n);
    const int calls = smoke ? 1 : n <= 10 ? 200 : n <= 1000 ? 20 : 5;
    bool ok = true;
    double write_ms = ms_per_call(calls, [&] { ok = ok && quorvel::write_annot(pdf, f).ok(); });
    double read_ms = ms_per_call(calls, [&] {
      auto r = quorvel::read_annot(pdf);
      ok = ok && r.ok() && r->snippets.size() == static_cast<std::size_t>(n);
    });
    if (!ok) {
      std::fprintf(stderr, "a call failed for %d snippets\n", n);
      status = 1;
    }
    std::error_code ec;
    auto size = fs::file_size(quorvel::sidecar_path(pdf), ec);
    std::printf("%10d %12.3f %12.3f %12.1f", n, write_ms, read_ms, static_cast<double>(size) / 1024.0);
    if (n == 1000) {
      std::printf("   goal: 1,000 snippets in <= 20 ms per call (%s)",
                  write_ms <= 20.0 && read_ms <= 20.0 ? "met" : "NOT met");
    }
    std::printf("\n");
  }

  // The check a save makes before it writes, when nothing changed the file
  // meanwhile: the checked write against the plain one, interleaved so both
  // see the same disk and load.
  {
    const quorvel::AnnotFile f = sample_file(1000);
    auto before = quorvel::read_annot_versioned(pdf);
    auto first = quorvel::write_annot_checked(pdf, f, before ? before->version : std::nullopt);
    if (!first || !first->written) {
      std::fprintf(stderr, "the checked write failed\n");
      return 1;
    }
    std::optional<quorvel::SidecarVersion> expected = first->written;
    const int rounds = 60;
    std::vector<double> plain;
    std::vector<double> checked;
    bool ok = true;
    // Each timed write follows the same untimed read, and the two take turns
    // at going first, so neither gains from the other's traces in the cache.
    const auto time_plain = [&] {
      ok = ok && quorvel::read_annot_versioned(pdf).ok();
      plain.push_back(ms_per_call(1, [&] { ok = ok && quorvel::write_annot(pdf, f).ok(); }));
    };
    const auto time_checked = [&] {
      auto now = quorvel::read_annot_versioned(pdf);
      ok = ok && now.ok();
      if (ok) expected = now->version;
      checked.push_back(ms_per_call(1, [&] {
        auto r = quorvel::write_annot_checked(pdf, f, expected);
        ok = ok && r.ok() && r->written.has_value();
      }));
    };
    for (int i = 0; i < rounds; ++i) {
      if (i % 2) {
        time_plain();
        time_checked();
      } else {
        time_checked();
        time_plain();
      }
    }
    if (!ok) {
      std::fprintf(stderr, "a checked write did not go through unchanged\n");
      status = 1;
    }
    // The check's own work, apart from the write's: two looks at the file's
    // stamp (size, times, inode) and the hash of the text written; the
    // exchange that replaces the plain rename is inside the timed writes.
    const std::string text = quorvel::annot_file_to_text(f, true);
    const double own = ms_per_call(200, [&] {
      struct stat st{};
      ok = ok && ::stat(quorvel::sidecar_path(pdf).c_str(), &st) == 0;
      volatile std::uint64_t h = quorvel::sidecar_content_hash(text);
      (void)h;
      ok = ok && ::stat(quorvel::sidecar_path(pdf).c_str(), &st) == 0;
    });
    const auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    const double extra = median(checked) - median(plain);
    std::printf("save of 1,000 snippets, file unchanged: plain %.3f ms, checked %.3f ms (medians), "
                "difference %.3f ms, the check's own work %.3f ms   goal: check adds <= 2 ms (%s)\n",
                median(plain), median(checked), extra, own, std::max(extra, own) <= 2.0 ? "met" : "NOT met");
  }

  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
