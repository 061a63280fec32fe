/*
 * Tests the global groups file from end to end against a temporary home given to a fake platform.
 * They cover folder creation, the exact indented text written, reading it back, error texts for
 * bad content, and failures to find or create the path. Each test uses fresh temporary folders, so
 * no test sees another test's files.
 */
#include "organise/global_groups.h"

#include <gtest/gtest.h>

#include "host/test_support.h"

namespace {
namespace fs = std::filesystem;

using quorvel::testing::FakePlatform;
using quorvel::testing::read_text;
using quorvel::testing::TempDir;
using quorvel::testing::write_text;

TEST(GlobalGroupsFile, MissingFolderIsCreatedAndTheListIsEmpty) {
  TempDir home;
  FakePlatform platform(home.path() / "nested" / "home");
  auto r = quorvel::read_global_groups(platform);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->empty());
  // Reading alone creates .lectern and its missing parents, but does not create groups.json.
  EXPECT_TRUE(fs::is_directory(home.path() / "nested" / "home" / ".lectern"));
  EXPECT_FALSE(fs::exists(home.path() / "nested" / "home" / ".lectern" / "groups.json"));
}

TEST(GlobalGroupsFile, WriteThenRead) {
  TempDir home;
  FakePlatform platform(home.path());
  // The first group has no color, so its color member must be left out of the file rather than
  // written as null.
  std::vector<quorvel::GroupMeta> groups{{"__notes__", "Notes", std::nullopt}, {"g2", "Risk", "#d33"}};
  ASSERT_TRUE(quorvel::write_global_groups(platform, groups).ok());
  EXPECT_EQ(read_text(home.path() / ".lectern" / "groups.json"),
            "[\n"
            "  {\n"
            "    \"id\": \"__notes__\",\n"
            "    \"name\": \"Notes\"\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"g2\",\n"
            "    \"name\": \"Risk\",\n"
            "    \"color\": \"#d33\"\n"
            "  }\n"
            "]");
  auto back = quorvel::read_global_groups(platform);
  ASSERT_TRUE(back.ok()) << back.error();
  // Reading the file back and printing it compactly gives the same records as were written.
  EXPECT_EQ(quorvel::group_list_to_text(*back, false),
            R"([{"id":"__notes__","name":"Notes"},{"id":"g2","name":"Risk","color":"#d33"}])");
}

TEST(GlobalGroupsFile, ContentErrorsAreTheReadersText) {
  // The cases cover a top-level object, a member of the wrong type (its path and position come
  // from the record reader), a duplicate member caught by the parser, and an empty file.
  const std::pair<const char*, const char*> cases[] = {
      {"{\"groups\": []}", "expected a list of groups, found an object at line 1, column 1"},
      {"[\n  {\"id\": 1}\n]", "[0].id: expected a string, found 1 at line 2, column 10"},
      {"[{\"id\": \"a\", \"id\": \"b\"}]", "duplicate member \"id\" at line 1, column 17"},
      {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
           "expected '[', '{', or a literal"},
  };
  for (const auto& [text, expected] : cases) {
    TempDir home;
    FakePlatform platform(home.path());
    fs::create_directory(home.path() / ".lectern");
    write_text(home.path() / ".lectern" / "groups.json", text);
    auto r = quorvel::read_global_groups(platform);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), expected) << text;
    // A failed read leaves the file's text exactly as it was.
    EXPECT_EQ(read_text(home.path() / ".lectern" / "groups.json"), text);
  }
}

TEST(GlobalGroupsFile, PathFailures) {
  TempDir home;
  // A FakePlatform built without a home stands for an unset HOME, and both read and write report
  // it.
  EXPECT_EQ(quorvel::read_global_groups(FakePlatform()).error(), "environment variable HOME is not set");
  EXPECT_EQ(quorvel::write_global_groups(FakePlatform(), {}).error(), "environment variable HOME is not set");

  write_text(home.path() / ".lectern", "a file where the folder should be");
  FakePlatform platform(home.path());
  // A plain file named .lectern makes the folder creation fail, and that file stays untouched.
  EXPECT_EQ(quorvel::read_global_groups(platform).error(), "Not a directory");
  EXPECT_EQ(quorvel::write_global_groups(platform, {}).error(), "Not a directory");
  EXPECT_EQ(read_text(home.path() / ".lectern"), "a file where the folder should be");

  TempDir other;
  fs::create_directories(other.path() / ".lectern" / "groups.json");
  // A folder standing where groups.json belongs makes the read fail with the system's message.
  EXPECT_EQ(quorvel::read_global_groups(FakePlatform(other.path())).error(), "Is a directory");
}

}  // namespace
