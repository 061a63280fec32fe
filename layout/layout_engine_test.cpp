/*
 * Checks the layout engine from its pure steps up: letterbox geometry, parsing and filtering of
 * the model's three outputs, same-class suppression, JSON, and image header checks. It then runs
 * whole detections against FakeHub serving models built by make_model. Each engine test gets its
 * own EngineFixture directory, so the model path under data/Quorvel/models starts empty unless the
 * test writes it first. The fixture always allows plain http; tests that build EngineOptions
 * themselves cover https and the refusal of http. Hub traffic is judged by the request paths
 * FakeHub records, and disk state by the names left in the models folder.
 */
#include "layout/layout_engine.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "assistant/secrets.h"
#include "host/image_test_fixtures.h"
#include "host/test_support.h"
#include "layout/layout_test_support.h"

namespace quorvel::layout {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::FakeHub;
using quorvel::testing::TempDir;

// ---- geometry, parsing, suppression, JSON ----

TEST(Letterbox, FitsThePageInto640) {
  // Each row gives a page size and the letterbox it should get: the longer side scaled to 640, the
  // other side scaled by the same factor, and padding that centres it. For 800×1035 the factor is
  // 640/1035, so 800 becomes about 494.7, which is expected as 495. The pad (640 − 495) / 2 = 72.5
  // is expected as 72.
  struct Case {
    std::uint32_t w, h;
    int nw, nh, px, py;
  } cases[] = {
      {1280, 720, 640, 360, 0, 140},
      {800, 1035, 495, 640, 72, 0},
      {640, 640, 640, 640, 0, 0},
      {100000, 10, 640, 1, 0, 319},  // a side rounding to nothing keeps one pixel
  };
  // The streamed size names the failing row, since one loop checks every row.
  for (const Case& c : cases) {
    const Letterbox b = letterbox_for(c.w, c.h);
    EXPECT_EQ(b.new_width, c.nw) << c.w << "x" << c.h;
    EXPECT_EQ(b.new_height, c.nh) << c.w << "x" << c.h;
    EXPECT_EQ(b.pad_x, c.px) << c.w << "x" << c.h;
    EXPECT_EQ(b.pad_y, c.py) << c.w << "x" << c.h;
  }
}

// Builds RawDetections in the batched shapes the model returns: labels [1, count], boxes [1, n, 4]
// and scores [1, n], with n taken from the scores. The label count is taken separately so a test
// can make it disagree with n.
RawDetections raw(std::vector<std::int64_t> labels, std::vector<float> boxes, std::vector<float> scores) {
  RawDetections r;
  const auto n = static_cast<std::int64_t>(scores.size());
  r.labels = {{1, static_cast<std::int64_t>(labels.size())}, labels};
  r.boxes = {{1, n, 4}, boxes};
  r.scores = {{1, n}, scores};
  return r;
}

// Ten candidates on a 1280×720 page, letterboxed with pad_y 140 and scale 0.5. Kept are the
// whole-page figure at exactly 0.25, the table, the formula, and the ninth candidate, whose label
// 2^32 + 6 counts as class 6. Dropped are labels 0 and 9, a score of 0.2499, a NaN and an infinite
// coordinate, and the last candidate, which has a NaN score.
TEST(ParseDetections, KeepsScoresFromAQuarterAndOnlyFiguresTablesFormulas) {
  const float nan = std::nanf("");
  const float inf = INFINITY;
  auto r = raw({6, 8, 2, 0, 9, 6, 6, 6, 4294967302LL, 6},
               {0, 140, 640, 500,  10, 150, 100, 200,  10, 150, 100, 200,  10, 150, 100, 200,  10, 150, 100, 200,
                10, 150, 100, 200,  nan, 150, 100, 200,  10, 150, inf, 200,  10, 150, 100, 200,
                -900, 0, -800, 100},
               {0.25f, 0.9f, 0.5f, 0.99f, 0.99f, 0.2499f, 0.9f, 0.9f, 0.3f, nan});
  // The arguments after the page size are pad_x, pad_y and the scale. Box {0, 140, 640, 500} maps
  // back to (0, 0)–(1280, 720), the whole page, and its widened edges still end at 0 and 1.
  auto out = parse_detections(r, 1280, 720, 0, 140, 0.5f);
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->size(), 4u);
  const DetectionBox& whole = (*out)[0];
  EXPECT_EQ(whole.kind, "figure");
  EXPECT_EQ(whole.class_label, "Picture");
  EXPECT_FLOAT_EQ(whole.confidence, 0.25f);
  EXPECT_FLOAT_EQ(whole.left, 0);
  EXPECT_FLOAT_EQ(whole.top, 0);
  EXPECT_FLOAT_EQ(whole.width, 1);
  EXPECT_FLOAT_EQ(whole.height, 1);
  // The surviving candidates keep their input order here.
  EXPECT_EQ((*out)[1].kind, "table");
  EXPECT_EQ((*out)[2].kind, "formula");
  EXPECT_EQ((*out)[3].class_id, 6u);  // compared as an unsigned 32-bit value
  // widened by 1.5 % of the page on each side: x1 = 20 - 19.2
  EXPECT_NEAR((*out)[1].left, (20 - 19.2f) / 1280, 1e-6);
}

// Shapes without the batch dimension are accepted too. Each of the four bad variants fails with
// the same message prefix: a last box dimension of 5, zero labels for one score, scores of rank 3,
// and a batch of 2.
TEST(ParseDetections, OddShapesAreErrors) {
  RawDetections ok = raw({6}, {0, 0, 10, 10}, {0.9f});
  EXPECT_TRUE(parse_detections(ok, 640, 640, 0, 0, 1));
  RawDetections flat = ok;
  flat.labels.shape = {1};
  flat.scores.shape = {1};
  flat.boxes.shape = {1, 4};
  EXPECT_TRUE(parse_detections(flat, 640, 640, 0, 0, 1));
  std::vector<RawDetections> bad(4, ok);
  bad[0].boxes.shape = {1, 1, 5};
  bad[1].labels = {{1, 0}, {}};
  bad[2].scores.shape = {1, 1, 1};
  bad[3].boxes.shape = {2, 1, 4};
  for (const RawDetections& r : bad) {
    auto out = parse_detections(r, 640, 640, 0, 0, 1);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().rfind("unexpected output shapes: ", 0), 0u) << out.error();
  }
}

// A box of the given class spanning the full height, at the given left and width. The fields
// follow the order kind, class_id, class_label, confidence, left, top, width, height, which is the
// order the JSON writes them in.
DetectionBox box(std::uint32_t cls, float conf, float left, float width) {
  return DetectionBox{"table", cls, "Table", conf, left, 0, width, 1};
}

// An overlap above 0.55 between boxes of one class drops the lower score, while exactly 0.55 or a
// different class keeps both. Of two equal scores, the one listed first survives.
TEST(Nms, SuppressesOnlyTheSameClassAboveTheThreshold) {
  // IoU of [0, 1] and [0.25, 1.25]: 0.75 / 1.25 = 0.6
  auto a = nms({box(8, 0.5f, 0.25f, 1), box(8, 0.9f, 0, 1)});
  ASSERT_EQ(a.size(), 1u);
  EXPECT_FLOAT_EQ(a[0].confidence, 0.9f);
  // IoU exactly 0.55 keeps both: a box inside one of area 1, with area 0.55
  EXPECT_EQ(nms({box(8, 0.9f, 0, 1), box(8, 0.5f, 0, 0.55f)}).size(), 2u);
  // 0.56 of the unit box is just above the threshold, so the weaker box goes.
  EXPECT_EQ(nms({box(8, 0.9f, 0, 1), box(8, 0.5f, 0, 0.56f)}).size(), 1u);
  EXPECT_EQ(nms({box(8, 0.9f, 0, 1), box(6, 0.8f, 0, 1)}).size(), 2u);
  auto tie = nms({box(8, 0.7f, 0.05f, 1), box(8, 0.7f, 0, 1)});
  ASSERT_EQ(tie.size(), 1u);
  EXPECT_FLOAT_EQ(tie[0].left, 0.05f);
}

// Floats are written in their shortest round-trip form, so 0.9f appears as 0.9 and 1.0f as 1; an
// empty list gives [].
TEST(DetectionJson, MembersInOrderAndShortestFloats) {
  DetectionBox b{"figure", 6, "Picture", 0.9f, 0.1f, 0.25f, 0.5f, 1.0f};
  EXPECT_EQ(detection_boxes_to_json({b}),
            R"([{"kind":"figure","class_id":6,"class_label":"Picture","confidence":0.9,"left":0.1,"top":0.25,)"
            R"("width":0.5,"height":1}])");
  EXPECT_EQ(detection_boxes_to_json({}), "[]");
}

TEST(PageImage, RefusesHugeImagesFromTheHeaderAndReportsDecoderErrors) {
  // A PNG signature and header claiming 20000 × 20000 pixels, nothing more.
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                   0, 0, 0x4E, 0x20, 0, 0, 0x4E, 0x20, 8, 2, 0, 0, 0};
  // Only 29 bytes exist, so the size refusal has to come from the header before any pixels are
  // decoded. Bytes that are no image at all give some non-empty decoder error.
  auto huge = prepare_page(png);
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().find("40 million"), std::string::npos) << huge.error();
  auto text = prepare_page(quorvel::testing::bytes_of("plain words, no picture"));
  ASSERT_FALSE(text);
  EXPECT_FALSE(text.error().empty());
}

// ---- the engine against a fake hub ----

const char* kOneFigure =
    R"({"kind":"constant","outputs":[{"dtype":"int64","shape":[1,1],"values":[6]},)"
    R"({"dtype":"float","shape":[1,1,4],"values":[0,140,640,500]},{"dtype":"float","shape":[1,1],"values":[0.9]}]})";

// Builds a model from spec inside dir and returns its bytes, which tests serve from FakeHub as the
// download.
std::string model_text(const TempDir& dir, const std::string& name, const std::string& spec) {
  const fs::path p = dir.path() / name;
  quorvel::testing::make_model(spec, p);
  return quorvel::testing::file_bytes(p);
}

// Each fixture owns a fresh temporary tree whose data folder is the engine's data dir. The engine
// is expected to keep its model at data/Quorvel/models/kModelFileName, which tests prefill to skip
// the download.
struct EngineFixture {
  TempDir dir;
  fs::path data = dir.path() / "data";
  fs::path models = data / "Quorvel" / "models";
  fs::path model = models / kModelFileName;

  // allow_http is forced on whatever limits the test passes, so the plain-http FakeHub origin is
  // accepted.
  LayoutEngine engine(const std::string& hub, DownloadLimits limits = {}) {
    EngineOptions o;
    o.data_dir = data;
    o.hub = hub;
    limits.allow_http = true;
    o.limits = limits;
    return LayoutEngine(o);
  }
};

// The default page is 1280×720 in one colour, base64-encoded because detect_page_layout takes that
// form.
std::string page_base64(int w = 1280, int h = 720) {
  return secrets::encode_base64(quorvel::testing::solid_png(w, h, 250, 200, 160));
}

// Two detections run through one engine: the first downloads and loads, and the second reuses what
// is in memory. The hub therefore sees one request, and the models folder ends with only the final
// file and no partial.
TEST(LayoutEngine, DownloadsOnceThenDetectsFromMemory) {
  EngineFixture f;
  const std::string model = model_text(f.dir, "m.onnx", kOneFigure);
  FakeHub hub([&](const std::string&) { return FakeHub::Reply{.body = model}; });
  LayoutEngine engine = f.engine(hub.origin());
  for (int i = 0; i < 2; ++i) {
    auto json = detect_page_layout(engine, page_base64());
    ASSERT_TRUE(json) << json.error();
    EXPECT_EQ(*json, R"([{"kind":"figure","class_id":6,"class_label":"Picture","confidence":0.9,"left":0,"top":0,)"
                     R"("width":1,"height":1}])");
  }
  EXPECT_EQ(hub.paths(), std::vector<std::string>{std::string(kModelHubPath)});
  EXPECT_EQ(quorvel::testing::names_in(f.models), std::vector<std::string>{kModelFileName});
}

// The echo model's scores are the means of the three channels it was fed, so
// they show the letterbox, the normalisation and the channel order.
TEST(LayoutEngine, FeedsTheLetterboxedNormalisedRgbPage) {
  EngineFixture f;
  // The model is written to the final path first, so the hub, which would answer 404, is never
  // asked.
  quorvel::testing::make_model(
      R"({"kind":"echo","labels":[6,8,2],"boxes":[[0,140,640,500],[0,140,320,500],[320,140,640,500]]})", f.model);
  FakeHub hub([](const std::string&) { return FakeHub::Reply{.status = "404 Not Found"}; });
  LayoutEngine engine = f.engine(hub.origin());
  // The page is saved with an alpha channel, while the expected means below use only its three
  // colour values.
  auto boxes = engine.detect(quorvel::testing::solid_png(1280, 720, 250, 200, 160, true));
  ASSERT_TRUE(boxes) << boxes.error();
  const float mean[3] = {0.485f, 0.456f, 0.406f};
  const float sd[3] = {0.229f, 0.224f, 0.225f};
  const int v[3] = {250, 200, 160};
  float expected[3];
  // After letterboxing, the 1280×720 page fills 360 of the 640 rows and the other 280 rows are
  // grey 114. Each channel's mean therefore mixes the normalised page and grey values in those
  // proportions. Channels are expected in R, G, B order, matched to the figure, table and formula
  // scores.
  for (int c = 0; c < 3; ++c) {
    const float page = (v[c] / 255.0f - mean[c]) / sd[c];
    const float grey = (114 / 255.0f - mean[c]) / sd[c];
    expected[c] = page * (360.0f / 640) + grey * (280.0f / 640);
  }
  ASSERT_EQ(boxes->size(), 3u);
  EXPECT_EQ((*boxes)[0].kind, "figure");
  EXPECT_NEAR((*boxes)[0].confidence, expected[0], 1e-3);
  EXPECT_EQ((*boxes)[1].kind, "table");
  EXPECT_NEAR((*boxes)[1].confidence, expected[1], 1e-3);
  EXPECT_EQ((*boxes)[2].kind, "formula");
  EXPECT_NEAR((*boxes)[2].confidence, expected[2], 1e-3);
  // The half-page table box touches the left edge, so only its right side can widen, by 0.015 of
  // the page width.
  EXPECT_NEAR((*boxes)[1].width, 0.5f + 0.015f, 1e-5);
  EXPECT_TRUE(hub.paths().empty());
}

// The model is already on disk, so the hub address is not needed. Each broken output set must be
// caught with its own message: a wrong output count, wrong element types for labels, boxes or
// scores, and label and score counts that disagree.
TEST(LayoutEngine, BrokenModelsAnswerTexts) {
  struct Case {
    const char* spec;
    const char* error_prefix;
  } cases[] = {
      {R"({"kind":"constant","outputs":[{"dtype":"int64","shape":[1,1],"values":[6]},{"dtype":"float","shape":[1,1,4],"values":[0,0,9,9]}]})",
       "expected 3 outputs, got 2"},
      {R"({"kind":"constant","outputs":[{"dtype":"float","shape":[1,1],"values":[6]},{"dtype":"float","shape":[1,1,4],"values":[0,0,9,9]},{"dtype":"float","shape":[1,1],"values":[0.9]}]})",
       "labels extract failed: "},
      {R"({"kind":"constant","outputs":[{"dtype":"int64","shape":[1,1],"values":[6]},{"dtype":"double","shape":[1,1,4],"values":[0,0,9,9]},{"dtype":"float","shape":[1,1],"values":[0.9]}]})",
       "boxes extract failed: "},
      {R"({"kind":"constant","outputs":[{"dtype":"int64","shape":[1,1],"values":[6]},{"dtype":"float","shape":[1,1,4],"values":[0,0,9,9]},{"dtype":"int64","shape":[1,1],"values":[1]}]})",
       "scores extract failed: "},
      {R"({"kind":"constant","outputs":[{"dtype":"int64","shape":[1,2],"values":[6,6]},{"dtype":"float","shape":[1,2,4],"values":[0,0,9,9,0,0,9,9]},{"dtype":"float","shape":[1,1],"values":[0.9]}]})",
       "unexpected output shapes: "},
  };
  for (const Case& c : cases) {
    EngineFixture f;
    quorvel::testing::make_model(c.spec, f.model);
    LayoutEngine engine = f.engine("http://127.0.0.1:9");
    auto out = engine.detect(quorvel::testing::solid_png(64, 64, 1, 2, 3));
    ASSERT_FALSE(out) << c.spec;
    EXPECT_EQ(out.error().rfind(c.error_prefix, 0), 0u) << out.error();
  }
}

// This model file at the final path fails to load, and it is deleted with no session kept.
TEST(LayoutEngine, AFinalFileThatDoesNotLoadIsRemoved) {
  EngineFixture f;
  quorvel::testing::make_model(R"({"kind":"garbage"})", f.model);
  LayoutEngine engine = f.engine("http://127.0.0.1:9");
  auto out = engine.detect(quorvel::testing::solid_png(8, 8, 1, 2, 3));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().rfind("session load failed: ", 0), 0u) << out.error();
  EXPECT_FALSE(fs::exists(f.model));
  EXPECT_FALSE(engine.has_session());
}

// Something shaped like a model (a top-level graph field) that the runtime
// still refuses, padded past the smallest model size.
std::string unloadable_model() {
  // The graph field's length is written as a protobuf varint: seven bits per byte, lowest first,
  // with the top bit marking that more bytes follow. For 1 MiB + 100 = 1048676 that gives 0xE4,
  // 0x80, 0x40.
  std::string body = "\x08\x07";  // ir_version 7
  const std::size_t len = (1 << 20) + 100;
  body += "\x3a";               // field 7 (graph), length-delimited
  for (std::size_t v = len; ; v >>= 7) {
    if (v < 0x80) { body += static_cast<char>(v); break; }
    body += static_cast<char>((v & 0x7F) | 0x80);
  }
  // Then that many 0xFF bytes follow as the graph's content, so the declared length matches and
  // the file passes the size floor.
  body += std::string(len, '\xff');
  return body;
}

// Each case serves one body and runs two detections with one engine, checking after each which
// names the models folder holds.
TEST(LayoutEngine, DownloadCheckRenameLoad) {
  TempDir models;
  const std::string good = model_text(models, "m.onnx", kOneFigure);
  const struct {
    const char* name;
    std::string served;
    std::string error_start;  // empty: detection succeeds
    std::vector<std::string> left;
  } cases[] = {
      // Refused by the runtime after the rename: the model stays, and the next
      // detection loads it again instead of fetching it again.
      {"unloadable", unloadable_model(), "session load failed: ", {kModelFileName}},
      {"html", "<html>" + std::string(2 << 20, ' ') + "</html>",
       "session load failed: the downloaded file is not an ONNX model", {}},
      {"good", good, "", {kModelFileName}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineFixture f;
    FakeHub hub([&](const std::string&) { return FakeHub::Reply{.body = c.served}; });
    LayoutEngine engine = f.engine(hub.origin());
    for (int round = 0; round < 2; ++round) {
      auto out = engine.detect(quorvel::testing::solid_png(8, 8, 1, 2, 3));
      if (c.error_start.empty()) {
        ASSERT_TRUE(out) << out.error();
      } else {
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().rfind(c.error_start, 0), 0u) << out.error();
      }
      EXPECT_EQ(quorvel::testing::names_in(f.models), c.left);
    }
    // An empty folder means the failed download was removed, so the second round fetches again.
    // Otherwise the file stayed, and one fetch serves both rounds.
    const std::size_t fetches = c.left.empty() ? 2u : 1u;
    EXPECT_EQ(hub.paths().size(), fetches);
  }
  {  // says why and where the model is
    // Here the unloadable model is on disk before the first detection. The error must name its
    // path, and the file must stay in place.
    EngineFixture f;
    quorvel::testing::write_text(f.model, unloadable_model());
    LayoutEngine engine = f.engine("http://127.0.0.1:9");
    auto out = engine.detect(quorvel::testing::solid_png(8, 8, 1, 2, 3));
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().find("(the model stays at " + f.model.string() + ")"), std::string::npos) << out.error();
    EXPECT_TRUE(fs::exists(f.model));
  }
}

// Partial downloads are named after a process id and a token. A forked child that has exited and
// been reaped gives a pid known to be dead, and the parent's pid is live. After one detection, the
// old shared partial name and the partials of the dead pid and of this process are gone. The live
// process's partial and an unrelated file stay.
TEST(LayoutEngine, EachDownloadHasItsOwnPartialFileAndStaleOnesGo) {
  EXPECT_EQ(partial_file_name(4242, "ab12"), std::string(kModelFileName) + ".4242.ab12.partial");
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  const pid_t live = ::getppid();
  EngineFixture f;
  fs::create_directories(f.models);
  const std::string old_shared = kPartialFileName;
  const std::string of_dead = partial_file_name(dead, "1");
  const std::string of_live = partial_file_name(live, "2");
  const std::string own = partial_file_name(::getpid(), "3");
  for (const auto& name : {old_shared, of_dead, of_live, own, std::string("notes.txt")})
    quorvel::testing::write_text(f.models / name, "x");
  TempDir models;
  const std::string good = model_text(models, "m.onnx", kOneFigure);
  FakeHub hub([&](const std::string&) { return FakeHub::Reply{.body = good}; });
  LayoutEngine engine = f.engine(hub.origin());
  auto out = engine.detect(quorvel::testing::solid_png(8, 8, 1, 2, 3));
  ASSERT_TRUE(out) << out.error();
  // names_in's result is compared with a sorted list.
  auto left = std::vector<std::string>{kModelFileName, of_live, "notes.txt"};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(quorvel::testing::names_in(f.models), left);
}

// Base64 is decoded before the model is fetched, so none of these malformed inputs reaches the
// hub.
TEST(LayoutEngine, BadBase64FailsBeforeAnythingElse) {
  EngineFixture f;
  FakeHub hub([](const std::string&) { return FakeHub::Reply{.status = "500 Oops"}; });
  LayoutEngine engine = f.engine(hub.origin());
  for (const char* text : {"iVBOR*==", "iVBORw0", "aGk"}) {
    auto out = detect_page_layout(engine, text);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().rfind("base64 decode failed: ", 0), 0u) << out.error();
  }
  EXPECT_TRUE(hub.paths().empty());
  // Text that decodes but is no image still fetches the model first.
  auto out = detect_page_layout(engine, "aGVsbG8=");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "model download failed: the hub answered HTTP 500");
  EXPECT_EQ(hub.paths().size(), 1u);
}

// Each header claims a size beyond the page limit. The refusal comes before any download, and the
// models folder is not even created.
TEST(LayoutEngine, AnOversizedPageIsRefusedBeforeTheModelIsFetched) {
  EngineFixture f;
  FakeHub hub([](const std::string&) { return FakeHub::Reply{.status = "500 Oops"}; });
  LayoutEngine engine = f.engine(hub.origin());
  for (const auto& bomb : {quorvel::testing::pgm_header(12000, 40000), quorvel::testing::rle_bmp(100'000'000, 1),
                           quorvel::testing::tiff_header(14000, 14000)}) {
    auto out = detect_page_layout(engine, secrets::encode_base64(bomb));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().rfind("the image is ", 0), 0u) << out.error();
  }
  EXPECT_TRUE(hub.paths().empty());
  EXPECT_FALSE(fs::exists(f.models));
}

// With no data dir set, the engine fails at once. The second half makes a hook throw while the
// engine's lock is held. The exception escapes detect, and the next call reports the lock as
// poisoned despite a valid page and model.
TEST(LayoutEngine, NoDataDirAndAPoisonedLock) {
  EngineOptions o;
  LayoutEngine none(o);
  auto out = none.detect({1, 2, 3});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "no platform data dir");

  EngineFixture f;
  quorvel::testing::make_model(kOneFigure, f.model);
  LayoutEngine engine = f.engine("http://127.0.0.1:9");
  // The unary plus turns the captureless lambda into a plain function pointer.
  engine.set_locked_hook_for_test(+[] { throw std::runtime_error("boom"); });
  EXPECT_THROW((void)engine.detect({1}), std::runtime_error);
  engine.set_locked_hook_for_test(nullptr);
  out = engine.detect(quorvel::testing::solid_png(8, 8, 1, 2, 3));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "poisoned lock: another task failed inside");
}

// 1048576 bytes is the boundary: a model must be larger than that, whether it is found on disk or
// served by the hub.
TEST(LayoutEngine, ModelFileSizesAroundOneMebibyte) {
  TempDir models;
  const std::string small = std::string(1048576, 'x');
  // The spec's size field pads the built model to 1048577 bytes, which is checked right after.
  const std::string exact = model_text(
      models, "exact.onnx",
      R"({"kind":"constant","size":1048577,"outputs":[{"dtype":"int64","shape":[1],"values":[6]},{"dtype":"float","shape":[1,4],"values":[0,0,9,9]},{"dtype":"float","shape":[1],"values":[0.9]}]})");
  ASSERT_EQ(exact.size(), 1048577u);
  {  // a file of exactly 1 MiB on disk is fetched again; the hub's 1 MiB is refused
    EngineFixture f;
    quorvel::testing::write_text(f.model, small);
    FakeHub hub([&](const std::string&) { return FakeHub::Reply{.body = small}; });
    LayoutEngine engine = f.engine(hub.origin());
    auto out = engine.detect({1});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().rfind("model download failed: the model's size of 1048576 bytes", 0), 0u) << out.error();
    EXPECT_EQ(hub.paths().size(), 1u);
    // A file under the model's name is still there after the refused download, and no partial
    // remains.
    EXPECT_EQ(quorvel::testing::names_in(f.models), std::vector<std::string>{kModelFileName});
  }
  {  // 1 MiB + 1 from the hub is taken
    EngineFixture f;
    FakeHub hub([&](const std::string&) { return FakeHub::Reply{.body = exact}; });
    LayoutEngine engine = f.engine(hub.origin());
    auto out = engine.detect(quorvel::testing::solid_png(8, 8, 1, 2, 3));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(fs::file_size(f.model), 1048577u);
  }
  {  // and on disk it is used without a download
    EngineFixture f;
    quorvel::testing::write_text(f.model, exact);
    LayoutEngine engine = f.engine("http://127.0.0.1:9");
    EXPECT_TRUE(engine.detect(quorvel::testing::solid_png(8, 8, 1, 2, 3)));
  }
}

// Each hub failure must leave the models folder empty: a bad status, an HTML page, a body cut in
// half, a stalled transfer, a zero Content-Length, or oversized headers. A low_speed_s of 1 keeps
// the stalled case short.
TEST(LayoutEngine, HubFailuresLeaveNoFileBehind) {
  TempDir models;
  const std::string model = model_text(models, "m.onnx", kOneFigure);
  struct Case {
    const char* name;
    FakeHub::Reply reply;
    const char* error_prefix;
  };
  std::vector<Case> cases = {
      {"404", {.status = "404 Not Found", .body = "no"}, "model download failed: the hub answered HTTP 404"},
      {"500", {.status = "500 Internal Server Error"}, "model download failed: the hub answered HTTP 500"},
      {"html", {.body = "<html>" + std::string(2 << 20, ' ') + "</html>"}, "session load failed: "},
      {"cut", {.body = model, .send = model.size() / 2}, "model download failed: "},
      {"silent", {.body = model, .silent = true}, "model download failed: "},
      {"no length", {.body = model, .content_length = 0}, "model download failed: the model's size of 0 bytes"},
      {"giant header", {.headers = {{"X-Padding", std::string(200 * 1024, 'a')}}, .body = model},
       "model download failed: the hub's response headers are too large"},
  };
  for (Case& c : cases) {
    EngineFixture f;
    // The route captures the case by reference and returns a copy of its reply for each request.
    FakeHub hub([&](const std::string&) { return c.reply; });
    DownloadLimits limits;
    limits.low_speed_s = 1;
    LayoutEngine engine = f.engine(hub.origin(), limits);
    auto out = engine.detect(quorvel::testing::solid_png(8, 8, 1, 2, 3));
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().rfind(c.error_prefix, 0), 0u) << c.name << ": " << out.error();
    EXPECT_TRUE(quorvel::testing::names_in(f.models).empty()) << c.name;
  }
}

// A hub that keeps the transfer alive but never finishes it is given up on
// at the overall deadline, with a text that says so.
TEST(LayoutEngine, ADownloadThatOutlastsItsDeadlineIsGivenUp) {
  TempDir models;
  const std::string model = model_text(models, "m.onnx", kOneFigure);
  EngineFixture f;
  FakeHub hub([&](const std::string&) { return FakeHub::Reply{.body = model, .silent = true}; });
  DownloadLimits limits;
  limits.low_speed_s = 600;  // slow enough is not what stops it
  limits.overall_s = 1;
  LayoutEngine engine = f.engine(hub.origin(), limits);
  // The five-second bound shows that the overall deadline, not the slow-speed limit, ended the
  // transfer.
  const auto start = std::chrono::steady_clock::now();
  auto out = engine.detect(quorvel::testing::solid_png(8, 8, 1, 2, 3));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().rfind("model download failed: it did not finish within 1 second", 0), 0u) << out.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(quorvel::testing::names_in(f.models).empty());
}

// First a 302 from the model path to /cdn/model, where both requests are recorded; then https with
// a self-signed certificate.
TEST(LayoutEngine, FollowsRedirectsAndSpeaksTls) {
  TempDir models;
  const std::string model = model_text(models, "m.onnx", kOneFigure);
  {
    EngineFixture f;
    FakeHub hub([&](const std::string& path) {
      if (path == kModelHubPath) return FakeHub::Reply{.status = "302 Found", .headers = {{"Location", "/cdn/model"}}};
      return FakeHub::Reply{.body = model};
    });
    LayoutEngine engine = f.engine(hub.origin());
    ASSERT_TRUE(engine.detect(quorvel::testing::solid_png(8, 8, 1, 2, 3)));
    EXPECT_EQ(hub.paths(), (std::vector<std::string>{std::string(kModelHubPath), "/cdn/model"}));
  }
  {
    EngineFixture f;
    const auto cert = quorvel::testing::make_test_certificate(f.dir.path());
    FakeHub hub([&](const std::string&) { return FakeHub::Reply{.body = model}; }, &cert);
    DownloadLimits limits;
    // ca_file points at the test certificate, so the TLS check accepts this hub.
    limits.ca_file = cert.cert.string();
    // The options are built without the fixture's engine helper, so allow_http stays off.
    EngineOptions o;
    o.data_dir = f.data;
    o.hub = hub.origin();
    o.limits = limits;  // https only
    LayoutEngine engine(o);
    auto out = engine.detect(quorvel::testing::solid_png(8, 8, 1, 2, 3));
    ASSERT_TRUE(out) << out.error();
    // Without the test authority the self-signed hub is refused.
    EngineFixture g;
    o.data_dir = g.data;
    o.limits.ca_file.clear();
    LayoutEngine untrusted(o);
    auto refused = untrusted.detect({1});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("model download failed: ", 0), 0u) << refused.error();
  }
}

// Without allow_http set, the http hub is refused with a download error.
TEST(LayoutEngine, PlainHttpIsRefusedOutsideTests) {
  EngineFixture f;
  EngineOptions o;
  o.data_dir = f.data;
  o.hub = "http://127.0.0.1:9";
  LayoutEngine engine(o);
  auto out = engine.detect({1});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().rfind("model download failed: ", 0), 0u) << out.error();
}

TEST(ModelHub, TheTestHubCountsOnlyUnderAutomationAndOnLoopback) {
  const std::string def(kDefaultModelHub);
  struct Case {
    const char* webdriver;
    const char* hub;
    std::string want;
  } cases[] = {
      {"1", "http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"1", "https://127.0.0.1:65535", "https://127.0.0.1:65535"},
      {nullptr, "http://127.0.0.1:8080", def},
      {"0", "http://127.0.0.1:8080", def},
      {"1", "http://localhost:8080", def},
      {"1", "http://127.0.0.1:8080/x", def},
      {"1", "http://127.0.0.1:0", def},
      {"1", "http://127.0.0.1:65536", def},
      {"1", "ftp://127.0.0.1:21", def},
      {"1", nullptr, def},
  };
  for (const Case& c : cases) EXPECT_EQ(model_hub_from(c.webdriver, c.hub), c.want) << (c.hub ? c.hub : "null");
  EXPECT_EQ(def.rfind("https://", 0), 0u);
}

}  // namespace
}  // namespace quorvel::layout
