/*
 * Checks asset lookup and serving against a small fixture table, compressed on the spot, and then
 * checks the table the build embedded. The fixture tests trace request paths through the fallback
 * order, the sniffer-then-extension media type, and the per-page policy. The embedded-table tests
 * require every entry to decompress, the global hashes to equal SHA-256 digests of the scripts in
 * key order, and index.html to be the only HTML page.
 */
#include "host/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "host/config.h"

namespace quorvel {
namespace {

std::vector<unsigned char> brotli(const std::string& plain) {
  // The bound plus slack sizes the buffer. BrotliEncoderCompress rewrites n to the number of bytes
  // written, which the resize then keeps.
  size_t n = BrotliEncoderMaxCompressedSize(plain.size()) + 64;
  std::vector<unsigned char> out(n);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const uint8_t*>(plain.data()), &n, out.data()));
  out.resize(n);
  return out;
}

std::string text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// A small table shaped like the real one.
class FixtureTable : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::pair<std::string, std::string> files[] = {
        {"/assets/app.css", "body{color:red}"},
        {"/assets/app.js", "console.log(1)"},
        {"/assets/cursor.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>"},
        {"/assets/pdf.worker.mjs", "self.onmessage=()=>{}"},
        {"/docs.html", "<!doctype html><title>docs</title>"},
        {"/index.html", "<!doctype html><html><head><title>Quorvel</title></head><body></body></html>"},
        {"/sub/index.html", "<!doctype html><p>sub</p>"},
    };
    for (const auto& [k, v] : files) {
      keys_.push_back(k);
      blobs_.push_back(brotli(v));
    }
    // These bytes are stored raw, so the decoder fails on them and every lookup treats
    // "/broken.js" as absent.
    blobs_.push_back({0x01, 0x02, 0x03});  // not brotli
    keys_.push_back("/broken.js");
    // The table is sorted by key.
    std::vector<size_t> order(keys_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // keys_ and blobs_ stay parallel, and only the entries are laid out in sorted order, which the
    // binary search in find needs.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys_[a] < keys_[b]; });
    // The entries keep views into keys_ and pointers into blobs_, so neither vector may change
    // after this line.
    for (size_t i : order) entries_.push_back({keys_[i], blobs_[i].data(), blobs_[i].size()});
    // The spans point into this fixture's own members, so assets_ is valid only while the fixture
    // lives.
    assets_ = {entries_, hashes_, pages_};
  }

  std::vector<std::string> keys_;
  std::vector<std::vector<unsigned char>> blobs_;
  std::vector<AssetEntry> entries_;
  const std::string_view hashes_[2] = {"'sha256-aaa='", "'sha256-bbb='"};
  const std::string_view page_sources_[1] = {"'sha256-page='"};
  const PageHashes pages_[1] = {{"/docs.html", page_sources_}};
  EmbeddedAssets assets_;
};

// Sniffing decides only for what it recognises; scripts and styles read as text.
std::string fake_sniff(std::string_view, const std::vector<std::uint8_t>& bytes) {
  // Answering "text/plain" for everything but HTML makes serve_asset fall back to the extension,
  // which is what most mime columns below check.
  return text(bytes).starts_with("<!doctype html") ? "text/html" : "text/plain";
}

// Each row traces one branch. "/index%2Ehtml" decodes to "/index.html". "/%ff%fe" decodes to
// invalid UTF-8, which becomes replacement characters, matches no key and falls to the index page.
// The missing script misses all three earlier candidates.
TEST_F(FixtureTable, RequestPathsResolveThroughTheFallbacks) {
  struct Case {
    const char* request;
    const char* key;
    const char* mime;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index%2Ehtml", "/index.html", "text/html"},
      {"/assets/app.css/", "/assets/app.css", "text/css"},
      {"/assets/app.js", "/assets/app.js", "text/javascript"},
      {"/assets/pdf.worker.mjs", "/assets/pdf.worker.mjs", "text/javascript"},
      {"/assets/cursor.svg", "/assets/cursor.svg", "image/svg+xml"},
      {"/docs", "/docs.html", "text/html"},
      {"/sub", "/sub/index.html", "text/html"},
      {"/sub/", "/sub/index.html", "text/html"},
      {"/assets/missing-1234.js", "/index.html", "text/html"},
      {"/broken.js", "/index.html", "text/html"},  // bytes that do not decompress read as absent
      {"/%ff%fe", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto served = serve_asset(assets_, c.request, fake_sniff);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->key, c.key) << c.request;
    EXPECT_EQ(served->mime, c.mime) << c.request;
    EXPECT_EQ(served->csp.has_value(), std::string(c.mime) == "text/html") << c.request;
  }
}

TEST_F(FixtureTable, HtmlCarriesThePolicyWithItsHashSources) {
  auto index = serve_asset(assets_, "/", fake_sniff);
  ASSERT_TRUE(index && index->csp);
  // The index page gets just the two global hashes, closed by ";", and none of the docs page's
  // own.
  EXPECT_NE(index->csp->find("script-src 'self' 'unsafe-inline' 'unsafe-eval' blob: data: 'sha256-aaa=' 'sha256-bbb=';"),
            std::string::npos);
  EXPECT_EQ(index->csp->find("'sha256-page='"), std::string::npos);

  auto docs = serve_asset(assets_, "/docs", fake_sniff);
  ASSERT_TRUE(docs && docs->csp);
  // The page's source follows directly after the last global one.
  EXPECT_NE(docs->csp->find("'sha256-bbb=' 'sha256-page='"), std::string::npos);
}

TEST_F(FixtureTable, DecompressesWholeFiles) {
  auto js = asset_get(assets_, "/assets/app.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(text(*js), "console.log(1)");
  // asset_get does no path normalising, so a trailing slash or a missing leading slash does not
  // find the key.
  EXPECT_FALSE(asset_get(assets_, "/assets/app.js/"));
  EXPECT_FALSE(asset_get(assets_, "assets/app.js"));
}

TEST(AssetDecompression, LargeAssetsCrossManyWindows) {
  std::string plain;
  for (int i = 0; i < 200000; ++i) plain += std::to_string(i * 7919 % 100003) + ",";
  auto packed = brotli(plain);
  // More than three input windows of compressed data means decompress must refill its input
  // several times and join many output windows.
  ASSERT_GT(packed.size(), 3 * 4096u);
  AssetEntry e{"/big.js", packed.data(), packed.size()};
  EmbeddedAssets a{std::span<const AssetEntry>(&e, 1), {}, {}};
  auto out = asset_get(a, "/big.js");
  ASSERT_TRUE(out);
  EXPECT_EQ(text(*out), plain);

  // A truncated stream is not an asset.
  AssetEntry cut{"/big.js", packed.data(), packed.size() / 2};
  EmbeddedAssets b{std::span<const AssetEntry>(&cut, 1), {}, {}};
  EXPECT_FALSE(asset_get(b, "/big.js"));
}

TEST(ContentSecurityPolicy, DirectivesInOrder) {
  std::string csp = config::content_security_policy({"'sha256-x='"});
  const char* order[] = {"default-src 'self'", "script-src ", "style-src ", "img-src ", "connect-src ",
                         "font-src ",          "worker-src ", "child-src ", "object-src 'none'", "frame-src 'none'",
                         "base-uri 'self'",    "form-action 'self'"};
  size_t at = 0;
  // Each directive is searched from where the previous one was found, so the directives must
  // appear in this order.
  for (const char* d : order) {
    size_t found = csp.find(d, at);
    ASSERT_NE(found, std::string::npos) << d;
    at = found;
  }
  // The connect-src list must appear whole and in exactly this order.
  EXPECT_NE(csp.find("connect-src 'self' ipc: http://ipc.localhost http://localhost:11434 http://127.0.0.1:11434 "
                     "https://api.anthropic.com https://api.openai.com"),
            std::string::npos);
}

// The real table the build embedded from dist/.
TEST(EmbeddedTable, EveryScriptHashMatchesItsDecompressedBytes) {
  const EmbeddedAssets& assets = embedded_assets();
  ASSERT_TRUE(asset_get(assets, "/index.html"));
  std::vector<std::string> expected;
  // Hashes are built in table order, over the decompressed bytes of each .js and .mjs entry.
  // global_hashes must therefore hold exactly those, in key order.
  for (const auto& e : assets.table) {
    auto bytes = asset_get(assets, e.key);
    ASSERT_TRUE(bytes) << e.key;
    if (!(e.key.ends_with(".js") || e.key.ends_with(".mjs"))) continue;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes->data(), bytes->size(), digest);
    // A 32-byte digest encodes to 44 base64 characters plus the terminating NUL that
    // EVP_EncodeBlock writes, which fits in the zeroed 64-byte buffer.
    unsigned char b64[64] = {};
    EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    expected.push_back("'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'");
  }
  std::vector<std::string> actual(assets.global_hashes.begin(), assets.global_hashes.end());
  EXPECT_EQ(actual, expected);
  EXPECT_TRUE(std::is_sorted(assets.table.begin(), assets.table.end(),
                             [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; }));
  // Keys under "/.vite" must not be embedded.
  for (const auto& e : assets.table) EXPECT_FALSE(e.key.starts_with("/.vite")) << e.key;
}

// The shipped table holds the product's page only: no benchmark page and none
// of the scripts only such a page uses.
TEST(EmbeddedTable, HoldsNoBenchmarkPages) {
  const EmbeddedAssets& assets = embedded_assets();
  std::vector<std::string> html;
  for (const auto& e : assets.table) {
    if (e.key.ends_with(".html")) html.emplace_back(e.key);
    EXPECT_EQ(e.key.find("bench"), std::string_view::npos) << e.key;
    EXPECT_EQ(e.key.find("peer"), std::string_view::npos) << e.key;
  }
  // There must be exactly one HTML key, and it must be "/index.html".
  EXPECT_EQ(html, std::vector<std::string>{"/index.html"});
}

}  // namespace
}  // namespace quorvel
