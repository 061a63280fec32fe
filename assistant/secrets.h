// The store of the user's AI provider keys: "secrets.json" in the application
// data folder, one AES-256-GCM entry per provider. The key that encrypts the
// entries is never stored: it is derived on every use from a fixed label and
// this machine's identifier, so the file opens only on the machine that wrote it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/platform.h"
#include "host/result.h"

namespace quorvel::secrets {

// Hashed in front of the machine identifier to make the store key. It must
// stay byte for byte the same in every version: any other label makes every
// stored key undecryptable.
inline constexpr std::string_view kStoreKeyLabel = "quorvel.secrets.aes256gcm.v1";
static_assert(kStoreKeyLabel.size() == 28);

inline constexpr std::string_view kStoreFileName = "secrets.json";
inline constexpr std::string_view kInstallIdFileName = "install-id";
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;

// Bytes that are wiped when they go.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t n) : bytes_(n) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  void resize(std::size_t n);  // wipes what a shrink drops
  std::span<const std::uint8_t> span() const { return bytes_; }

 private:
  void wipe();
  std::vector<std::uint8_t> bytes_;
};

// Wipes a text in place (its bytes are overwritten; its length is kept).
void wipe(std::string& text);

// The application data folder, created with its missing parents.
Result<std::filesystem::path> app_dir(const Platform& platform);

// The platform UUID in the output of the platform's registry tool, or nothing:
// the value after "=" between double quotes on a line naming IOPlatformUUID.
std::optional<std::string> platform_uuid_from_registry_output(std::string_view output);

// SHA-256 of the label followed by the machine identifier's bytes.
SecretBytes store_key_for(std::string_view machine_id);

// The machine identifier (platform UUID, else "install-id", created when it
// does not exist) turned into the store key. An install id that cannot be
// read or is blank makes the store unavailable, with a text naming the file,
// and is never replaced.
Result<SecretBytes> derive_key(const Platform& platform);

// Standard base64 with padding, and its strict inverse: only text that
// encodes back to itself is accepted.
std::string encode_base64(std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);

// AES-256-GCM without associated data; the 16-byte tag follows the encrypted
// bytes. Errors are the cipher's texts, never empty.
Result<std::vector<std::uint8_t>> seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                       std::span<const std::uint8_t> plaintext);
Result<SecretBytes> open_sealed(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                std::span<const std::uint8_t> sealed);

// The whole store: {"version": 1} when the file is missing or empty.
Result<nlohmann::json> read_store(const Platform& platform);
// The file form: two-space indent, members in byte order at every level, no
// final line break.
Result<std::string> store_file_text(const nlohmann::json& value);
// Writes the store whole or not at all, mode 0600 from creation.
Result<void> write_store(const Platform& platform, const nlohmann::json& value);

// The three commands.
Result<std::optional<std::string>> get_provider_key(const Platform& platform, const std::string& provider);
// A provider's API key is a short token; longer text is refused unstored.
inline constexpr std::size_t kMaxProviderKeyBytes = 16 * 1024;
inline constexpr const char* kProviderKeyTooLong = "the key is too long: a provider key may have at most 16384 bytes";

Result<void> set_provider_key(const Platform& platform, const std::string& provider, const std::string& key);
Result<void> clear_provider_key(const Platform& platform, const std::string& provider);

}  // namespace quorvel::secrets
