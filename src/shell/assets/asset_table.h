// The page's files as compiled into the program: Brotli-compressed bytes under exact keys.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ov::shell {

struct StoredAsset {
  const char* key;
  const unsigned char* data;
  std::size_t size;
};

// Filled in by the generated table of the build.
extern const StoredAsset kStoredAssets[];
extern const std::size_t kStoredAssetCount;

// Where the request handler finds decoded assets; tests give their own.
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // The decoded bytes under exactly this key, or nothing when the key is unknown or the
  // stored bytes do not decode.
  virtual std::optional<std::string> get(std::string_view key) const = 0;
};

// Decodes one Brotli stream; nothing when it is corrupt or ends early.
std::optional<std::string> brotli_decode(std::string_view stored);

// A source over a table of stored (compressed) assets.
class StoredAssetSource : public AssetSource {
 public:
  StoredAssetSource(const StoredAsset* table, std::size_t count);
  std::optional<std::string> get(std::string_view key) const override;
  std::size_t size() const { return count_; }

 private:
  const StoredAsset* table_;
  std::size_t count_;
};

// The table compiled into this program.
const StoredAssetSource& embedded_assets();

}  // namespace ov::shell
