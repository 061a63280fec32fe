/*
 * Exercises OllamaServer with shell or Python scripts written into a temporary directory in place
 * of the real executable. Each test builds options with an unused port and a short quit grace,
 * counts calls to `locate`, and routes relayed lines into a Lines collector instead of the
 * standard streams. Because the relay runs on its own thread, results are awaited with eventually,
 * which polls a predicate until a time limit. The tests cover probing for an external server, the
 * child's arguments and environment, line relaying and cutting, concurrent and repeated starts,
 * stop, quit escalation to KILL, and the relay_line helper.
 */
#include "layout/ollama_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "host/test_support.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// Relayed lines, collected from the relay's thread.
struct Lines {
  // write_line is called from relay threads while the test thread reads, so every access goes
  // through this mutex.
  std::mutex mutex;
  std::vector<std::pair<bool, std::string>> all;
  void add(bool is_stderr, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    all.emplace_back(is_stderr, line);
  }
  // Returns a copy taken under the lock, so callers iterate without racing the relay.
  std::vector<std::pair<bool, std::string>> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return all;
  }
  bool has(const std::string& line) {
    for (auto& [e, l] : snapshot())
      if (l == line) return true;
    return false;
  }
};

// Polls every 20 ms until the predicate holds or `limit` passes, then tries once more so a
// condition met right at the deadline still counts.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

class OllamaServerTest : public ::testing::Test {
 protected:
  TempDir dir;
  Lines lines;
  // Atomic because `locate` runs inside start, which a test may call from two threads.
  std::atomic<int> lookups{0};

  // A shell script standing in for the server's executable.
  fs::path script(const std::string& body) {
    // Every call writes the same path, so a later call replaces the script that an earlier
    // options() already points at.
    const fs::path p = dir.path() / "binaries" / "ollama";
    testing::write_text(p, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    return p;
  }

  OllamaServerOptions options(fs::path program) {
    OllamaServerOptions o;
    // A free port keeps a real server on the default port from turning a spawn into
    // "external-running".
    o.port = testing::unused_port();
    o.app_origin = "quorvel-app://localhost";
    // Short, so tests that escalate to KILL stay fast; QuitKillsAChildThatIgnoresTerm checks that
    // at least this long passed.
    o.quit_grace = 400ms;
    o.locate = [this, program]() -> Result<fs::path> {
      ++lookups;
      return program;
    };
    o.write_line = [this](bool e, const std::string& l) { lines.add(e, l); };
    return o;
  }
};

// The listener binds port 0 and getsockname reads the port it was given. It stays open until start
// has probed it, so the connection succeeds, no lookup happens and no child is recorded.
TEST_F(OllamaServerTest, AListenerOnThePortIsTakenAsARunningServer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);

  auto o = options(script("exit 0"));
  o.port = ntohs(addr.sin_port);
  OllamaServer server(o);
  auto r = server.start();
  ::close(fd);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "external-running");
  EXPECT_EQ(lookups, 0);
  EXPECT_FALSE(server.recorded_child());
}

// The variables are set before start so the child inherits them. The script prints its arguments
// as "serve|", the three fixed variables, the joined origins (the existing value, a comma, then
// the app's origin) and the inherited marker, then sleeps so the destructor has a live child to
// stop.
TEST_F(OllamaServerTest, SpawnsServeWithItsVariablesOnTopOfTheEnvironment) {
  const fs::path out = dir.path() / "seen";
  ::setenv("QUORVEL_TEST_INHERITED", "yes", 1);
  ::setenv("OLLAMA_ORIGINS", "http://example.test", 1);
  auto o = options(script("{ printf '%s|' \"$@\"; echo; echo \"$OLLAMA_NUM_PARALLEL $OLLAMA_KEEP_ALIVE $OLLAMA_HOST\";"
                          " echo \"$OLLAMA_ORIGINS\"; echo \"$QUORVEL_TEST_INHERITED\"; } > '" +
                          out.string() + "'; sleep 30"));
  OllamaServer server(o);
  auto r = server.start();
  ::unsetenv("QUORVEL_TEST_INHERITED");
  ::unsetenv("OLLAMA_ORIGINS");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(server.recorded_child());
  EXPECT_EQ(*r, "spawned-" + std::to_string(*server.recorded_child()));
  // Waits for the last line the script writes, so the file is complete before it is compared.
  ASSERT_TRUE(eventually([&] { return testing::read_text(out).find("yes\n") != std::string::npos; }));
  EXPECT_EQ(testing::read_text(out), "serve|\n4 5m 127.0.0.1:" + std::to_string(o.port) +
                                         "\nhttp://example.test,quorvel-app://localhost\nyes\n");
}

// Each output line traces one relay rule: surrounding spaces and the "\r" are trimmed while the
// inner tab is kept; byte 0xFF becomes U+FFFD; a 100000-byte line is cut to the first 65536 bytes
// and the rest dropped; the final text without a line feed is emitted when the stream ends; and
// exit status 3 is reported as code 3.
TEST_F(OllamaServerTest, RelaysTrimmedPrefixedLinesAndTheEnd) {
  OllamaServer server(options(script(
      "printf '  listening on 127.0.0.1  \\r\\n'; printf 'warn\\tthis \\n' >&2; printf 'bad \\377 byte\\n';"
      " head -c 100000 /dev/zero | tr '\\0' a; printf '\\nlast without feed'; exit 3")));
  ASSERT_TRUE(server.start());
  // The relay clears the recorded child once the script has exited, so this waits for the end.
  ASSERT_TRUE(eventually([&] { return !server.recorded_child(); }));
  ASSERT_TRUE(eventually([&] { return lines.has("[ollama-stdout] last without feed"); }));
  const auto all = lines.snapshot();
  std::vector<std::pair<bool, std::string>> want{
      {false, "[ollama-stdout] listening on 127.0.0.1"},
      {true, "[ollama-stderr] warn\tthis"},
      {false, "[ollama-stdout] bad \xEF\xBF\xBD byte"},
      {false, "[ollama-stdout] " + std::string(kRelayLineLimit, 'a')},
      {false, "[ollama-stdout] last without feed"},
      {true, "[ollama] terminated: code 3, signal none"},
  };
  // The streams are read side by side; each keeps its own order.
  for (bool err_stream : {false, true}) {
    std::vector<std::string> got, expected;
    for (auto& [e, l] : all)
      if (e == err_stream) got.push_back(l);
    for (auto& [e, l] : want)
      if (e == err_stream) expected.push_back(l);
    EXPECT_EQ(got, expected) << (err_stream ? "stderr" : "stdout");
  }
}

// The child never listens, so the second probe fails and the recorded child answers
// "already-spawned" without another lookup.
TEST_F(OllamaServerTest, AStartWhileTheChildIsNotListeningYetAnswersAlreadySpawned) {
  OllamaServer server(options(script("sleep 30")));
  auto first = server.start();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->rfind("spawned-", 0), 0u);
  auto second = server.start();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, "already-spawned");
  EXPECT_EQ(lookups, 1);
}

// Both threads race into start. Holding the lock from the check to the store leaves exactly one
// spawned child, shown by a single "x" in the launch file.
TEST_F(OllamaServerTest, TwoStartsAtOnceSpawnOneChild) {
  const fs::path launches = dir.path() / "launches";
  OllamaServer server(options(script("echo x >> '" + launches.string() + "'; sleep 30")));
  std::string answers[2];
  auto run = [&](int i) {
    auto r = server.start();
    answers[i] = r ? *r : "error " + r.error();
  };
  std::thread a(run, 0);
  std::thread b(run, 1);
  a.join();
  b.join();
  std::sort(std::begin(answers), std::end(answers));
  EXPECT_EQ(answers[0], "already-spawned");
  EXPECT_EQ(answers[1].rfind("spawned-", 0), 0u) << answers[1];
  ASSERT_TRUE(eventually([&] { return fs::exists(launches); }));
  // Gives a second child, had one been spawned, time to append its line.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(testing::read_text(launches), "x\n");
}

// After the exit the relay has cleared the record, so the next start spawns again and gets a new
// process id.
TEST_F(OllamaServerTest, ACrashedChildIsForgottenAndStartedAgain) {
  OllamaServer server(options(script("exit 7")));
  auto first = server.start();
  ASSERT_TRUE(first);
  ASSERT_TRUE(eventually([&] { return !server.recorded_child(); }));
  EXPECT_TRUE(eventually([&] { return lines.has("[ollama] terminated: code 7, signal none"); }));
  auto second = server.start();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->rfind("spawned-", 0), 0u);
  EXPECT_NE(*first, *second);
}

// The trap writes the marker and exits 0, so the end is reported as code 0 rather than as a
// signal.
TEST_F(OllamaServerTest, StopSendsTermAndForgetsTheChild) {
  const fs::path seen = dir.path() / "term";
  OllamaServer server(options(script("trap 'echo term > \"" + seen.string() + "\"; exit 0' TERM; echo up; "
                                     "while :; do sleep 0.05; done")));
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(eventually([&] { return lines.has("[ollama-stdout] up"); }));
  server.stop();
  EXPECT_FALSE(server.recorded_child());
  EXPECT_TRUE(eventually([&] { return testing::read_text(seen) == "term\n"; }));
  EXPECT_TRUE(eventually([&] { return lines.has("[ollama] terminated: code 0, signal none"); }));
  server.stop();  // nothing recorded: nothing sent
}

TEST_F(OllamaServerTest, AStartAfterAStopWaitsForTheStoppedChildToEnd) {
  const fs::path marks = dir.path() / "marks";
  // The options capture the script's path, and the script call below rewrites that file before
  // start runs it.
  OllamaServerOptions o = options(script(""));
  // Long enough that the 0.6 s TERM handler finishes before any KILL.
  o.quit_grace = 5000ms;
  // A server that takes a while to let go of its port when told to stop.
  script("exec python3 -c \"\nimport socket, signal, sys, time\ns = socket.socket()\n"
         "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\ns.bind(('127.0.0.1', " +
         std::to_string(o.port) + "))\ns.listen()\n"
         "def term(*a):\n    time.sleep(0.6)\n    sys.exit(0)\n"
         "signal.signal(signal.SIGTERM, term)\nopen('" + marks.string() + "', 'a').write('up\\n')\n"
         "while True:\n    time.sleep(1)\n\"");
  OllamaServer server(o);
  auto first = server.start();
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->rfind("spawned-", 0), 0u) << *first;
  ASSERT_TRUE(eventually([&] { return testing::read_text(marks) == "up\n"; }, 30000ms));
  // The child is now listening, so the probe sees it and no second child is spawned.
  EXPECT_EQ(*server.start(), "external-running");

  // After stop the child still holds the port for 0.6 s. The next start must wait for it to end;
  // otherwise its probe would answer "external-running".
  server.stop();
  auto again = server.start();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->rfind("spawned-", 0), 0u) << *again;
  EXPECT_NE(*again, *first);
  EXPECT_TRUE(eventually([&] { return testing::read_text(marks) == "up\nup\n"; }, 30000ms)) << testing::read_text(marks);
}

// TERM is ignored, so stop_at_quit waits the whole 400 ms grace and then sends KILL, reported as
// signal 9.
TEST_F(OllamaServerTest, QuitKillsAChildThatIgnoresTerm) {
  OllamaServer server(options(script("trap '' TERM; echo up; while :; do sleep 0.05; done")));
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(eventually([&] { return lines.has("[ollama-stdout] up"); }));
  const auto before = std::chrono::steady_clock::now();
  server.stop_at_quit();
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_GE(took, 400ms);
  EXPECT_TRUE(lines.has("[ollama] terminated: code none, signal 9"));
}

// `locate` succeeds with a path that does not exist, so the failure comes from the spawn with the
// system's text; a failing `locate` is instead prefixed "sidecar lookup failed: ".
TEST_F(OllamaServerTest, FailuresToFindOrStartTheExecutableAreReported) {
  auto o = options(dir.path() / "binaries" / "missing");
  OllamaServer missing(o);
  auto r = missing.start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ollama spawn failed: No such file or directory");

  o.locate = []() -> Result<fs::path> { return err("no folder"); };
  OllamaServer unplaced(o);
  r = unplaced.start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "sidecar lookup failed: no folder");
  EXPECT_FALSE(unplaced.recorded_child());
}

TEST(RelayLine, TrimsAndReplacesInvalidBytes) {
  EXPECT_EQ(relay_line("[p]", " \t a b \r"), "[p] a b");
  // An empty line still gets the separating space after the prefix.
  EXPECT_EQ(relay_line("[p]", ""), "[p] ");
  // A lone lead byte 0xC3 with nothing after it is invalid UTF-8 and becomes U+FFFD.
  EXPECT_EQ(relay_line("[p]", "\xC3"), "[p] \xEF\xBF\xBD");
}

}  // namespace
}  // namespace quorvel
