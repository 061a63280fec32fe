#include "host/router.h"
#include "layout/docling.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <chrono>
#include <thread>

#include "host/test_support.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::FakePlatform;
using testing::TempDir;

const char* const kAllCommands[] = {
    "read_pdf",           "list_documents",      "list_pdfs",          "write_file",
    "check_paths",        "reveal_in_finder",    "clipboard_doc_path", "read_annot",
    "write_annot",        "write_clip",          "read_clip",          "delete_clip",
    "copy_image_to_clipboard", "read_global_groups", "write_global_groups", "detect_page_layout",
    "run_docling_layout", "start_bundled_ollama", "stop_bundled_ollama", "get_provider_key",
    "set_provider_key",   "clear_provider_key",
};

// A local model server that cannot be found, on a port nobody listens on.
OllamaServerOptions unplaced_ollama() {
  OllamaServerOptions o;
  o.port = testing::unused_port();
  o.locate = []() -> Result<fs::path> { return err("no executable here"); };
  return o;
}

class RouterTest : public ::testing::Test {
 protected:
  TempDir dir;
  FakePlatform platform;
  std::optional<Router> router{std::in_place, platform, unplaced_ollama()};

  void SetUp() override {
    platform.home = dir.path() / "home";
    platform.data = dir.path() / "data";
  }

  // Dispatches and collects every reply; main-thread tasks are run first.
  std::vector<Answer> call_all(const std::string& name, const std::string& body, bool* handled = nullptr) {
    std::vector<Answer> answers;
    const bool h = router->dispatch_command(Call{name, body}, [&](Answer a) { answers.push_back(std::move(a)); });
    if (handled) *handled = h;
    // Commands on a pool answer through the main thread a little later.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      platform.drain_main();
      if (!h || !answers.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < until);
    return answers;
  }

  // A synchronous call with its one answer.
  Answer call(const std::string& name, const std::string& body) {
    auto answers = call_all(name, body);
    EXPECT_EQ(answers.size(), 1u) << name;
    return answers.empty() ? Answer{Answer::Kind::Error, "no answer", {}} : answers.front();
  }
};

std::string describe(const Answer& a) {
  switch (a.kind) {
    case Answer::Kind::Json: return "json " + a.text;
    case Answer::Kind::Bytes: return "bytes " + std::to_string(a.bytes.size());
    case Answer::Kind::Error: return "error " + a.text;
  }
  return "?";
}

TEST_F(RouterTest, HandlesExactlyTheTwentyTwoNames) {
  for (const char* name : kAllCommands) {
    std::vector<Answer> answers;
    const bool handled =
        router->dispatch_command(Call{name, "{}"}, [&](Answer a) { answers.push_back(std::move(a)); });
    // The asynchronous command answers once the pool is done and the main
    // thread has run its task.
    const std::string n = name;
    const bool async = n == "start_bundled_ollama" || n == "detect_page_layout" || n == "run_docling_layout" ||
                       n == "write_annot" || n == "write_clip" || n == "read_annot" || n == "read_clip" ||
                       n == "delete_clip" || n == "write_file" || n == "read_global_groups" ||
                       n == "write_global_groups" || n == "copy_image_to_clipboard";
    if (async) router.reset();
    platform.drain_main();
    if (async) router.emplace(platform, unplaced_ollama());
    EXPECT_TRUE(handled) << name;
    EXPECT_EQ(answers.size(), 1u) << name;
  }
  for (const char* name : {"READ_PDF", "Read_pdf", "list_pdf", "read_pdf ", "", "plugin:dialog|open", "open"}) {
    bool handled = true;
    auto answers = call_all(name, "{}", &handled);
    EXPECT_FALSE(handled) << name;
    EXPECT_TRUE(answers.empty()) << name;
  }
  EXPECT_EQ(command_not_found_text("READ_PDF"), "command READ_PDF not found");
}

struct RouteCase {
  std::string name;
  std::string body;
  std::string want;  // describe() of the answer
};

TEST_F(RouterTest, ConvertsArgumentsInTableOrderBeforeTheHandler) {
  const RouteCase cases[] = {
      {"read_pdf", "{}", "error invalid args `path` for command `read_pdf`: missing required key path"},
      {"read_pdf", "\x25PDF-1.7 raw",
       "error invalid args `path` for command `read_pdf`: expected a value for key path, but the call carried a "
       "bytes payload instead of a JSON object"},
      // The first bad argument ends the call: later ones are not examined.
      {"write_clip", R"({"pdfPath":5})",
       "error invalid args `pdfPath` for command `write_clip`: expected a string, found the number 5"},
      {"write_clip", R"({"pdfPath":"/d/p.pdf","clipId":"x1"})",
       "error invalid args `bytes` for command `write_clip`: missing required key bytes"},
      {"write_clip", R"({"pdfPath":"/d/p.pdf","clipId":"no space","bytes":[1]})", "error invalid clip_id"},
      {"check_paths", R"({"paths":"/"})",
       "error invalid args `paths` for command `check_paths`: expected an array of strings, found a string"},
      {"set_provider_key", R"({"provider":"anthropic"})",
       "error invalid args `key` for command `set_provider_key`: missing required key key"},
      {"get_provider_key", R"({})",
       "error invalid args `provider` for command `get_provider_key`: missing required key provider"},
      {"detect_page_layout", R"({"imageBase64":1})",
       "error invalid args `imageBase64` for command `detect_page_layout`: expected a string, found the number 1"},
      {"run_docling_layout", R"({"pdfPath":"/d/p.pdf","python":7})",
       "error invalid args `python` for command `run_docling_layout`: expected a string or null, found the number "
       "7"},
      // Handlers that come later answer once their arguments are converted.
      {"run_docling_layout", R"({"pdfPath":"/d/p.pdf"})", "error PDF not found: /d/p.pdf"},
      {"run_docling_layout", R"({"pdfPath":"/d/p.pdf","python":null})", "error PDF not found: /d/p.pdf"},
      {"run_docling_layout", R"({"pdfPath":"/d/p.pdf","python":""})", "error PDF not found: /d/p.pdf"},
      {"detect_page_layout", R"({"imageBase64":"iVBOR"})",
       "error base64 decode failed: not standard base64: the length is not a multiple of 4"},
      {"get_provider_key", R"({"provider":"openai"})", "json null"},
      {"set_provider_key", R"({"provider":"openai","key":""})", "json null"},
      {"clear_provider_key", R"({"provider":"openai"})", "json null"},
      // Stopping takes no arguments and is quiet when nothing was started.
      {"stop_bundled_ollama", "not even json", "json null"},
      {"write_global_groups", R"({})",
       "error invalid args `groups` for command `write_global_groups`: missing required key groups"},
      {"write_annot", R"({"pdfPath":"/d/p.pdf"})",
       "error invalid args `payload` for command `write_annot`: missing required key payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.body);
    EXPECT_EQ(describe(call(c.name, c.body)), c.want);
  }
}

TEST_F(RouterTest, ByteArgumentOutOfRangeWritesNothing) {
  const std::string path = dir.str("export.html");
  testing::write_text(path, "before");
  platform.chosen_save_paths.insert(path);
  const nlohmann::json path_json = path;
  for (const char* bytes : {"[60,256]", "[-1]", "[1.5]", "[\"a\"]"}) {
    SCOPED_TRACE(bytes);
    const Answer a = call("write_file", R"({"path":)" + path_json.dump() + R"(,"bytes":)" + bytes + "}");
    EXPECT_EQ(a.kind, Answer::Kind::Error);
    EXPECT_EQ(a.text.rfind("invalid args `bytes` for command `write_file`: ", 0), 0u) << a.text;
  }
  EXPECT_EQ(testing::read_text(path), "before");

  const Answer ok = call("write_file", R"({"path":)" + path_json.dump() + R"(,"bytes":[60,112,62]})");
  EXPECT_EQ(describe(ok), "json null");
  EXPECT_EQ(testing::read_text(path), "<p>");
}

TEST_F(RouterTest, EncodesResultsAsCompactJsonOrBytes) {
  testing::write_text(dir.path() / "docs/a.md", "# A\n");
  testing::write_text(dir.path() / "docs/b.pdf", std::string("%PDF\0\xff", 6));
  const nlohmann::json docs = dir.str("docs");
  const nlohmann::json pdf = dir.str("docs/b.pdf");

  const Answer bytes = call("read_pdf", R"({"path":)" + pdf.dump() + "}");
  ASSERT_EQ(bytes.kind, Answer::Kind::Bytes) << bytes.text;
  EXPECT_EQ(bytes.bytes, testing::bytes_of(std::string("%PDF\0\xff", 6)));

  EXPECT_EQ(describe(call("list_documents", R"({"dir":)" + docs.dump() + "}")),
            "json " + nlohmann::ordered_json::array({{{"path", dir.str("docs/a.md")}, {"kind", "markdown"}},
                                                     {{"path", dir.str("docs/b.pdf")}, {"kind", "pdf"}}})
                          .dump());
  EXPECT_EQ(describe(call("list_pdfs", R"({"dir":)" + docs.dump() + "}")),
            "json " + nlohmann::json::array({dir.str("docs/b.pdf")}).dump());
  EXPECT_EQ(describe(call("check_paths", R"({"paths":[)" + docs.dump() + R"(,"/no/such/path"]})")),
            "json [true,false]");
  EXPECT_EQ(describe(call("clipboard_doc_path", "")),
            "json " + nlohmann::json(dir.str("home/.quorvel/clipboard")).dump());

  const Answer clip = call("write_clip", R"({"pdfPath":)" + pdf.dump() + R"(,"clipId":"x1","bytes":[1,2,255]})");
  EXPECT_EQ(describe(clip), R"(json ".b.pdf.clips/x1.png")");
  const Answer back = call("read_clip", R"({"pdfPath":)" + pdf.dump() + R"(,"imagePath":".b.pdf.clips/x1.png"})");
  ASSERT_EQ(back.kind, Answer::Kind::Bytes) << back.text;
  EXPECT_EQ(back.bytes, (std::vector<std::uint8_t>{1, 2, 255}));
  EXPECT_EQ(describe(call("delete_clip", R"({"pdfPath":)" + pdf.dump() + R"(,"imagePath":".b.pdf.clips/x1.png"})")),
            "json null");
  EXPECT_FALSE(fs::exists(dir.path() / "docs/.b.pdf.clips/x1.png"));

  EXPECT_EQ(describe(call("read_pdf", R"({"path":"/no/such/file.pdf"})")), "error No such file or directory");
}

TEST_F(RouterTest, ExtraMembersAndArgumentlessBodiesChangeNothing) {
  const nlohmann::json pdf = dir.str("p.pdf");
  EXPECT_EQ(describe(call("read_annot", R"({"pdfPath":)" + pdf.dump() + R"(,"extra":[1,2]})")),
            describe(call("read_annot", R"({"pdfPath":)" + pdf.dump() + "}")));
  const std::string groups = describe(call("read_global_groups", "{}"));
  for (const char* body : {"", R"({"groups":5})", "\x89PNG raw bytes", "[1,2]"}) {
    EXPECT_EQ(describe(call("read_global_groups", body)), groups) << body;
  }
}

TEST_F(RouterTest, RecordArgumentsFollowTheRecordRules) {
  const nlohmann::json pdf = dir.str("p.pdf");
  const std::string sidecar = dir.str("p.pdf.annot.json");
  const std::string snippet = R"({"id":"s1","page":1,"text":"t","rects":[{"left":0.1,"top":0,"width":1,"height":0.5}]})";
  const Answer written =
      call("write_annot", R"({"pdfPath":)" + pdf.dump() + R"(,"payload":{"snippets":[)" + snippet + "]}}");
  ASSERT_EQ(describe(written), "json null");
  const std::string on_disk = testing::read_text(sidecar);

  const Answer read = call("read_annot", R"({"pdfPath":)" + pdf.dump() + "}");
  ASSERT_EQ(read.kind, Answer::Kind::Json) << read.text;
  EXPECT_NE(read.text.find(R"("rects":[{"height":0.5,"left":0.1,"top":0,"width":1}])"), std::string::npos)
      << read.text;
  EXPECT_EQ(read.text.find('\n'), std::string::npos);  // compact

  // A payload that breaks the rules never reaches the sidecar.
  const Answer refused =
      call("write_annot", R"({"pdfPath":)" + pdf.dump() + R"(,"payload":{"snippets":[{"id":"s2","page":-1}]}})");
  ASSERT_EQ(refused.kind, Answer::Kind::Error);
  EXPECT_EQ(refused.text.rfind("invalid args `payload` for command `write_annot`: snippets[0]", 0), 0u)
      << refused.text;
  EXPECT_EQ(testing::read_text(sidecar), on_disk);

  // The same member twice in the argument object is refused, not silently merged.
  const Answer duplicate = call("write_annot", R"({"pdfPath":)" + pdf.dump() + R"(,"payload":{},"payload":{}})");
  ASSERT_EQ(duplicate.kind, Answer::Kind::Error);
  EXPECT_EQ(duplicate.text.rfind("invalid args for command `write_annot`: duplicate member \"payload\"", 0), 0u)
      << duplicate.text;
  EXPECT_EQ(testing::read_text(sidecar), on_disk);
}

TEST_F(RouterTest, GlobalGroupsRoundTrip) {
  EXPECT_EQ(describe(call("write_global_groups", R"({"groups":[{"id":"g1","name":"Key","paletteSlot":3}]})")),
            "json null");
  EXPECT_EQ(describe(call("read_global_groups", "{}")), R"(json [{"id":"g1","name":"Key"}])");
  const Answer refused = call("write_global_groups", R"({"groups":[{"name":"no id"}]})");
  EXPECT_EQ(describe(refused),
            "error invalid args `groups` for command `write_global_groups`: [0]: missing member \"id\"");
  EXPECT_EQ(describe(call("read_global_groups", "{}")), R"(json [{"id":"g1","name":"Key"}])");
}

TEST_F(RouterTest, AnUnforeseenFailureStillGetsExactlyOneAnswer) {
  testing::write_text(dir.path() / "a.pdf", "x");
  platform.reveal_throws = true;
  const nlohmann::json path = dir.str("a.pdf");
  EXPECT_EQ(describe(call("reveal_in_finder", R"({"path":)" + path.dump() + "}")),
            "error command reveal_in_finder failed unexpectedly: file browser vanished");
}

TEST_F(RouterTest, StartOllamaRunsOnThePoolAndAnswersOnTheMainThread) {
  std::vector<std::pair<Answer, std::thread::id>> answers;
  for (int i = 0; i < 2; ++i) {
    const bool handled = router->dispatch_command(Call{"start_bundled_ollama", "ignored"}, [&](Answer a) {
      answers.emplace_back(std::move(a), std::this_thread::get_id());
    });
    EXPECT_TRUE(handled);
  }
  router.reset();  // finishes the pool's tasks
  EXPECT_TRUE(answers.empty());  // nothing answered from the pool itself
  EXPECT_EQ(platform.pending_main_tasks(), 2u);

  platform.drain_main();
  ASSERT_EQ(answers.size(), 2u);
  for (const auto& [answer, thread] : answers) {
    EXPECT_EQ(describe(answer), "error sidecar lookup failed: no executable here");
    EXPECT_EQ(thread, std::this_thread::get_id());
  }
}

// The layout commands run on a thread of their own: a quick command answers
// while the script runs, and the script's answer comes on the main thread.
TEST_F(RouterTest, LayoutCommandsRunOffTheMainThreadAndAnswerOnIt) {
  const fs::path script = dir.path() / "app" / "scripts" / "docling_detect.py";
  testing::write_text(script, "sleep 1; printf slow");
  testing::write_text(dir.path() / "paper.pdf", "%PDF");
  layout::set_docling_script_places({script});
  // The shell stands in for the interpreter, under an interpreter's name.
  const fs::path python = dir.path() / "tools" / "python3";
  fs::create_directories(python.parent_path());
  fs::copy_file("/bin/sh", python);
  std::vector<std::pair<Answer, std::thread::id>> slow;
  const nlohmann::json args = {{"pdfPath", dir.str("paper.pdf")}, {"python", python.string()}};
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(router->dispatch_command(Call{"run_docling_layout", args.dump()}, [&](Answer a) {
    slow.emplace_back(std::move(a), std::this_thread::get_id());
  }));
  EXPECT_EQ(describe(call("check_paths", R"({"paths":[]})")), "json []");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_TRUE(slow.empty());
  while (slow.empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    platform.drain_main();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  layout::set_docling_script_places({});
  ASSERT_EQ(slow.size(), 1u);
  EXPECT_EQ(describe(slow[0].first), "json \"slow\"");
  EXPECT_EQ(slow[0].second, std::this_thread::get_id());
}

// Every text argument that becomes a path is refused when it holds a NUL: the
// system would cut it short there, so it could name any folder.
TEST_F(RouterTest, PathArgumentsHoldingNulAreRefusedAndTouchNothing) {
  const fs::path home = dir.path() / "home";
  testing::write_text(home / ".bashrc", "the user's own");
  const nlohmann::json doc = home.string() + std::string("\0/x.pdf", 7);
  const nlohmann::json plain = (home / "x.pdf").string();
  const std::string clip = R"("imagePath":".x.pdf.clips/.bashrc")";
  const std::string nul_clip = R"("imagePath":".x.pdf.clips/a\u0000b.png")";
  const std::string refused = ": a path must not contain a NUL character";
  platform.chosen_save_paths.insert(home / ".bashrc");
  const RouteCase cases[] = {
      {"read_pdf", R"({"path":)" + doc.dump() + "}", "error invalid args `path` for command `read_pdf`" + refused},
      {"list_documents", R"({"dir":)" + doc.dump() + "}",
       "error invalid args `dir` for command `list_documents`" + refused},
      {"list_pdfs", R"({"dir":)" + doc.dump() + "}", "error invalid args `dir` for command `list_pdfs`" + refused},
      {"write_file", R"({"path":)" + nlohmann::json((home / ".bashrc").string() + std::string("\0x", 2)).dump() +
                         R"(,"bytes":[1]})",
       "error invalid args `path` for command `write_file`" + refused},
      {"check_paths", R"({"paths":["/",)" + doc.dump() + "]}",
       "error invalid args `paths` for command `check_paths`" + refused + " (index 1)"},
      {"reveal_in_finder", R"({"path":)" + doc.dump() + "}",
       "error invalid args `path` for command `reveal_in_finder`" + refused},
      {"read_annot", R"({"pdfPath":)" + doc.dump() + "}",
       "error invalid args `pdfPath` for command `read_annot`" + refused},
      {"write_annot", R"({"pdfPath":)" + doc.dump() + R"(,"payload":{}})",
       "error invalid args `pdfPath` for command `write_annot`" + refused},
      {"write_clip", R"({"pdfPath":)" + doc.dump() + R"(,"clipId":"c1","bytes":[1]})",
       "error invalid args `pdfPath` for command `write_clip`" + refused},
      {"read_clip", R"({"pdfPath":)" + doc.dump() + "," + clip + "}",
       "error invalid args `pdfPath` for command `read_clip`" + refused},
      {"delete_clip", R"({"pdfPath":)" + doc.dump() + "," + clip + "}",
       "error invalid args `pdfPath` for command `delete_clip`" + refused},
      {"copy_image_to_clipboard", R"({"pdfPath":)" + doc.dump() + "," + clip + "}",
       "error invalid args `pdfPath` for command `copy_image_to_clipboard`" + refused},
      {"delete_clip", R"({"pdfPath":)" + plain.dump() + "," + nul_clip + "}",
       "error invalid args `imagePath` for command `delete_clip`" + refused},
      {"run_docling_layout", R"({"pdfPath":)" + doc.dump() + "}",
       "error invalid args `pdfPath` for command `run_docling_layout`" + refused},
      {"run_docling_layout", R"({"pdfPath":"/d/p.pdf","python":"/usr/bin/python3\u0000x"})",
       "error invalid args `python` for command `run_docling_layout`" + refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.body);
    EXPECT_EQ(describe(call(c.name, c.body)), c.want);
  }
  EXPECT_EQ(testing::read_text(home / ".bashrc"), "the user's own");
  EXPECT_EQ(testing::names_in(home), std::vector<std::string>{".bashrc"});
  EXPECT_TRUE(platform.revealed.empty());
  EXPECT_TRUE(platform.clipboard_images.empty());
}

TEST_F(RouterTest, DeeplyNestedArgumentsAreRefusedAndWriteNothing) {
  const nlohmann::json pdf = dir.str("paper.pdf");
  std::string rect(25000, '[');
  rect.append(25000, ']');
  const std::string body = R"({"pdfPath":)" + pdf.dump() +
                           R"(,"payload":{"snippets":[{"id":"s","page":1,"text":"","rects":[)" + rect + "]}]}}";
  const Answer a = call("write_annot", body);
  EXPECT_EQ(describe(a).rfind("error invalid args for command `write_annot`: lists and objects nested deeper than "
                              "256 levels at line 1, column ",
                              0),
            0u)
      << describe(a);
  EXPECT_FALSE(fs::exists(dir.path() / "paper.pdf.annot.json"));

  std::string groups(30000, '[');
  groups.append(30000, ']');
  EXPECT_EQ(describe(call("write_global_groups", R"({"groups":)" + groups + "}")).rfind("error invalid args", 0), 0u);
  EXPECT_FALSE(fs::exists(dir.path() / "home" / ".lectern" / "groups.json"));
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

TEST_F(RouterTest, ProviderKeysRoundTripThroughTheStore) {
  EXPECT_EQ(describe(call("get_provider_key", R"({"provider":"anthropic"})")), "json null");
  EXPECT_EQ(describe(call("set_provider_key", R"({"provider":"anthropic","key":"sk-ant-é"})")), "json null");
  EXPECT_EQ(describe(call("get_provider_key", R"({"provider":"anthropic"})")), "json \"sk-ant-é\"");
  EXPECT_EQ(describe(call("clear_provider_key", R"({"provider":"anthropic"})")), "json null");
  EXPECT_EQ(describe(call("get_provider_key", R"({"provider":"anthropic"})")), "json null");
  testing::write_text(platform.data / "secrets.json", "[]");
  EXPECT_EQ(describe(call("set_provider_key", R"({"provider":"anthropic","key":"k"})")),
            "error secrets store malformed");
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// Oversized key-store requests are refused unparsed and leave the store alone;
// a key over its own limit is refused with its text.
TEST_F(RouterTest, KeyStoreRequestsAndKeysHaveSizeLimits) {
  ASSERT_EQ(describe(call("set_provider_key", R"({"provider":"openai","key":"kept"})")), "json null");
  const std::string before = testing::read_text(platform.data / "secrets.json");
  auto body_of = [](std::size_t key_bytes) {
    return R"({"provider":"openai","key":")" + std::string(key_bytes, 'k') + "\"}";
  };
  const std::size_t frame = body_of(0).size();
  const struct {
    const char* name;
    std::string body;
    std::string want;
  } cases[] = {
      {"set_provider_key", body_of(kKeyStoreBodyLimit - frame + 1),
       "error the request of set_provider_key is too large: it may have at most 64 KiB"},
      {"get_provider_key", std::string(kKeyStoreBodyLimit + 1, ' '),
       "error the request of get_provider_key is too large: it may have at most 64 KiB"},
      {"clear_provider_key", "not even JSON" + std::string(kKeyStoreBodyLimit, '!'),
       "error the request of clear_provider_key is too large: it may have at most 64 KiB"},
      {"set_provider_key", body_of(kKeyStoreBodyLimit - frame),
       "error the key is too long: a provider key may have at most 16384 bytes"},
      {"set_provider_key", body_of(16385), "error the key is too long: a provider key may have at most 16384 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(call(c.name, c.body)), c.want);
    EXPECT_EQ(testing::read_text(platform.data / "secrets.json"), before);
  }
  EXPECT_EQ(describe(call("set_provider_key", body_of(16384))), "json null");
  EXPECT_EQ(describe(call("get_provider_key", R"({"provider":"openai"})")), "json \"" + std::string(16384, 'k') + "\"");
}

// Every command has a body limit with room for its largest real use; a body
// over it is refused unparsed and changes nothing, one at the limit is read.
TEST_F(RouterTest, EveryCommandHasABodyLimitThatFitsItsLargestUse) {
  constexpr std::size_t KiB = 1024, MiB = 1024 * KiB;
  const struct {
    const char* name;
    std::size_t limit;
  } limits[] = {
      {"write_annot", 256 * MiB},       {"write_clip", 160 * MiB},        {"write_file", 160 * MiB},
      {"detect_page_layout", 64 * MiB}, {"check_paths", 16 * MiB},        {"write_global_groups", 16 * MiB},
      {"read_annot", 64 * KiB},         {"read_pdf", 64 * KiB},           {"delete_clip", 64 * KiB},
      {"set_provider_key", 64 * KiB},   {"plugin:dialog|open", 64 * KiB}, {"no_such_command", 64 * KiB},
  };
  for (const auto& l : limits) EXPECT_EQ(request_body_limit(l.name), l.limit) << l.name;
  for (const char* name : kAllCommands) EXPECT_GE(request_body_limit(name), 64 * KiB) << name;

  // A sidecar of 100,000 snippets of about 2 KB each fits.
  const std::string snippet = R"({"id":"s00000","page":1,"text":")" + std::string(1200, 'x') +
                              R"(","rects":[{"x":0.1,"y":0.2,"w":0.3,"h":0.04}],"comment":")" + std::string(300, 'c') +
                              R"(","contextBefore":")" + std::string(200, 'b') + R"(","contextAfter":")" +
                              std::string(200, 'a') + R"(","created":"2026-01-01T00:00:00.000Z"},)";
  EXPECT_LT(snippet.size() * 100000, request_body_limit("write_annot"));
  // A 40 MB clip image as the page sends it: byte values of up to three
  // digits and a comma each.
  EXPECT_LT(40u * 1000 * 1000 * 4, request_body_limit("write_clip"));

  const std::string pdf = dir.str("paper.pdf");
  testing::write_text(pdf, "%PDF-1.7");
  const std::string groups_before = describe(call("read_global_groups", "{}"));
  const struct {
    std::string name;
    std::string body;
  } over[] = {
      {"read_annot", R"({"pdfPath":")" + pdf + R"(","pad":")" + std::string(64 * KiB, ' ') + R"("})"},
      {"write_global_groups", R"({"groups":[],"pad":")" + std::string(16 * MiB, ' ') + R"("})"},
      {"check_paths", R"({"paths":[],"pad":")" + std::string(16 * MiB, ' ') + R"("})"},
  };
  for (const auto& c : over) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(call(c.name, c.body)), "error " + request_too_large_text(c.name, request_body_limit(c.name)));
  }
  EXPECT_EQ(describe(call("read_global_groups", "{}")), groups_before);
  EXPECT_EQ(request_too_large_text("write_annot", 256 * MiB),
            "the request of write_annot is too large: it may have at most 256 MiB");
}

// Bodies from 256 KiB on are parsed off the main thread, and the answer comes
// back on it.
TEST_F(RouterTest, LargeBodiesAreParsedOffTheMainThread) {
  const struct {
    const char* name;
    std::string body;
    std::string want;
  } cases[] = {
      {"check_paths", R"({"paths":[],"pad":")" + std::string(300 * 1024, ' ') + R"("})", "json []"},
      {"write_global_groups", R"({"groups":[{"id":"g1","name":"Big"}],"pad":")" + std::string(300 * 1024, ' ') + R"("})",
       "json null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Answer> answers;
    ASSERT_TRUE(router->dispatch_command(Call{c.name, c.body}, [&](Answer a) { answers.push_back(std::move(a)); }));
    EXPECT_TRUE(answers.empty()) << "answered on the calling thread";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (answers.empty() && std::chrono::steady_clock::now() < until) {
      platform.drain_main();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(describe(answers[0]), c.want);
  }
  EXPECT_EQ(describe(call("read_global_groups", "{}")), R"(json [{"id":"g1","name":"Big"}])");
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// A quit waits for the sidecar writes still queued or running on the store
// thread, up to its limit, and says how many it left when the limit passes.
TEST_F(RouterTest, QuitWaitsForTheStoreThreadWithinItsLimit) {
  const std::string pdf = dir.str("paper.pdf");
  testing::write_text(pdf, "%PDF-1.7");
  auto body_of = [&](int snippets, const std::string& last) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < snippets; ++i)
      list.push_back({{"id", "s" + std::to_string(i)}, {"page", 1}, {"text", std::string(300, 'x')}, {"rects", nlohmann::json::array()}});
    list.push_back({{"id", last}, {"page", 1}, {"text", "last"}, {"rects", nlohmann::json::array()}});
    return nlohmann::json{{"pdfPath", pdf}, {"payload", {{"snippets", list}}}}.dump();
  };
  int answered = 0;
  const struct {
    std::chrono::milliseconds limit;
    bool all_done;
  } cases[] = {{std::chrono::milliseconds(0), false}, {std::chrono::milliseconds(20000), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit.count());
    for (int w = 0; w < 4; ++w)
      router->dispatch_command(Call{"write_annot", body_of(20000, "w" + std::to_string(w))}, [&](Answer) { ++answered; });
    const std::size_t left = router->finish_store_work(c.limit);
    if (c.all_done) {
      EXPECT_EQ(left, 0u);
      const std::string text = testing::read_text(dir.path() / "paper.pdf.annot.json");
      EXPECT_NE(text.find("\"w3\""), std::string::npos) << "the last write is on disk";
    } else {
      EXPECT_GT(left, 0u);
      EXPECT_LE(left, 4u);
      EXPECT_EQ(router->finish_store_work(std::chrono::milliseconds(20000)), 0u);
    }
  }
  platform.drain_main();
  EXPECT_EQ(answered, 8);
}

}  // namespace
}  // namespace quorvel
