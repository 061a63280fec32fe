#include "assistant/secrets.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <regex>

#include "host/test_support.h"

namespace quorvel::secrets {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quorvel::testing::FakePlatform;
using quorvel::testing::read_text;
using quorvel::testing::TempDir;
using quorvel::testing::write_text;

std::string hex(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

unsigned mode_of(const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()) & 0777u; }

// Each test gets its own data folder, and a PATH whose first folder may hold a
// stand-in for the platform's registry tool (absent unless a test writes one).
class SecretsTest : public ::testing::Test {
 protected:
  TempDir dir;
  FakePlatform platform;
  fs::path bin;
  std::string old_path;

  void SetUp() override {
    platform.home = dir.path() / "home";
    platform.data = dir.path() / "data" / "app.quorvel.desktop";
    bin = dir.path() / "bin";
    fs::create_directories(bin);
    const char* p = std::getenv("PATH");
    old_path = p ? p : "";
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path.c_str(), 1); }

  fs::path store_path() const { return platform.data / "secrets.json"; }
  fs::path install_id_path() const { return platform.data / "install-id"; }

  void fake_registry_tool(const std::string& output, int status = 0) {
    const fs::path tool = bin / "ioreg";
    write_text(tool, "#!/bin/sh\ncat <<'EOF'\n" + output + "\nEOF\nexit " + std::to_string(status) + "\n");
    fs::permissions(tool, fs::perms(0755));
  }

  json stored() const { return json::parse(read_text(store_path())); }

  // Decrypts an entry of the file with the key of `machine_id`.
  std::string decrypt_entry(const std::string& provider, const std::string& machine_id) const {
    const json entry = stored()[provider];
    auto nonce = decode_base64_strict(entry["nonce"].get<std::string>());
    auto sealed = decode_base64_strict(entry["ciphertext"].get<std::string>());
    EXPECT_TRUE(nonce.ok() && sealed.ok());
    SecretBytes key = store_key_for(machine_id);
    auto plain = open_sealed(key.span(), *nonce, *sealed);
    EXPECT_TRUE(plain.ok()) << plain.error();
    return plain ? std::string(reinterpret_cast<const char*>(plain->data()), plain->size()) : "";
  }

  std::string get(const std::string& provider) {
    auto r = get_provider_key(platform, provider);
    if (!r) return "error " + r.error();
    return *r ? "key " + **r : "null";
  }
};

// ---- the label and the cipher are pinned: changing either loses every key ----

TEST(SecretsVector, LabelAndStoreKeyArePinned) {
  EXPECT_EQ(kStoreKeyLabel, "quorvel.secrets.aes256gcm.v1");
  EXPECT_EQ(hex(store_key_for("machine-1").span()),
            "3efa70e1a392d69ed46caf2d33f2e2065382486eb0dff1c3ce73a042b946a6c4");
}

TEST(SecretsVector, SealedEntryIsPinnedAndOpensBack) {
  SecretBytes key = store_key_for("machine-1");
  const std::vector<std::uint8_t> nonce{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  auto sealed = seal(key.span(), nonce, bytes_of("sk-ant-test"));
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  EXPECT_EQ(sealed->size(), std::string("sk-ant-test").size() + kTagBytes);
  EXPECT_EQ(encode_base64(*sealed), "/fBC1OukQ51j3viDuXLNjpgTXviSQd8H70mP");
  EXPECT_EQ(encode_base64(nonce), "AAECAwQFBgcICQoL");
  auto plain = open_sealed(key.span(), nonce, *sealed);
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(std::string(plain->data(), plain->data() + plain->size()), "sk-ant-test");
}

TEST(SecretsVector, FailedAuthenticationAlwaysHasAText) {
  SecretBytes key = store_key_for("machine-1");
  SecretBytes other = store_key_for("machine-2");
  const std::vector<std::uint8_t> nonce(12, 7);
  auto sealed = seal(key.span(), nonce, bytes_of("secret"));
  ASSERT_TRUE(sealed.ok());
  auto wrong_key = open_sealed(other.span(), nonce, *sealed);
  ASSERT_FALSE(wrong_key.ok());
  EXPECT_FALSE(wrong_key.error().empty());
  auto flipped = *sealed;
  flipped.back() ^= 1;
  auto tampered = open_sealed(key.span(), nonce, flipped);
  ASSERT_FALSE(tampered.ok());
  EXPECT_FALSE(tampered.error().empty());
  auto short_one = open_sealed(key.span(), nonce, std::vector<std::uint8_t>(5, 0));
  ASSERT_FALSE(short_one.ok());
  EXPECT_FALSE(short_one.error().empty());
}

TEST(SecretsBase64, AcceptsOnlyTextThatEncodesBackToItself) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"", true},           {"AA==", true},     {"AAE=", true},   {"AAEC", true},  {"+/8=", true},
      {"AB==", false},  // trailing bits set
      {"AAF=", false},      {"AA=", false},     {"AA", false},    {"AA===", false}, {"AAAA====", false},
      {"A===", false},      {"=AAA", false},    {"AA=A", false},  {"AA AA==", false}, {"AAAA\n", false},
      {"-_8=", false},  // URL alphabet
      {"AA==AA==", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = decode_base64_strict(c.text);
    EXPECT_EQ(r.ok(), c.ok);
    if (r) {
      EXPECT_EQ(encode_base64(*r), c.text);
    } else {
      EXPECT_FALSE(r.error().empty());
    }
  }
  auto nul = decode_base64_strict(std::string_view("AA\0=", 4));
  EXPECT_FALSE(nul.ok());
}

TEST(SecretsBase64, RandomTextsAreTakenExactlyWhenTheyAreTheirBytesCanonicalForm) {
  // Texts of the alphabet, padding and a stray character, mostly near the
  // canonical form of random bytes: taken exactly when they encode back to
  // themselves, and then as those bytes.
  std::mt19937 rng(52);
  const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=-";
  int taken = 0;
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::uint8_t> bytes(rng() % 10);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    std::string text = encode_base64(bytes);
    if (!text.empty() && rng() % 2) text[rng() % text.size()] = chars[rng() % chars.size()];
    auto r = decode_base64_strict(text);
    bool canonical = false;
    if (text.size() % 4 == 0) {
      gsize len = 0;
      guchar* raw = g_base64_decode(text.c_str(), &len);
      canonical = text.find_first_not_of(chars.substr(0, 65)) == std::string::npos &&
                  encode_base64(std::vector<std::uint8_t>(raw, raw + len)) == text;
      g_free(raw);
    }
    ASSERT_EQ(r.ok(), canonical) << text;
    if (r) {
      ASSERT_EQ(encode_base64(*r), text);
      ++taken;
    }
  }
  EXPECT_GT(taken, 5000);
}

// ---- the machine identifier ----

TEST(SecretsRegistry, PlatformUuidFromTheToolsOutput) {
  struct Case {
    std::string output;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"    \"IOPlatformUUID\" = \"ABCD-1234\"", "ABCD-1234"},
      {"+-o Root\n  | {\n  |   \"IOPlatformUUID\" = \"UUID-2\"\r\n  | }", "UUID-2"},
      // An empty value yields nothing from that line; later lines are read.
      {"    \"IOPlatformUUID\" = \"\"\n    \"IOPlatformUUID\" = \"LATER\"", "LATER"},
      {"    \"IOPlatformUUID\" = \"\"", std::nullopt},
      // Taken exactly as it stands.
      {"\"IOPlatformUUID\"=\" spaced \"", " spaced "},
      {"\"IOPlatformUUID\" = ", std::nullopt},
      {"\"IOPlatformSerialNumber\" = \"C02\"", std::nullopt},
      {"IOPlatformUUID = plain", std::nullopt},
      {"", std::nullopt},
      {"\"IOPlatformUUID\" = \"\xff\xfe\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"IOPlatformUUID\" \"x\" = \"Y\"", "Y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(platform_uuid_from_registry_output(c.output), c.want);
  }
}

TEST_F(SecretsTest, RegistryToolFirstOnPathGivesTheIdentifierAndNoInstallId) {
  fake_registry_tool("+-o Root\n    \"IOPlatformUUID\" = \"11111111-2222-3333-4444-555555555555\"", 1);
  ASSERT_TRUE(set_provider_key(platform, "anthropic", "sk-ant-1").ok());
  EXPECT_FALSE(fs::exists(install_id_path()));
  EXPECT_EQ(decrypt_entry("anthropic", "11111111-2222-3333-4444-555555555555"), "sk-ant-1");
  EXPECT_EQ(get("anthropic"), "key sk-ant-1");
}

TEST_F(SecretsTest, RegistryToolWithoutAUuidFallsBackToInstallId) {
  fake_registry_tool("nothing useful here");
  ASSERT_TRUE(set_provider_key(platform, "openai", "sk-1").ok());
  ASSERT_TRUE(fs::exists(install_id_path()));
  EXPECT_EQ(decrypt_entry("openai", read_text(install_id_path())), "sk-1");
}

TEST_F(SecretsTest, InstallIdIsCreatedOncePrivateAndWhole) {
  const mode_t old_mask = ::umask(0);
  auto r = set_provider_key(platform, "anthropic", "k");
  ::umask(old_mask);
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string id = read_text(install_id_path());
  EXPECT_TRUE(std::regex_match(id, std::regex("[A-Za-z0-9+/]{22}==")));
  EXPECT_EQ(mode_of(install_id_path()), 0600u);
  EXPECT_EQ(mode_of(store_path()), 0600u);
  EXPECT_EQ(testing::names_in(platform.data), (std::vector<std::string>{"install-id", "secrets.json"}));

  ASSERT_TRUE(set_provider_key(platform, "openai", "k2").ok());
  EXPECT_EQ(read_text(install_id_path()), id);
  EXPECT_EQ(get("anthropic"), "key k");

  // Surrounding white space is not part of the identifier.
  write_text(install_id_path(), "\n  " + id + " \n");
  EXPECT_EQ(get("anthropic"), "key k");

}

// An install id that is there but gives nothing is never replaced: the keys
// sealed with it come back once it reads again.
TEST_F(SecretsTest, AnUnreadableOrBlankInstallIdMakesTheStoreUnavailableAndStays) {
  ASSERT_TRUE(set_provider_key(platform, "anthropic", "k").ok());
  const std::string id = read_text(install_id_path());
  const std::string secrets_before = read_text(store_path());
  struct Case {
    const char* what;
    std::function<void()> spoil;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"blank", [&] { write_text(install_id_path(), " \n\t"); }, "is empty"},
      {"empty", [&] { write_text(install_id_path(), ""); }, "is empty"},
      {"a folder",
       [&] {
         fs::remove(install_id_path());
         fs::create_directory(install_id_path());
       },
       "cannot be read"},
      {"a link to nowhere",
       [&] {
         fs::remove(install_id_path());
         fs::create_symlink("gone", install_id_path());
       },
       "cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    const auto kept = fs::symlink_status(install_id_path()).type();
    const bool regular = kept == fs::file_type::regular;
    const std::string kept_text = regular ? read_text(install_id_path()) : "";
    const std::string got = get("anthropic");
    EXPECT_EQ(got.rfind("error The key store is unavailable: the install id file " + install_id_path().string(), 0), 0u)
        << got;
    EXPECT_NE(got.find(c.why), std::string::npos) << got;
    auto set = set_provider_key(platform, "openai", "k2");
    ASSERT_FALSE(set.ok());
    EXPECT_NE(set.error().find(c.why), std::string::npos) << set.error();
    EXPECT_EQ(fs::symlink_status(install_id_path()).type(), kept);
    if (regular) EXPECT_EQ(read_text(install_id_path()), kept_text);
    EXPECT_EQ(read_text(store_path()), secrets_before);
    // Put back, every key decrypts again.
    fs::remove_all(install_id_path());
    write_text(install_id_path(), id);
    EXPECT_EQ(get("anthropic"), "key k");
  }
}

// ---- the file ----

TEST_F(SecretsTest, GetWithoutAStoreIsNullAndWritesNothing) {
  EXPECT_EQ(get("anthropic"), "null");
  EXPECT_TRUE(fs::is_directory(platform.data));
  EXPECT_TRUE(testing::names_in(platform.data).empty());
}

TEST_F(SecretsTest, TwoProvidersInByteOrderIndentedPrivateWithoutFinalNewline) {
  const mode_t old_mask = ::umask(0);
  ASSERT_TRUE(set_provider_key(platform, "openai", "sk-openai").ok());
  ASSERT_TRUE(set_provider_key(platform, "anthropic", "sk-ant").ok());
  ::umask(old_mask);
  const std::string text = read_text(store_path());
  const std::regex form(
      "\\{\n"
      "  \"anthropic\": \\{\n    \"ciphertext\": \"[A-Za-z0-9+/=]+\",\n    \"nonce\": \"[A-Za-z0-9+/]{16}\"\n  \\},\n"
      "  \"openai\": \\{\n    \"ciphertext\": \"[A-Za-z0-9+/=]+\",\n    \"nonce\": \"[A-Za-z0-9+/]{16}\"\n  \\},\n"
      "  \"version\": 1\n"
      "\\}");
  EXPECT_TRUE(std::regex_match(text, form)) << text;
  EXPECT_EQ(mode_of(store_path()), 0600u);
  const json j = stored();
  EXPECT_EQ(decode_base64_strict(j["anthropic"]["ciphertext"].get<std::string>())->size(), 6u + 16u);
  EXPECT_EQ(get("anthropic"), "key sk-ant");
  EXPECT_EQ(get("openai"), "key sk-openai");
  // Only the store's own files are there: the write left no temporary file.
  EXPECT_EQ(testing::names_in(platform.data), (std::vector<std::string>{"install-id", "secrets.json"}));
}

TEST_F(SecretsTest, OtherMembersAreKeptSortedAtEveryLevel) {
  write_text(store_path(), R"({"zeta": {"b": 1, "a": [{"y": 2, "x": 1}]}, "version": 7, "Alpha": true, "émoji": "é"})");
  ASSERT_TRUE(set_provider_key(platform, "anthropic", "k").ok());
  const std::string text = read_text(store_path());
  const char* order[] = {"\"Alpha\"", "\"anthropic\"", "\"version\": 7", "\"zeta\"", "\"a\"", "\"x\"", "\"y\"",
                         "\"b\"", "\"émoji\": \"é\""};
  std::size_t at = 0;
  for (const char* piece : order) {
    const std::size_t found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << "\n" << text;
    at = found;
  }
}

TEST_F(SecretsTest, SameKeyTwiceGetsFreshNonceAndCiphertext) {
  ASSERT_TRUE(set_provider_key(platform, "anthropic", "same").ok());
  const json first = stored()["anthropic"];
  ASSERT_TRUE(set_provider_key(platform, "anthropic", "same").ok());
  const json second = stored()["anthropic"];
  EXPECT_NE(first["nonce"], second["nonce"]);
  EXPECT_NE(first["ciphertext"], second["ciphertext"]);
  EXPECT_EQ(get("anthropic"), "key same");
}

TEST_F(SecretsTest, NonAsciiKeysRoundTrip) {
  const std::string keys[] = {"ключ-🔑-é", "sk-\xE2\x80\xA6", " padded key \t", std::string(5000, 'k')};
  for (const auto& key : keys) {
    ASSERT_TRUE(set_provider_key(platform, "openai", key).ok());
    EXPECT_EQ(get("openai"), "key " + key);
  }
}

TEST_F(SecretsTest, EmptyKeyRemovesOnlyThatProvider) {
  ASSERT_TRUE(set_provider_key(platform, "anthropic", "a").ok());
  ASSERT_TRUE(set_provider_key(platform, "openai", "o").ok());
  ASSERT_TRUE(set_provider_key(platform, "anthropic", "").ok());
  const json j = stored();
  EXPECT_FALSE(j.contains("anthropic"));
  EXPECT_TRUE(j.contains("openai"));
  EXPECT_EQ(j["version"], 1);
  EXPECT_EQ(get("anthropic"), "null");
  EXPECT_EQ(get("openai"), "key o");
}

TEST_F(SecretsTest, EmptyKeyOnAFreshMachineDerivesNothing) {
  ASSERT_TRUE(set_provider_key(platform, "anthropic", "").ok());
  EXPECT_EQ(read_text(store_path()), "{\n  \"version\": 1\n}");
  EXPECT_FALSE(fs::exists(install_id_path()));
}

TEST_F(SecretsTest, ClearCreatesTheFileAndRemovesTheMember) {
  ASSERT_TRUE(clear_provider_key(platform, "openai").ok());
  EXPECT_EQ(read_text(store_path()), "{\n  \"version\": 1\n}");
  EXPECT_EQ(mode_of(store_path()), 0600u);
  ASSERT_TRUE(set_provider_key(platform, "openai", "o").ok());
  ASSERT_TRUE(clear_provider_key(platform, "openai").ok());
  EXPECT_EQ(read_text(store_path()), "{\n  \"version\": 1\n}");
}

TEST_F(SecretsTest, EmptyFileReadsAsAFreshStore) {
  write_text(store_path(), "");
  EXPECT_EQ(get("anthropic"), "null");
  ASSERT_TRUE(set_provider_key(platform, "anthropic", "k").ok());
  EXPECT_EQ(get("anthropic"), "key k");
}

TEST_F(SecretsTest, StoreThatIsNotAnObject) {
  write_text(store_path(), "[]");
  EXPECT_EQ(get("anthropic"), "null");
  auto set = set_provider_key(platform, "anthropic", "k");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error(), "secrets store malformed");
  EXPECT_EQ(read_text(store_path()), "[]");
  write_text(store_path(), "[ 1,\n 2 ]");
  ASSERT_TRUE(clear_provider_key(platform, "anthropic").ok());
  EXPECT_EQ(read_text(store_path()), "[\n  1,\n  2\n]");
}

TEST_F(SecretsTest, AnotherMachinesStoreFailsToDecrypt) {
  write_text(install_id_path(), "machine-a");
  ASSERT_TRUE(set_provider_key(platform, "anthropic", "k").ok());
  write_text(install_id_path(), "machine-b");
  const std::string got = get("anthropic");
  EXPECT_EQ(got.rfind("error decrypt: ", 0), 0u) << got;
  EXPECT_GT(got.size(), std::string("error decrypt: ").size());
}

// Every failure leaves "secrets.json" byte for byte as it was.
TEST_F(SecretsTest, FailuresLeaveTheFileUnchanged) {
  write_text(install_id_path(), "machine-a");
  SecretBytes key = store_key_for("machine-a");
  const std::vector<std::uint8_t> nonce(12, 3);
  auto good = seal(key.span(), nonce, bytes_of("k"));
  auto not_utf8 = seal(key.span(), nonce, bytes_of("\xC3\x28"));
  auto tampered = *good;
  tampered[0] ^= 0x40;
  const std::string n = encode_base64(nonce);
  auto entry = [](const std::string& body) { return "{\"anthropic\": " + body + ", \"version\": 1}"; };

  enum class Op { Get, Set, Clear };
  struct Case {
    std::string name;
    std::string file;
    Op op;
    std::string want;  // exact error, or a prefix ending in ": "
  };
  const Case cases[] = {
      {"not json", "{\"version\": 1", Op::Get, "parse error"},
      {"not json (set)", "nope", Op::Set, "parse error"},
      {"not json (clear)", "nope", Op::Clear, "parse error"},
      {"white space only", " \n ", Op::Get, "parse error"},
      {"repeated member", "{\"version\": 1, \"version\": 2}", Op::Set, "duplicate"},
      {"entry not an object", entry("\"x\""), Op::Get, "entry missing nonce"},
      {"no nonce", entry("{\"ciphertext\": \"AAAA\"}"), Op::Get, "entry missing nonce"},
      {"nonce not a string", entry("{\"nonce\": 5, \"ciphertext\": \"AAAA\"}"), Op::Get, "entry missing nonce"},
      {"no ciphertext", entry("{\"nonce\": \"" + n + "\"}"), Op::Get, "entry missing ciphertext"},
      {"ciphertext null", entry("{\"nonce\": \"" + n + "\", \"ciphertext\": null}"), Op::Get,
       "entry missing ciphertext"},
      {"nonce not base64", entry("{\"nonce\": \"AAAAAAAAAAAAAAA*\", \"ciphertext\": \"AAAA\"}"), Op::Get,
       "nonce b64: "},
      {"nonce not canonical", entry("{\"nonce\": \"AB==\", \"ciphertext\": \"AAAA\"}"), Op::Get, "nonce b64: "},
      {"ciphertext not base64", entry("{\"nonce\": \"" + n + "\", \"ciphertext\": \"AAA\"}"), Op::Get,
       "ciphertext b64: "},
      {"nonce of 16 bytes", entry("{\"nonce\": \"AAAAAAAAAAAAAAAAAAAAAA==\", \"ciphertext\": \"" + encode_base64(*good) + "\"}"),
       Op::Get, "stored nonce is 16 bytes; it must be 12"},
      {"tampered", entry("{\"nonce\": \"" + n + "\", \"ciphertext\": \"" + encode_base64(tampered) + "\"}"), Op::Get,
       "decrypt: "},
      {"cut short", entry("{\"nonce\": \"" + n + "\", \"ciphertext\": \"AAAA\"}"), Op::Get, "decrypt: "},
      {"not UTF-8", entry("{\"nonce\": \"" + n + "\", \"ciphertext\": \"" + encode_base64(*not_utf8) + "\"}"),
       Op::Get, "the decrypted key is not valid UTF-8"},
      {"set on a list", "[1]", Op::Set, "secrets store malformed"},
      {"set on a number", "3", Op::Set, "secrets store malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(store_path(), c.file);
    Result<void> r;
    if (c.op == Op::Get) {
      auto g = get_provider_key(platform, "anthropic");
      r = g ? Result<void>() : Result<void>(err(g.error()));
    } else if (c.op == Op::Set) {
      r = set_provider_key(platform, "anthropic", "new");
    } else {
      r = clear_provider_key(platform, "anthropic");
    }
    ASSERT_FALSE(r.ok());
    if (c.want.ends_with(": ")) {
      EXPECT_EQ(r.error().rfind(c.want, 0), 0u) << r.error();
      EXPECT_GT(r.error().size(), c.want.size()) << r.error();
    } else if (c.want == "parse error" || c.want == "duplicate") {
      EXPECT_NE(r.error().find(c.want), std::string::npos) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.want);
    }
    EXPECT_EQ(read_text(store_path()), c.file);
    EXPECT_EQ(testing::names_in(platform.data), (std::vector<std::string>{"install-id", "secrets.json"}));
  }
  // The good entry still opens after all that.
  write_text(store_path(), entry("{\"nonce\": \"" + n + "\", \"ciphertext\": \"" + encode_base64(*good) + "\"}"));
  EXPECT_EQ(get("anthropic"), "key k");
}

TEST_F(SecretsTest, UnreadableStoreOrFolderIsTheSystemsError) {
  fs::create_directories(store_path());  // a folder where the file should be
  auto g = get_provider_key(platform, "anthropic");
  ASSERT_FALSE(g.ok());
  EXPECT_FALSE(g.error().empty());
  EXPECT_FALSE(set_provider_key(platform, "anthropic", "k").ok());
  EXPECT_TRUE(fs::is_directory(store_path()));

  FakePlatform nowhere;
  auto n = get_provider_key(nowhere, "anthropic");
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error(), "the application data folder is unknown");

  FakePlatform blocked;
  blocked.data = dir.path() / "file" / "app";
  write_text(dir.path() / "file", "x");
  auto b = set_provider_key(blocked, "anthropic", "k");
  ASSERT_FALSE(b.ok());
  EXPECT_FALSE(b.error().empty());
}

TEST_F(SecretsTest, NoFileEverHoldsTheKeyInPlain) {
  const std::string key = "sk-ant-api03-PLAINTEXT-MARKER";
  ASSERT_TRUE(set_provider_key(platform, "anthropic", key).ok());
  for (const auto& e : fs::directory_iterator(platform.data)) {
    EXPECT_EQ(read_text(e.path()).find("PLAINTEXT-MARKER"), std::string::npos) << e.path();
  }
}

}  // namespace
}  // namespace quorvel::secrets
