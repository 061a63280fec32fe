#include "organise/global_groups.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace {
namespace fs = std::filesystem;

class GroupsTempHome {
 public:
  GroupsTempHome() {
    std::string tmpl = (fs::temp_directory_path() / "quorvel-home-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~GroupsTempHome() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class GroupsFakePlatform : public quorvel::Platform {
 public:
  explicit GroupsFakePlatform(fs::path home) : home_(std::move(home)) {}
  fs::path home_dir() const override { return home_; }
  fs::path app_data_dir() const override { return home_ / ".local/share/quorvel"; }
  quorvel::Result<void> copy_image_to_clipboard(const std::vector<std::uint8_t>&) override { return {}; }
  quorvel::Result<void> reveal_in_file_browser(const fs::path&) override { return {}; }
  bool save_path_was_chosen(const fs::path&) const override { return false; }
  void post_to_main(std::function<void()> task) override { task(); }

 private:
  fs::path home_;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

TEST(GlobalGroupsFile, MissingFolderIsCreatedAndTheListIsEmpty) {
  GroupsTempHome home;
  GroupsFakePlatform platform(home.path() / "nested" / "home");
  auto r = quorvel::read_global_groups(platform);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->empty());
  EXPECT_TRUE(fs::is_directory(home.path() / "nested" / "home" / ".lectern"));
  EXPECT_FALSE(fs::exists(home.path() / "nested" / "home" / ".lectern" / "groups.json"));
}

TEST(GlobalGroupsFile, WriteThenRead) {
  GroupsTempHome home;
  GroupsFakePlatform platform(home.path());
  std::vector<quorvel::GroupMeta> groups{{"__notes__", "Notes", std::nullopt}, {"g2", "Risk", "#d33"}};
  ASSERT_TRUE(quorvel::write_global_groups(platform, groups).ok());
  EXPECT_EQ(slurp(home.path() / ".lectern" / "groups.json"),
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
  EXPECT_EQ(quorvel::group_list_to_text(*back, false),
            R"([{"id":"__notes__","name":"Notes"},{"id":"g2","name":"Risk","color":"#d33"}])");
}

TEST(GlobalGroupsFile, ContentErrorsAreTheReadersText) {
  const std::pair<const char*, const char*> cases[] = {
      {"{\"groups\": []}", "expected a list of groups, found an object at line 1, column 1"},
      {"[\n  {\"id\": 1}\n]", "[0].id: expected a string, found 1 at line 2, column 10"},
      {"[{\"id\": \"a\", \"id\": \"b\"}]", "duplicate member \"id\" at line 1, column 17"},
      {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
           "expected '[', '{', or a literal"},
  };
  for (const auto& [text, expected] : cases) {
    GroupsTempHome home;
    GroupsFakePlatform platform(home.path());
    fs::create_directory(home.path() / ".lectern");
    put(home.path() / ".lectern" / "groups.json", text);
    auto r = quorvel::read_global_groups(platform);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), expected) << text;
    EXPECT_EQ(slurp(home.path() / ".lectern" / "groups.json"), text);
  }
}

TEST(GlobalGroupsFile, PathFailures) {
  GroupsTempHome home;
  EXPECT_EQ(quorvel::read_global_groups(GroupsFakePlatform("")).error(), "HOME is not set");
  EXPECT_EQ(quorvel::write_global_groups(GroupsFakePlatform(""), {}).error(), "HOME is not set");

  put(home.path() / ".lectern", "a file where the folder should be");
  GroupsFakePlatform platform(home.path());
  EXPECT_EQ(quorvel::read_global_groups(platform).error(), "Not a directory");
  EXPECT_EQ(quorvel::write_global_groups(platform, {}).error(), "Not a directory");
  EXPECT_EQ(slurp(home.path() / ".lectern"), "a file where the folder should be");

  GroupsTempHome other;
  fs::create_directories(other.path() / ".lectern" / "groups.json");
  EXPECT_EQ(quorvel::read_global_groups(GroupsFakePlatform(other.path())).error(), "Is a directory");
}

}  // namespace
