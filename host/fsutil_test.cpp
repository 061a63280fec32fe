/*
 * Tests for whole-or-nothing writes: write_file_atomic must replace a file's content entirely,
 * leave no temporary file behind, write through a symbolic link at the path yet replace a link
 * found at an open folder's entry, and keep, derive from the umask, or force permission bits.
 * Every writer of user files is run through the same mode cases. Removal of stale temporaries is
 * checked against look-alike names, failed writes are checked for leaked descriptors through
 * /proc/self/fd, and move_into_place_at is checked to replace only the file whose identity was
 * recorded.
 */
#include "host/fsutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <functional>

#include "frame/file_commands.h"
#include "host/test_support.h"
#include "organise/global_groups.h"
#include "store/clips.h"
#include "store/sidecar.h"

namespace {
namespace fs = std::filesystem;

using quorvel::testing::names_in;
using quorvel::testing::read_text;
using quorvel::testing::TempDir;
using quorvel::testing::write_text;

TEST(FsutilAtomicWrite, ReplacesTheWholeContent) {
  TempDir dir;
  fs::path target = dir.path() / "a.json";
  write_text(target, "a much longer previous content");
  ASSERT_TRUE(quorvel::write_file_atomic(target, "new").ok());
  EXPECT_EQ(read_text(target), "new");
  // A folder holding only a.json shows the temporary file was renamed over the target rather than
  // left beside it.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.json"});
}

TEST(FsutilAtomicWrite, FailedRenameLeavesNoTemporaryFileAndTheTargetUnchanged) {
  TempDir dir;
  fs::path target = dir.path() / "taken";
  // The temporary file is created beside the folder; renaming a file over a directory fails with
  // EISDIR, and the failure path unlinks the temporary, so only the folder remains.
  fs::create_directory(target);  // a folder where the file should go: the rename fails
  write_text(target / "inside", "kept");
  auto r = quorvel::write_file_atomic(target, "new");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Is a directory");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken"});
  EXPECT_EQ(read_text(target / "inside"), "kept");
}

TEST(FsutilAtomicWrite, MissingFolderIsTheSystemsError) {
  TempDir dir;
  // Opening the parent folder fails with ENOENT before any temporary file exists, so nothing is
  // created anywhere.
  auto r = quorvel::write_file_atomic(dir.path() / "gone" / "a.json", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(FsutilAtomicWrite, SymbolicLinkIsWrittenThroughAndKept) {
  TempDir dir;
  fs::create_directory(dir.path() / "real");
  fs::path real = dir.path() / "real" / "a.json";
  fs::path link = dir.path() / "link.json";
  write_text(real, "old");
  // The relative link target is resolved against the link's own folder, so the temporary file and
  // the rename happen in real/, and the link entry is never touched.
  fs::create_symlink("real/a.json", link);
  ASSERT_TRUE(quorvel::write_file_atomic(link, "new").ok());
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(fs::read_symlink(link), fs::path("real/a.json"));
  EXPECT_EQ(read_text(real), "new");
  EXPECT_EQ(names_in(dir.path() / "real"), std::vector<std::string>{"a.json"});
}

TEST(FsutilAtomicWrite, PermissionBitsOfTheExistingFileAreKept) {
  TempDir dir;
  fs::path target = dir.path() / "a.json";
  write_text(target, "old");
  // With no mode asked for, write_temporary_at copies the old regular file's bits (here 0640) onto
  // the temporary file before the rename.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(quorvel::write_file_atomic(target, "new").ok());
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(read_text(target), "new");
}

// ---- modes of written files ----

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  // A failed stat answers 0, which matches no expected mode, so a missing file fails the
  // comparison.
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Sets the process's umask for the life of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Every writer of user files: a sidecar, a clip, an export and the global
// groups file. Each writes "its" file under `root` and answers its path.
struct Writer {
  const char* name;
  std::function<fs::path(const fs::path& root)> write;
};

std::vector<Writer> every_writer() {
  return {
      {"sidecar",
       [](const fs::path& root) {
         EXPECT_TRUE(quorvel::write_annot((root / "paper.pdf").string(), quorvel::AnnotFile{}).ok());
         return root / "paper.pdf.annot.json";
       }},
      {"clip",
       [](const fs::path& root) {
         auto r = quorvel::write_clip((root / "paper.pdf").string(), "c1", {1, 2, 3});
         EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
         return root / ".paper.pdf.clips" / "c1.png";
       }},
      {"export",
       [](const fs::path& root) {
         quorvel::testing::FakePlatform platform;
         platform.chosen_save_paths.insert(root / "summary.html");
         EXPECT_TRUE(quorvel::write_file(platform, (root / "summary.html").string(), {'x'}).ok());
         return root / "summary.html";
       }},
      {"global groups",
       [](const fs::path& root) {
         quorvel::testing::FakePlatform platform(root);
         EXPECT_TRUE(quorvel::write_global_groups(platform, {}).ok());
         return root / ".lectern" / "groups.json";
       }},
  };
}

// A new file is created with 0666 less the umask, e.g. 0666 & ~027 = 0640; an existing file's bits
// win over any umask, as 0664 under 077 shows.
TEST(FileModes, NewFilesFollowTheUmaskAndReplacedFilesKeepTheirMode) {
  const struct {
    mode_t umask;
    mode_t existing;  // 0: no file yet
    mode_t expected;
  } cases[] = {
      {022, 0, 0644},
      {077, 0, 0600},
      {027, 0, 0640},
      {002, 0, 0664},
      {022, 0600, 0600},
      {077, 0664, 0664},
  };
  for (const Writer& w : every_writer()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(w.name) + " umask " + std::to_string(c.umask) + " existing " +
                   std::to_string(c.existing));
      TempDir dir;
      fs::path target;
      {
        ScopedUmask mask(c.umask);
        if (c.existing != 0) {
          // The first write only makes the file that the case then chmods, so the second write
          // exercises replacement rather than creation.
          target = w.write(dir.path());
          ASSERT_EQ(::chmod(target.c_str(), c.existing), 0);
        }
        target = w.write(dir.path());
      }
      EXPECT_EQ(mode_of(target), c.expected);
    }
  }
}

// ---- leftovers and descriptors ----

void set_age(const fs::path& p, int seconds) {
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  // Both access and modification times go back by `seconds`; staleness is judged from st_mtime
  // against kStaleTemporarySeconds (60), so ages 120 and 3600 are stale and 0 is not.
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(FsutilAtomicWrite, RemovesOnlyItsOwnStaleTemporaryFilesOfTheSameTarget) {
  TempDir dir;
  const struct {
    const char* name;
    int age_seconds;
    bool removed;
  } cases[] = {
      {".a.json.tmp-Ab12Cd", 3600, true},     // a crashed write of a.json
      {".a.json.tmp-zzzzzz", 120, true},
      {".a.json.tmp-Qr34St", 0, false},       // may belong to a write in progress
      {".a.json.tmp-Ab12Cd7", 3600, false},   // not our pattern
      {".a.json.tmp-Ab_2Cd", 3600, false},
      {".b.json.tmp-Ab12Cd", 3600, false},    // another target's
      {"a.json.tmp-Ab12Cd", 3600, false},
      {".a.json.tmp-", 3600, false},
  };
  for (const auto& c : cases) {
    write_text(dir.path() / c.name, "left over");
    set_age(dir.path() / c.name, c.age_seconds);
  }
  // A stale-looking folder or link is not ours either.
  fs::create_directory(dir.path() / ".a.json.tmp-Dir123");
  // The folder matches the name pattern and is old enough, but only regular files are removed, so
  // it must survive.
  set_age(dir.path() / ".a.json.tmp-Dir123", 3600);

  ASSERT_TRUE(quorvel::write_file_atomic(dir.path() / "a.json", "new").ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // symlink_status counts an entry as present without following it, so a removed name reads as
    // absent whatever it was.
    EXPECT_EQ(fs::exists(fs::symlink_status(dir.path() / c.name)), !c.removed);
  }
  EXPECT_TRUE(fs::is_directory(dir.path() / ".a.json.tmp-Dir123"));
  EXPECT_EQ(read_text(dir.path() / "a.json"), "new");
}

// The process's open descriptors that refer to something under `root` (a
// removed file there still counts), as "fd -> target". Descriptors opened
// elsewhere in the process or inherited from the test runner are not counted.
std::vector<std::string> descriptors_under(const fs::path& root) {
  // Links under /proc/self/fd hold resolved paths, which is why the caller passes a canonical
  // root; matching root plus "/" keeps a sibling such as a longer-named folder from counting.
  const std::string prefix = root.string();
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    const fs::path target = fs::read_symlink(e.path(), ec);
    if (ec) continue;
    const std::string t = target.string();
    if (t == prefix || t.rfind(prefix + "/", 0) == 0) found.push_back(e.path().filename().string() + " -> " + t);
  }
  return found;
}

TEST(FsutilAtomicWrite, EveryFailureClosesItsDescriptorsAndLeavesNoTemporaryFile) {
  TempDir dir;
  fs::create_directory(dir.path() / "taken");  // a folder in the target's place
  // Three distinct failures: a folder in the target's place fails at the rename, a missing folder
  // fails at open, and a name of ".." is refused with EISDIR before any folder is opened.
  const fs::path failing[] = {
      dir.path() / "taken",
      dir.path() / "gone" / "a.json",
      dir.path() / "taken" / "..",
  };
  const fs::path root = fs::canonical(dir.path());
  ASSERT_TRUE(descriptors_under(root).empty());
  // Twenty rounds make a descriptor leaked on any path show up many times; no write succeeds, so
  // the folder flusher never holds a duplicate descriptor that this count would see.
  for (int round = 0; round < 20; ++round) {
    for (const auto& target : failing) {
      SCOPED_TRACE(target.string());
      EXPECT_FALSE(quorvel::write_file_atomic(target, "x").ok());
    }
  }
  EXPECT_EQ(descriptors_under(root), std::vector<std::string>{});
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken"});
  EXPECT_TRUE(names_in(dir.path() / "taken").empty());
}

TEST(FsutilAtomicWrite, ReplacesALinkAtTheEntryOfAnOpenFolderInsteadOfFollowingIt) {
  TempDir dir;
  write_text(dir.path() / "outside", "outside");
  fs::create_directory(dir.path() / "folder");
  fs::create_symlink(dir.path() / "outside", dir.path() / "folder" / "a.png");
  quorvel::Fd folder(::open((dir.path() / "folder").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.ok());
  // The at-variant resolves no links: renameat replaces the link entry itself, so the file it
  // pointed to keeps its content.
  ASSERT_TRUE(quorvel::write_file_atomic_at(folder.get(), "a.png", "new").ok());
  EXPECT_EQ(read_text(dir.path() / "outside"), "outside");
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir.path() / "folder" / "a.png")));
  EXPECT_EQ(read_text(dir.path() / "folder" / "a.png"), "new");
}

}  // namespace

TEST(FsutilAtomicWrite, ExplicitModeHoldsFromCreationWhateverTheUmaskAndTheOldFile) {
  TempDir dir;
  fs::path target = dir.path() / "private.json";
  write_text(target, "old");
  fs::permissions(target, fs::perms(0666));
  // Under umask 0 a default creation would give 0666; with a mode given, the temporary file is
  // created as 0600 and fchmod'ed to it, and the old file's 0666 is not copied.
  const mode_t old_mask = ::umask(0);
  auto r = quorvel::write_file_atomic(target, "new", 0600);
  ::umask(old_mask);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_text(target), "new");
  EXPECT_EQ(static_cast<unsigned>(fs::status(target).permissions()), 0600u);
}

namespace {

quorvel::FileIdentity identity_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  // The identity move_into_place_at compares is inode, size and modification time down to
  // nanoseconds.
  return {static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec,
          st.st_mtim.tv_nsec};
}

}  // namespace

// What a write checked may change before its new file moves in; whatever
// stands at the name then is kept, and the new file is left for the caller.
TEST(FsutilMoveIntoPlace, OnlyTheFileThatWasCheckedIsReplaced) {
  struct Case {
    const char* what;
    bool existed;                                      // a file stood there at the check
    std::function<void(const fs::path& target)> meanwhile;  // another program's doing
    bool moved;
  };
  // Created-meanwhile fails the no-replace rename with EEXIST and removed-meanwhile fails the
  // exchange with ENOENT; replaced-by-rename and rewritten-in-place are exchanged, found to differ
  // from the checked identity, and exchanged back.
  const std::vector<Case> cases = {
      {"nothing happened", true, [](const fs::path&) {}, true},
      {"nothing there, nothing happened", false, [](const fs::path&) {}, true},
      {"replaced by rename",
       true,
       [](const fs::path& t) {
         // Writing a sibling and renaming it over the target gives the target a different inode
         // while its name stays the same.
         write_text(t.string() + ".x", "theirs");
         fs::rename(t.string() + ".x", t);
       },
       false},
      {"rewritten in place", true, [](const fs::path& t) { write_text(t, "theirs, longer"); }, false},
      {"created meanwhile", false, [](const fs::path& t) { write_text(t, "theirs"); }, false},
      {"removed meanwhile", true, [](const fs::path& t) { fs::remove(t); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path target = dir.path() / "a.json";
    std::optional<quorvel::FileIdentity> checked;
    if (c.existed) {
      write_text(target, "old");
      checked = identity_of(target);
    }
    quorvel::Fd dir_fd(::open(dir.str().c_str(), O_RDONLY | O_DIRECTORY));
    auto tmp = quorvel::write_temporary_at(dir_fd.get(), "a.json", "mine");
    ASSERT_TRUE(tmp.ok()) << tmp.error();
    c.meanwhile(target);
    // What stands at the target before the move is recorded so that a refused move can be shown to
    // leave it unchanged.
    const std::string theirs = fs::exists(target) ? read_text(target) : "<none>";
    auto moved = quorvel::move_into_place_at(dir_fd.get(), tmp->name, "a.json", checked);
    ASSERT_TRUE(moved.ok()) << moved.error();
    EXPECT_EQ(*moved, c.moved);
    if (c.moved) {
      EXPECT_EQ(read_text(target), "mine");
      // When a checked file was exchanged out, it is unlinked from the temporary name, so only
      // a.json remains.
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.json"});
    } else {
      EXPECT_EQ(fs::exists(target) ? read_text(target) : "<none>", theirs);
      // On refusal the new content stays at the temporary name, put back there by the second
      // exchange where one happened, for the caller to rename or remove.
      EXPECT_EQ(read_text(dir.path() / tmp->name), "mine");
    }
  }
}
