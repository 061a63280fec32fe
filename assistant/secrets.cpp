/*
 * Keeps each AI provider's API key encrypted in one JSON file in the application data folder.
 * Every command reads the whole store and derives the store key afresh from this machine's
 * identifier: the registry tool's platform UUID, or else a generated install id. It then seals or
 * opens one entry with AES-256-GCM and, for changes, writes the whole store back atomically.
 * Entries hold a base64 nonce and ciphertext, decoded only in canonical form. Key and plaintext
 * bytes travel in SecretBytes, which overwrites them when they are released or shrunk.
 */
#include "assistant/secrets.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "host/file_read.h"
#include "host/fsutil.h"
#include "host/json_util.h"
#include "host/utf8.h"

namespace quorvel::secrets {
namespace fs = std::filesystem;
using nlohmann::json;

// ---- wiped bytes ----

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }

// Wipes what this object already holds before taking the other's bytes, then empties the other so
// its destructor has nothing left to wipe. A self-move changes nothing.
SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

SecretBytes::~SecretBytes() { wipe(); }

void SecretBytes::wipe() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

// Only the tail that a shrink drops is cleansed, before the vector loses sight of it.
void SecretBytes::resize(std::size_t n) {
  if (n < bytes_.size()) OPENSSL_cleanse(bytes_.data() + n, bytes_.size() - n);
  bytes_.resize(n);
}

// The length is kept and the bytes become unreadable, so the caller still holds a string of the
// same size.
void wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

namespace {

// The newest OpenSSL error text, or `fallback` when OpenSSL set none (a GCM
// tag that does not match sets no error at all).
std::string openssl_error(std::string_view fallback) {
  // ERR_get_error pops the oldest error first, so the loop ends holding the newest one and leaves
  // the queue empty for the next call.
  unsigned long code = 0, last = 0;
  while ((code = ERR_get_error()) != 0) last = code;
  if (last == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(last, buf, sizeof buf);
  // A code whose text comes back empty also falls back, so the result is never empty.
  return buf[0] ? std::string(buf) : std::string(fallback);
}

Result<void> random_bytes(std::uint8_t* out, std::size_t n) {
  // Cleared first so that a stale error from an earlier call is not reported as this one's.
  ERR_clear_error();
  if (RAND_bytes(out, static_cast<int>(n)) != 1) return err(openssl_error("the system's random source failed"));
  return {};
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Runs the platform's registry tool when it is installed. It is looked up on
// PATH without starting anything, so a machine without it costs no fork.
std::optional<std::string> registry_tool_output() {
  // The found path is freshly allocated or null. The unique_ptr frees it on every return.
  std::unique_ptr<gchar, decltype(&g_free)> program(g_find_program_in_path("ioreg"), &g_free);
  if (!program) return std::nullopt;
  gchar* argv[] = {program.get(), const_cast<gchar*>("-d2"), const_cast<gchar*>("-c"),
                   const_cast<gchar*>("IOPlatformExpertDevice"), nullptr};
  gchar* out = nullptr;
  GError* error = nullptr;
  // Only stdout is captured. The exit status is not looked at, so whatever the tool printed goes
  // to the parser, which decides.
  const gboolean started = g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, &out,
                                        nullptr, nullptr, &error);
  if (error) g_error_free(error);
  if (!started) {
    g_free(out);
    return std::nullopt;
  }
  std::string text = out ? out : "";
  g_free(out);
  return text;
}

// The machine identifier where the platform gives none: "install-id" in the
// data folder, created once with fresh random bytes. Only a file that does
// not exist is created: one that cannot be read or holds nothing is reported
// and left as it is, since every stored key was sealed with the identifier it
// held (a mode put back, a disk remounted, a backup restored brings them back).
Result<std::string> install_id(const Platform& platform) {
  auto dir = app_dir(platform);
  if (!dir) return err(dir.error());
  const fs::path path = *dir / std::string(kInstallIdFileName);
  const std::string unavailable = "The key store is unavailable: the install id file " + path.string();
  const std::string left = "; it was left as it is";
  // The first pass reads the file and creates it only when absent. A second pass happens only when
  // the move found something already at the name, and it rereads so that the id on disk, such as
  // another launch's, is the one used.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto existing = read_file_if_present(path);
    if (!existing) return err(unavailable + " cannot be read (" + existing.error() + ")" + left);
    if (*existing) {
      const std::string_view id = trim(**existing);
      if (id.empty()) return err(unavailable + " is empty" + left);
      return std::string(id);
    }
    if (attempt > 0) break;
    // Sixteen random bytes give a 24-character base64 identifier.
    SecretBytes raw(16);
    if (auto r = random_bytes(raw.data(), raw.size()); !r) return err(r.error());
    std::string id = encode_base64(raw.span());
    // It is key material: private from the start and written whole, and it
    // never replaces a file that appeared meanwhile (another launch's).
    Fd dir_fd(::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd.ok()) return err(errno_text());
    const std::string name(kInstallIdFileName);
    auto tmp = write_temporary_at(dir_fd.get(), name, id, 0600);
    if (!tmp) return err(tmp.error());
    // The temporary is removed whenever it did not take the name, whether the move failed or found
    // the name taken.
    auto moved = move_into_place_at(dir_fd.get(), tmp->name, name, std::nullopt);
    if (!moved || !*moved) ::unlinkat(dir_fd.get(), tmp->name.c_str(), 0);
    if (!moved) return err(moved.error());
    if (*moved) {
      sync_folder_soon(dir_fd.get());
      return id;
    }
  }
  // Something stands at the name that reads as nothing: a link to nowhere.
  return err(unavailable + " cannot be read (it is a link to a missing file)" + left);
}

// An entry's base64 member, strictly decoded, with the member's name in front
// of a decoding error.
Result<std::vector<std::uint8_t>> decode_member(std::string_view what, const std::string& text) {
  auto bytes = decode_base64_strict(text);
  if (!bytes) return err(std::string(what) + " b64: " + bytes.error());
  return bytes;
}

}  // namespace

// ---- folder, identifier, key ----

Result<fs::path> app_dir(const Platform& platform) {
  const fs::path dir = platform.app_data_dir();
  if (dir.empty()) return err("the application data folder is unknown");
  std::error_code ec;
  // An existing folder is no error here. Whether the path really is a folder is checked on the
  // next line, and a failed check also reports ENOTDIR's text.
  fs::create_directories(dir, ec);
  if (ec) return err(ec.message());
  if (!fs::is_directory(dir, ec)) return err(std::string(std::strerror(ENOTDIR)));
  return dir;
}

std::optional<std::string> platform_uuid_from_registry_output(std::string_view output) {
  // Lossy conversion keeps invalid bytes in the tool's output from stopping the search. The loop
  // runs while at equals the size, so a last line without a line break is still read.
  const std::string text = utf8_lossy(output);
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string_view line(text.data() + at, nl - at);
    at = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find("IOPlatformUUID") == std::string_view::npos) continue;

    // Splits the line at every double quote. For example, `| "IOPlatformUUID" = "ABC"` gives `| `,
    // `IOPlatformUUID`, ` = `, `ABC` and an empty piece; ` = ` ends in "=", so `ABC` is returned.
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
      const std::size_t q = line.find('"', start);
      if (q == std::string_view::npos) {
        pieces.push_back(line.substr(start));
        break;
      }
      pieces.push_back(line.substr(start, q - start));
      start = q + 1;
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (trim(pieces[i]).empty()) continue;
      std::string_view head = pieces[i];
      while (is_space(head.back())) head.remove_suffix(1);
      if (head.back() != '=') continue;
      // A line that ends with "=" has no value; the search goes on with the next line.
      if (i + 1 >= pieces.size()) break;
      if (!pieces[i + 1].empty()) return std::string(pieces[i + 1]);
      ++i;  // an empty value: walk on from the piece after it
    }
  }
  return std::nullopt;
}

// The 32 bytes of SHA-256 exactly fill the AES-256 key. The same label and identifier always give
// the same key.
SecretBytes store_key_for(std::string_view machine_id) {
  SecretBytes key(32);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned int len = 0;
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, kStoreKeyLabel.data(), kStoreKeyLabel.size());
  EVP_DigestUpdate(ctx, machine_id.data(), machine_id.size());
  EVP_DigestFinal_ex(ctx, key.data(), &len);
  EVP_MD_CTX_free(ctx);
  return key;
}

Result<SecretBytes> derive_key(const Platform& platform) {
  std::string machine_id;
  // An absent tool, empty output or no UUID all fall through to the install id. The parser never
  // returns an empty UUID, so an empty identifier always means the fallback.
  if (auto output = registry_tool_output()) {
    if (auto uuid = platform_uuid_from_registry_output(*output)) machine_id = std::move(*uuid);
  }
  if (machine_id.empty()) {
    auto id = install_id(platform);
    if (!id) return err(id.error());
    machine_id = std::move(*id);
  }
  SecretBytes key = store_key_for(machine_id);
  // The identifier alone determines the key, so its copy is overwritten once the key exists.
  wipe(machine_id);
  return key;
}

// ---- base64 ----

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  gchar* text = g_base64_encode(bytes.data(), bytes.size());
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

Result<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  // GLib's decoder skips characters outside the alphabet and tolerates
  // missing or surplus padding, so the text is checked first: only the
  // standard alphabet, padding only as the last one or two characters, and
  // a last quantum that encodes back to itself (its left-over bits zero), so
  // that a text is taken only as the one canonical form of its bytes.
  if (text.size() % 4 != 0) return err("not standard base64: the length is not a multiple of 4");
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/';
    // Accepts "AB==" and "ABC=", but rejects "AB=C" and "A===" because "=" may stand only in the
    // last two places.
    const bool padding = c == '=' && (i == n - 1 || (i == n - 2 && text[n - 1] == '='));
    if (!letter && !padding) return err("not standard base64: invalid character");
  }
  // Three bytes per four characters plus slack, so the decoder never writes past the buffer. For
  // example, "AB==" gets six bytes and decodes to one.
  std::vector<std::uint8_t> bytes(n / 4 * 3 + 3);
  gint state = 0;
  guint save = 0;
  const gsize len = g_base64_decode_step(text.data(), n, bytes.data(), &state, &save);
  bytes.resize(len);
  // Empty text decodes to no bytes and is accepted.
  if (n > 0) {
    // With 4 bytes, (4-1)/3*3 is 3, so the tail is 1 byte; with 3 bytes the tail is 3. Re-encoding
    // those bytes must reproduce the last four characters, so set leftover bits or altered padding
    // fail the comparison.
    const std::size_t tail = len - (len - 1) / 3 * 3;  // the last quantum's 1 to 3 bytes
    gchar* last = g_base64_encode(bytes.data() + len - tail, tail);
    const bool canonical = text.substr(n - 4) == last;
    g_free(last);
    if (!canonical) return err("not standard base64: padding or trailing bits are not canonical");
  }
  return bytes;
}

// ---- cipher ----

Result<std::vector<std::uint8_t>> seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                       std::span<const std::uint8_t> plaintext) {
  // Checked before OpenSSL reads 32 key bytes and 12 nonce bytes through these pointers.
  if (key.size() != 32) return err("the store key is not 32 bytes");
  if (nonce.size() != kNonceBytes) return err("the nonce is not 12 bytes");
  ERR_clear_error();
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  // GCM adds no padding: the encrypted part is as long as the plaintext, and the tag is written
  // right after it.
  std::vector<std::uint8_t> out(plaintext.size() + kTagBytes);
  int n = 0, fin = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &n, plaintext.data(), static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, out.data() + n + fin) != 1) {
    // Partial output is overwritten before the error is returned.
    OPENSSL_cleanse(out.data(), out.size());
    return err(openssl_error("the cipher failed"));
  }
  out.resize(static_cast<std::size_t>(n + fin) + kTagBytes);
  return out;
}

Result<SecretBytes> open_sealed(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                std::span<const std::uint8_t> sealed) {
  if (key.size() != 32) return err("the store key is not 32 bytes");
  if (nonce.size() != kNonceBytes) return err("the nonce is not 12 bytes");
  // Exactly 16 bytes is a valid sealed empty secret.
  if (sealed.size() < kTagBytes) return err("the ciphertext is shorter than its authentication tag");
  ERR_clear_error();
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  const std::size_t body = sealed.size() - kTagBytes;
  // The spare 16 bytes give the final call room. The later resize trims them and wipes whatever it
  // drops.
  SecretBytes out(body + 16);
  std::array<std::uint8_t, kTagBytes> tag{};
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(body), sealed.end(), tag.begin());
  int n = 0, fin = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out.data(), &n, sealed.data(), static_cast<int>(body)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &fin) != 1) {
    return err(openssl_error(
        "authentication failed: the entry was written on another machine or under another key, or it is damaged"));
  }
  out.resize(static_cast<std::size_t>(n + fin));
  return out;
}

// ---- the file ----

Result<json> read_store(const Platform& platform) {
  auto dir = app_dir(platform);
  if (!dir) return err(dir.error());
  auto text = read_file_if_present(*dir / std::string(kStoreFileName));
  if (!text) return err(text.error());
  // A missing file and an empty one both read as a fresh store. Anything else must parse as JSON,
  // and parse_json's error is passed on.
  if (!*text || (*text)->empty()) return json{{"version", 1}};
  return parse_json(**text);
}

Result<std::string> store_file_text(const json& value) {
  // A discarded value is what a failed nlohmann parse yields, and it has no file form.
  if (value.is_discarded()) return err("the store is not a JSON value");
  JsonWriter writer(true);
  writer.value(value);
  return writer.take();
}

Result<void> write_store(const Platform& platform, const json& value) {
  auto dir = app_dir(platform);
  if (!dir) return err(dir.error());
  auto text = store_file_text(value);
  if (!text) return err(text.error());
  // Whole or not at all, and never readable by others, not even for a moment.
  return write_file_atomic(*dir / std::string(kStoreFileName), *text, 0600);
}

// ---- commands ----

Result<std::optional<std::string>> get_provider_key(const Platform& platform, const std::string& provider) {
  auto store = read_store(platform);
  if (!store) return err(store.error());
  // A store that is not an object, or has no such provider, means no key is stored, which is not
  // an error.
  if (!store->is_object() || !store->contains(provider)) return std::optional<std::string>();
  const json& entry = (*store)[provider];
  // The entry's shape is checked before any key is derived, so a malformed entry never runs the
  // registry tool or creates an install id.
  if (!entry.is_object() || !entry.contains("nonce") || !entry["nonce"].is_string()) return err("entry missing nonce");
  if (!entry.contains("ciphertext") || !entry["ciphertext"].is_string()) return err("entry missing ciphertext");

  auto key = derive_key(platform);
  if (!key) return err(key.error());
  auto nonce = decode_member("nonce", entry["nonce"].get<std::string>());
  if (!nonce) return err(nonce.error());
  auto sealed = decode_member("ciphertext", entry["ciphertext"].get<std::string>());
  if (!sealed) return err(sealed.error());
  // Checked here so that the error names the stored size; open_sealed would refuse it too.
  if (nonce->size() != kNonceBytes) {
    return err("stored nonce is " + std::to_string(nonce->size()) + " bytes; it must be 12");
  }
  auto plain = open_sealed(key->span(), *nonce, *sealed);
  if (!plain) return err("decrypt: " + plain.error());
  const std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
  // Only valid UTF-8 is returned as text. The SecretBytes holding the plaintext is wiped when the
  // function returns.
  if (!is_valid_utf8(text)) return err("the decrypted key is not valid UTF-8");
  return std::optional<std::string>(std::string(text));
}

Result<void> set_provider_key(const Platform& platform, const std::string& provider, const std::string& key) {
  // Checked first, so a too-long key never reaches the store or the key derivation.
  if (key.size() > kMaxProviderKeyBytes) return err(kProviderKeyTooLong);
  auto store = read_store(platform);
  if (!store) return err(store.error());
  if (!store->is_object()) return err("secrets store malformed");
  json& object = *store;
  // The version is added only when it is missing; an existing value is kept.
  if (!object.contains("version")) object["version"] = 1;

  // An empty key removes the entry instead of storing an empty ciphertext.
  if (key.empty()) {
    object.erase(provider);
  } else {
    auto store_key = derive_key(platform);
    if (!store_key) return err(store_key.error());
    // Every write draws a fresh random nonce, since GCM must never reuse a nonce with the same
    // key.
    std::array<std::uint8_t, kNonceBytes> nonce{};
    if (auto r = random_bytes(nonce.data(), nonce.size()); !r) return err(r.error());
    auto sealed = seal(store_key->span(),
                       nonce, std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
    if (!sealed) return err("encrypt: " + sealed.error());
    // Replaces any earlier entry for this provider whole.
    object[provider] = json{{"nonce", encode_base64(nonce)}, {"ciphertext", encode_base64(*sealed)}};
  }
  // The whole store goes back, with the other providers' entries unchanged.
  return write_store(platform, object);
}

Result<void> clear_provider_key(const Platform& platform, const std::string& provider) {
  auto store = read_store(platform);
  if (!store) return err(store.error());
  // Erasing a provider that is absent changes nothing, yet the store is still written back.
  if (store->is_object()) store->erase(provider);
  return write_store(platform, *store);
}

}  // namespace quorvel::secrets
