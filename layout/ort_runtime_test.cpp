/*
 * Checks the ONNX Runtime wrapper end to end: the shared library is found and its status helpers
 * work, a model built by the test support runs with inputs by position and gives back typed
 * outputs, and failed loads come back as texts with a fixed prefix.
 */
#include "layout/ort_runtime.h"

#include <gtest/gtest.h>

#include <thread>

#include "host/test_support.h"
#include "layout/layout_test_support.h"

namespace quorvel::ort {
namespace {

using quorvel::testing::TempDir;

TEST(OrtRuntime, LoadsBesideTheExecutableAndPassesTheStatusCheck) {
  auto rt = runtime();
  ASSERT_TRUE(rt) << rt.error();
  EXPECT_EQ((*rt)->version, "1.30.0");
  EXPECT_NE((*rt)->library.find(kLibraryName), std::string::npos);
  // take_error hands back a status's message; a null status gives the empty text.
  EXPECT_EQ(take_error(**rt, (*rt)->api->CreateStatus(kFail, "made here")), "made here");
  EXPECT_EQ(take_error(**rt, nullptr), "");
}

// The first proof: a model from the onnx package runs with full optimisation
// and four threads, inputs by position, and gives back three typed outputs.
TEST(OrtRuntime, RunsAModelByPositionWithThreeTypedOutputs) {
  TempDir dir;
  const auto model = dir.path() / "echo.onnx";
  quorvel::testing::make_model(R"({"kind":"echo","labels":[6,8,2],"boxes":[[1,2,3,4],[5,6,7,8],[9,10,11,12]]})",
                               model);
  auto session = InferenceSession::load(model, SessionSettings{kOptimizeAll, 4});
  ASSERT_TRUE(session) << session.error();
  ASSERT_EQ((*session)->input_count(), 2u);
  ASSERT_EQ((*session)->output_count(), 3u);

  // 3 × 640 × 640 = 1,228,800 floats, channel c filled with 0.5 × (c + 1), that is 0.5, 1.0 and
  // 1.5, so the expected scores below match the first and last channel's fill.
  std::vector<float> image(3 * 640 * 640);
  for (std::size_t c = 0; c < 3; ++c) std::fill_n(image.begin() + c * 640 * 640, 640 * 640, 0.5f * (c + 1));
  std::int64_t size[2] = {640, 640};
  auto t1 = (*session)->make_tensor({kElementFloat, image.data(), image.size() * sizeof(float), {1, 3, 640, 640}});
  // sizeof(size) is 16 bytes: the two int64 values of shape {1, 2}.
  auto t2 = (*session)->make_tensor({kElementInt64, size, sizeof(size), {1, 2}});
  ASSERT_TRUE(t1) << t1.error();
  ASSERT_TRUE(t2) << t2.error();
  // Inputs go in the order the model declares them; t1 and t2 stay in scope for the whole run.
  auto outputs = (*session)->run({t1->get(), t2->get()});
  ASSERT_TRUE(outputs) << outputs.error();
  ASSERT_EQ(outputs->size(), 3u);

  const Runtime& r = (*session)->runtime();
  auto labels = extract_int64(r, (*outputs)[0].get());
  auto boxes = extract_float(r, (*outputs)[1].get());
  auto scores = extract_float(r, (*outputs)[2].get());
  ASSERT_TRUE(labels && boxes && scores);
  EXPECT_EQ(labels->values, (std::vector<std::int64_t>{6, 8, 2}));
  EXPECT_EQ(boxes->shape, (std::vector<std::int64_t>{1, 3, 4}));
  // The twelve box values lie flat in row order, so index 11 is the last value of the third box.
  EXPECT_EQ(boxes->values[11], 12.0f);
  EXPECT_EQ(scores->shape, (std::vector<std::int64_t>{1, 3}));
  EXPECT_FLOAT_EQ(scores->values[0], 0.5f);
  EXPECT_FLOAT_EQ(scores->values[2], 1.5f);

  // A wrong element type is refused with a text, not read as garbage.
  auto wrong = extract_float(r, (*outputs)[0].get());
  // Output 0 holds the int64 labels.
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("is not float"), std::string::npos);
}

TEST(OrtRuntime, SessionLoadFailuresAreTexts) {
  TempDir dir;
  const auto garbage = dir.path() / "garbage.onnx";
  quorvel::testing::make_model(R"({"kind":"garbage"})", garbage);
  for (const auto& path : {garbage, dir.path() / "missing.onnx"}) {
    auto session = InferenceSession::load(path);
    ASSERT_FALSE(session);
    // rfind from position 0 can only match at the start, so this checks that the text begins with
    // the prefix, for the unreadable file and the absent one alike.
    EXPECT_EQ(session.error().rfind("session load failed: ", 0), 0u) << session.error();
  }
}

}  // namespace
}  // namespace quorvel::ort
