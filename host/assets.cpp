/*
 * Looks up page files in a table of brotli-compressed blobs sorted by key, and decompresses them.
 * It also turns a request path into a served file: the path loses one trailing slash, is
 * percent-decoded to valid UTF-8, and is tried under four candidate keys. The media type comes
 * from the caller's sniffer, or else from the extension. HTML answers also carry a content
 * security policy built from the global hash sources plus the page's own.
 */
#include "host/assets.h"

#include <brotli/decode.h>
#include <glib.h>

#include <algorithm>

#include "host/config.h"

namespace quorvel {

namespace {

const AssetEntry* find(const EmbeddedAssets& assets, std::string_view key) {
  // This is a binary search, so the table must be sorted by key with the same byte-wise order. A
  // lower bound that is not an exact match means the key is absent.
  auto it = std::lower_bound(assets.table.begin(), assets.table.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == assets.table.end() || it->key != key) return nullptr;
  return &*it;
}

// Streams the compressed bytes through the decoder in 4 KiB windows.
std::optional<std::vector<std::uint8_t>> decompress(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(size);
  std::uint8_t window[4096];
  const std::uint8_t* next_in = data;
  std::size_t avail_in = 0, pos = 0;
  BrotliDecoderResult r;
  for (;;) {
    // A new input window is handed over only once the decoder has used all of the last one. For
    // example, 10000 compressed bytes are fed as 4096, 4096 and 1808.
    if (avail_in == 0 && pos < size) {
      next_in = data + pos;
      avail_in = std::min<std::size_t>(4096, size - pos);
      pos += avail_in;
    }
    std::uint8_t* next_out = window;
    std::size_t avail_out = sizeof window;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Whatever the decoder wrote this round, possibly nothing, is kept before the window is
    // reused.
    out.insert(out.end(), window, next_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS || r == BROTLI_DECODER_RESULT_ERROR) break;
    // If the decoder still asks for input after every byte has been given, the stream ends early,
    // so it reads as absent rather than as a partial file.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && avail_in == 0 && pos >= size) break;  // truncated
  }
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> asset_get(const EmbeddedAssets& assets, std::string_view key) {
  const AssetEntry* e = find(assets, key);
  if (!e) return std::nullopt;
  return decompress(e->data, e->size);
}

std::vector<std::string> hash_sources(const EmbeddedAssets& assets, std::string_view html_key) {
  std::vector<std::string> out(assets.global_hashes.begin(), assets.global_hashes.end());
  for (const auto& page : assets.page_hashes) {
    // Each page entry whose key matches adds its sources, in table order, after all the globals.
    if (page.html_key == html_key) out.insert(out.end(), page.sources.begin(), page.sources.end());
  }
  return out;
}

std::string mime_from_extension(std::string_view key) {
  // The last dot decides, even inside a directory name: "/v1.2/file" gives the extension "2/file"
  // and so no type.
  auto dot = key.rfind('.');
  if (dot == std::string_view::npos) return "";
  std::string_view ext = key.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "json") return "application/json";
  if (ext == "ico") return "image/vnd.microsoft.icon";
  return "";
}

std::string percent_decode(std::string_view path) {
  std::string in(path);
  GBytes* raw = g_uri_unescape_bytes(in.c_str(), static_cast<gssize>(in.size()), nullptr, nullptr);
  if (!raw) {
    // A malformed escape ("%zz"): keep the text as it stands.
    gchar* valid = g_utf8_make_valid(in.c_str(), static_cast<gssize>(in.size()));
    std::string out(valid);
    g_free(valid);
    return out;
  }
  gsize n = 0;
  const char* p = static_cast<const char*>(g_bytes_get_data(raw, &n));
  gchar* valid = g_utf8_make_valid(p ? p : "", static_cast<gssize>(n));
  std::string out(valid);
  g_free(valid);
  g_bytes_unref(raw);
  return out;
}

std::optional<ServedAsset> serve_asset(const EmbeddedAssets& assets, std::string_view request_path,
                                       const ContentSniffer& sniff) {
  std::string_view p = request_path;
  // Only one trailing slash is dropped, before decoding. For example, "/sub/" becomes "/sub", then
  // "sub", and the keys "/sub", "/sub.html" and "/sub/index.html" are tried in turn.
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string path = percent_decode(p);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // The last candidate makes any unknown path fall back to the main page, provided that page is
  // present and decompresses.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  for (const auto& c : candidates) {
    std::string key = "/" + c;
    auto bytes = asset_get(assets, key);
    if (!bytes) continue;

    ServedAsset out;
    out.key = key;
    out.bytes = std::move(*bytes);
    std::string mime;
    // SVG keys skip the sniffer. A sniffer answer of "text/plain" counts as no answer, so scripts
    // and styles still get their extension's type.
    if (!ends_with(key, ".svg") && sniff) mime = sniff(key, out.bytes);
    if (mime.empty() || mime == "text/plain") mime = mime_from_extension(key);
    if (mime.empty()) mime = "application/octet-stream";
    out.mime = mime;
    if (mime == "text/html") out.csp = config::content_security_policy(hash_sources(assets, key));
    return out;
  }
  return std::nullopt;
}

}  // namespace quorvel
