/*
 * Tests of the Docling bridge, each built on a Folder: a temporary tree with app/bin as the
 * executable's folder, a small PDF and a copy of /bin/sh named python3 that passes the interpreter
 * check. Each test writes a shell body as docling_detect.py, points script_places at the Folder,
 * calls run_docling_layout and checks the text or error that comes back. Together they cover where
 * the script is looked for, which scripts, interpreters and PDFs are refused, how exit status and
 * both outputs become the result, the output and time limits, how the PDF path is passed, and that
 * processes the script starts end with it.
 */
#include "layout/docling.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

#include "host/child_process.h"

#include "host/test_support.h"

namespace quorvel::layout {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::TempDir;
using quorvel::testing::write_text;

// The stand-in scripts are shell scripts run by a copy of /bin/sh named as an
// interpreter, in the interpreter's place.
struct Folder {
  // Declared first because members are set up in declaration order, and the paths below are built
  // from dir.path().
  TempDir dir;
  fs::path work = dir.path() / "app" / "bin";
  fs::path pdf = dir.path() / "paper.pdf";
  fs::path sh = dir.path() / "tools" / "python3";
  Folder() {
    fs::create_directories(work);
    fs::create_directories(sh.parent_path());
    // Named python3 so the interpreter check accepts it; it then runs each shell body as though it
    // were the Python script.
    fs::copy_file("/bin/sh", sh);
    write_text(pdf, "%PDF-1.4");
  }
  fs::path script(const std::string& body, const fs::path& where) {
    const fs::path p = where / "docling_detect.py";
    write_text(p, body);
    // Owner read and write only, which is the mode the refusal rules accept; no execute bit is
    // needed because the interpreter reads the file.
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
    return p;
  }
  Result<std::string> run_missing_pdf() {
    DoclingOptions o;
    o.script_places = places();
    // none.pdf is never created, so the run fails on the PDF itself.
    return run_docling_layout((dir.path() / "none.pdf").string(), std::nullopt, o);
  }
  // The same two places, in the same order, that docling_script_places gives relative to the
  // executable, but rooted at work.
  std::vector<fs::path> places() const { return {work / kDoclingScript, work / "../share/quorvel" / kDoclingScript}; }
  Result<std::string> run(DoclingOptions o = {}) { return run(sh.string(), o); }
  Result<std::string> run(const std::string& python, DoclingOptions o = {}) {
    o.script_places = places();
    return run_docling_layout(pdf.string(), python, o);
  }
};

TEST(Docling, LooksWhereTheAppIsInstalledInOrderAndNamesThePlacesWhenMissing) {
  Folder f;
  auto missing = f.run();
  ASSERT_FALSE(missing);
  const std::string w = f.work.string();
  EXPECT_EQ(missing.error(), "Docling script not found near " + w + ". Looked in [\"" + w +
                                 "/scripts/docling_detect.py\", \"" + w +
                                 "/../share/quorvel/scripts/docling_detect.py\"]");

  // $0 is the path sh was given for the script, so the output shows which file ran and under which
  // path.
  f.script("printf '%s' \"$0\"", f.work / "../share/quorvel/scripts");
  auto second = f.run();
  ASSERT_TRUE(second) << second.error();
  // The interpreter gets the path the host resolved, never a relative one.
  EXPECT_EQ(*second, fs::canonical(f.work / "../share/quorvel/scripts/docling_detect.py").string());

  // With a script in both places, the one beside the executable wins.
  f.script("printf first", f.work / "scripts");
  EXPECT_EQ(*f.run(), "first");
}

TEST(Docling, TheDefaultPlacesAreBesideTheExecutableNotTheWorkingFolder) {
  const auto places = docling_script_places();
  ASSERT_EQ(places.size(), 2u);
  // /proc/self/exe is this test binary, so the default places follow the binary and not the
  // current folder.
  const fs::path exe_dir = fs::read_symlink("/proc/self/exe").parent_path();
  EXPECT_EQ(places[0], exe_dir / "scripts/docling_detect.py");
  EXPECT_EQ(places[1], exe_dir.parent_path() / "share/quorvel/scripts/docling_detect.py");

  // A script in the working folder is not what runs.
  Folder f;
  const fs::path marker = f.dir.path() / "ran";
  f.script("touch '" + marker.string() + "'", f.dir.path() / "scripts");
  const fs::path before = fs::current_path();
  // Runs from the Folder's root with no options, so the default places are searched; the script in
  // <root>/scripts must not be picked up.
  fs::current_path(f.dir.path());
  auto out = run_docling_layout(f.pdf.string(), f.sh.string());
  fs::current_path(before);
  EXPECT_FALSE(fs::exists(marker));
  (void)out;
}

TEST(Docling, ScriptsOthersCouldHaveChangedAreRefused) {
  // Cases that give a file or folder to another owner can only be set up by root, and they are
  // skipped otherwise.
  const bool root = ::getuid() == 0;
  struct Case {
    const char* what;
    std::function<void(Folder&, const fs::path& script)> make;
    const char* want;  // empty: it runs
  } cases[] = {
      {"the user's own", [](Folder&, const fs::path&) {}, ""},
      {"group-writable", [](Folder&, const fs::path& s) { fs::permissions(s, fs::perms::group_write, fs::perm_options::add); },
       "is writable by other users"},
      {"world-writable", [](Folder&, const fs::path& s) { fs::permissions(s, fs::perms::others_write, fs::perm_options::add); },
       "is writable by other users"},
      {"in a folder others can write",
       [](Folder&, const fs::path& s) { fs::permissions(s.parent_path(), fs::perms::all); }, "which other users can change"},
      {"in a sticky folder others can write",
       [](Folder&, const fs::path& s) { fs::permissions(s.parent_path(), fs::perms::all | fs::perms::sticky_bit); }, ""},
      {"another user's (needs root to make)",
       [](Folder&, const fs::path& s) {
         // Gives the script to uid 65534; only root can do this, and root's own uid is 0, so the
         // file then belongs to someone else.
         if (::chown(s.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
       },
       "belongs to another user"},
      {"in another user's folder",
       [](Folder&, const fs::path& s) {
         if (::chown(s.parent_path().c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
       },
       "which other users can change"},
  };
  for (const Case& c : cases) {
    if (!root && std::string(c.what).find("another user") != std::string::npos) continue;
    Folder f;
    const fs::path script = f.script("printf ran", f.work / "scripts");
    // make changes the freshly written owner-only script or its folder; perms::all makes the
    // folder mode 0777, which is refused unless the sticky bit is added too.
    c.make(f, script);
    auto out = f.run();
    // An empty want marks a case that must run and print ran; any other want must appear in the
    // error text.
    if (*c.want == 0) {
      ASSERT_TRUE(out) << c.what << ": " << out.error();
      EXPECT_EQ(*out, "ran");
    } else {
      ASSERT_FALSE(out) << c.what;
      EXPECT_NE(out.error().find(c.want), std::string::npos) << c.what << ": " << out.error();
    }
  }
}

// Signal 0 sends nothing; kill only reports whether the process can still be signalled.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(Docling, TheInterpretersExitEndsTheRunEvenWhenItsChildHoldsTheOutput) {
  Folder f;
  const fs::path pids = f.dir.path() / "pids";
  // The script leaves a child behind that keeps standard output open.
  f.script("sleep 30 & echo $! > '" + pids.string() + "'; printf done", f.work / "scripts");
  // The background sleep inherits standard output and holds it open for 30 seconds, so finishing
  // in under 5 seconds shows the run ends when the interpreter exits, not when the output closes.
  const auto start = std::chrono::steady_clock::now();
  auto out = f.run();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "done");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  pid_t sleeper = 0;
  std::ifstream(pids) >> sleeper;
  ASSERT_GT(sleeper, 0);
  // Waits up to 100 rounds of 20 ms, about 2 seconds, for the sleeper to go once its group is
  // ended.
  for (int i = 0; i < 100 && alive(sleeper); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(alive(sleeper)) << "what the script started ends with it";
  EXPECT_TRUE(children_not_reaped().empty());
}

TEST(Docling, ExitStatusAndOutputs) {
  struct Case {
    const char* body;
    bool ok;
    std::string want;
  } cases[] = {
      {"printf '{\"pages\":[]}'", true, R"({"pages":[]})"},
      {"printf 'ok \\377 end'", true, "ok \xEF\xBF\xBD end"},
      {"printf '  Traceback: boom\\n\\n' >&2; exit 1", false, "Traceback: boom"},
      {"printf '{\"error\":\"docling is not installed\"}' >&2; exit 1", false, R"({"error":"docling is not installed"})"},
      {"exit 3", false, ""},
      {"kill -9 $$", false, ""},
      // both outputs are read together: a megabyte on standard error first does not block
      {"head -c 1048576 /dev/zero | tr '\\0' e >&2; printf done", true, "done"},
  };
  // \377 reaches printf as the single byte 0xFF, which is not UTF-8 and comes back as U+FFFD (EF
  // BF BD). The stderr cases show leading spaces and trailing newlines trimmed. exit 3 and a KILL
  // that leave standard error empty give an empty error.
  for (const Case& c : cases) {
    Folder f;
    f.script(c.body, f.work / "scripts");
    auto out = f.run();
    ASSERT_EQ(out.ok(), c.ok) << c.body;
    EXPECT_EQ(out ? *out : out.error(), c.want) << c.body;
  }
}

TEST(Docling, FloodsAreCutOff) {
  // 3,000,000 bytes is well past the 1 MiB (1,048,576-byte) limit set below, first on standard
  // output and then on standard error; the error names the limit and which output went over.
  for (const char* body : {"head -c 3000000 /dev/zero", "head -c 3000000 /dev/zero >&2"}) {
    Folder f;
    f.script(body, f.work / "scripts");
    DoclingOptions o;
    o.max_output = 1 << 20;
    auto out = f.run(o);
    ASSERT_FALSE(out) << body;
    EXPECT_EQ(out.error().rfind("Docling wrote more than 1 MiB on its standard ", 0), 0u) << out.error();
  }
}

TEST(Docling, ASleeperIsStoppedAtTheDeadlineEvenWhenItIgnoresTerm) {
  // The second body ignores TERM, and the background sleep inherits that ignored signal, so only
  // the KILL sent kill_grace after the deadline ends it: about 600 ms in all.
  for (const char* body : {"sleep 30", "trap '' TERM; sleep 30 & wait; sleep 30"}) {
    Folder f;
    f.script(body, f.work / "scripts");
    DoclingOptions o;
    o.deadline = std::chrono::milliseconds(300);
    o.kill_grace = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    auto out = f.run(o);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().rfind("Docling timed out after ", 0), 0u) << out.error();
    EXPECT_LT(took, std::chrono::seconds(5)) << body;
  }
}

TEST(Docling, OddPathsReachTheScriptAsOneArgument) {
  // Spaces, a leading dash, quotes and shell substitutions. The script prints its argument count
  // and its first argument, which must be 1 and the unchanged path, and no file named pwned may
  // appear in work.
  for (const std::string name : {"my paper.pdf", "-rf.pdf", "it's \"quoted\".pdf", "$(touch pwned).pdf", "`id`;x.pdf"}) {
    Folder f;
    f.pdf = f.dir.path() / name;
    write_text(f.pdf, "%PDF");
    f.script("printf '%s|%s' \"$#\" \"$1\"", f.work / "scripts");
    auto out = f.run();
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, "1|" + f.pdf.string());
    EXPECT_FALSE(fs::exists(f.work / "pwned"));
  }
}

TEST(Docling, RefusalsBeforeRunning) {
  Folder f;
  // Checked while no script is in place yet, so a missing PDF is reported before the script is
  // looked for.
  auto missing = f.run_missing_pdf();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "PDF not found: " + (f.dir.path() / "none.pdf").string());

  const fs::path script = f.script("printf ran", f.work / "scripts");
  // An absolute path with an interpreter's name passes the interpreter check and fails only when
  // it is spawned, with the system's error text.
  auto nobody = f.run("/no/such/python");
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error(), "failed to spawn /no/such/python: No such file or directory");

  fs::permissions(script, fs::perms::others_write, fs::perm_options::add);
  auto writable = f.run();
  ASSERT_FALSE(writable);
  EXPECT_NE(writable.error().find("writable by other users"), std::string::npos) << writable.error();
}

TEST(Docling, AnEmptyOrAbsentInterpreterIsPython3) {
  Folder f;
  f.script("import sys\nprint(len(sys.argv) - 1, end='')\n", f.work / "scripts");
  // An absent setting and an empty one both fall back to python3, here a real interpreter, so this
  // body is Python and python3 must be installed.
  for (const std::optional<std::string>& python : {std::optional<std::string>(), std::optional<std::string>("")}) {
    DoclingOptions o;
    o.script_places = f.places();
    auto out = run_docling_layout(f.pdf.string(), python, o);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, "1");  // the PDF is its one argument
  }
}

// The setting names the interpreter, and only an interpreter: a program that
// copies, moves or removes files, a script in the working folder or a link
// dressed as python are refused before anything runs.
TEST(Docling, OnlyAPythonInterpreterIsRun) {
  Folder f;
  const fs::path marker = f.dir.path() / "ran";
  f.script("touch '" + marker.string() + "'; printf ran", f.work / "scripts");
  fs::copy_file("/bin/sh", f.dir.path() / "evil.sh");
  // A link named python whose target is /bin/sh is refused, because the file it finally leads to
  // lacks an interpreter's name; the plain copy named python3.11 is accepted.
  fs::create_symlink("/bin/sh", f.dir.path() / "tools" / "python");
  fs::copy_file("/bin/sh", f.dir.path() / "tools" / "python3.11");
  const std::string refused = "The Docling interpreter must be a Python interpreter";
  struct Case {
    std::string setting;
    const char* want;  // start of the error text; empty: it runs
  };
  const std::vector<Case> cases = {
      {f.sh.string(), ""},
      {(f.dir.path() / "tools" / "python3.11").string(), ""},
      {"/bin/cp", refused.c_str()},
      {"/bin/rm", refused.c_str()},
      {"mv", refused.c_str()},
      {"./evil.sh", refused.c_str()},
      {"evil.sh", refused.c_str()},
      {"tools/python3", refused.c_str()},
      {"./tools/python3", refused.c_str()},
      {(f.dir.path() / "tools" / "python").string(), refused.c_str()},  // a link to sh
      {(f.dir.path() / "tools" / "python3-evil").string(), refused.c_str()},
      {"python3.", refused.c_str()},
      {"/no/such/python", "failed to spawn /no/such/python: No such file or directory"},
  };
  const fs::path before = fs::current_path();
  // Runs from the Folder's root, so relative settings such as ./evil.sh and tools/python3 name
  // real files. tools/python3 even has an interpreter's name, and it is refused all the same.
  fs::current_path(f.dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    // Cleared before each case, so a refused setting is shown to have run nothing.
    fs::remove(marker);
    auto out = f.run(c.setting);
    if (*c.want == '\0') {
      ASSERT_TRUE(out) << out.error();
      EXPECT_EQ(*out, "ran");
    } else {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().rfind(c.want, 0), 0u) << out.error();
      EXPECT_FALSE(fs::exists(marker));
    }
  }
  fs::current_path(before);
  // After "python" come only optional digit groups joined by single dots: python10.2.3 passes,
  // while python.3, python3..1 and any added prefix or suffix do not.
  for (const char* name : {"python", "python3", "python3.11", "python10.2.3"}) EXPECT_TRUE(is_python_name(name)) << name;
  for (const char* name : {"", "py", "python3-config", "pythonw", "python.3", "python3..1", "ipython3"})
    EXPECT_FALSE(is_python_name(name)) << name;
}

TEST(Docling, ThePdfMustBeARegularFile) {
  Folder f;
  f.script("printf ran", f.work / "scripts");
  const fs::path fifo = f.dir.path() / "pipe.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A character device, a /proc file, a FIFO and a folder each get the same refusal, which names
  // the path as it was given.
  for (const std::string pdf : {std::string("/dev/zero"), std::string("/proc/self/environ"), fifo.string(),
                                f.dir.path().string()}) {
    SCOPED_TRACE(pdf);
    DoclingOptions o;
    o.script_places = f.places();
    auto out = run_docling_layout(pdf, f.sh.string(), o);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "PDF is not a regular file: " + pdf);
  }
}

}  // namespace
}  // namespace quorvel::layout
