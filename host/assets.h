// The page's files, compiled into the executable brotli-compressed, and the
// rules for serving them on the app's scheme.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct AssetEntry {
  std::string_view key;  // path below dist/ with a leading "/"
  const unsigned char* data;
  std::size_t size;  // compressed size
};

struct PageHashes {
  std::string_view html_key;
  std::span<const std::string_view> sources;
};

struct EmbeddedAssets {
  std::span<const AssetEntry> table;                // sorted by key
  std::span<const std::string_view> global_hashes;  // one "'sha256-…'" per script asset
  std::span<const PageHashes> page_hashes;          // inline scripts/styles of each HTML page
};

// The table the build generated from dist/.
const EmbeddedAssets& embedded_assets();

// The plain bytes of `key`, or nothing when it is absent or does not decompress.
std::optional<std::vector<std::uint8_t>> asset_get(const EmbeddedAssets& assets, std::string_view key);

// The global hash sources followed by the page's own list.
std::vector<std::string> hash_sources(const EmbeddedAssets& assets, std::string_view html_key);

// Guesses a media type from content; returns "" when it cannot tell.
using ContentSniffer = std::function<std::string(std::string_view key, const std::vector<std::uint8_t>& bytes)>;

struct ServedAsset {
  std::string key;
  std::vector<std::uint8_t> bytes;
  std::string mime;
  std::optional<std::string> csp;  // present for HTML assets
};

// Media type from a key's extension ("" when unknown).
std::string mime_from_extension(std::string_view key);

// Percent-decodes a URL path as UTF-8, replacing invalid sequences with U+FFFD.
std::string percent_decode(std::string_view path);

// Answers a request for `request_path` on the app's scheme: trailing "/" and
// percent-decoding, then the path, path + ".html", path + "/index.html" and
// finally "index.html". Nothing only when not even "index.html" is present.
std::optional<ServedAsset> serve_asset(const EmbeddedAssets& assets, std::string_view request_path,
                                       const ContentSniffer& sniff);

}  // namespace quorvel
