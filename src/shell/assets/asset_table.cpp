#include "shell/assets/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

namespace ov::shell {

std::optional<std::string> brotli_decode(std::string_view stored) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (st == nullptr) return std::nullopt;
  std::string out;
  out.reserve(stored.size());
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(stored.data());
  size_t avail_in = stored.size();
  uint8_t chunk[4096];
  BrotliDecoderResult r;
  do {
    uint8_t* next_out = chunk;
    size_t avail_out = sizeof chunk;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

StoredAssetSource::StoredAssetSource(const StoredAsset* table, std::size_t count)
    : table_(table), count_(count) {}

std::optional<std::string> StoredAssetSource::get(std::string_view key) const {
  // The generated table is sorted by key, so one binary search and one exact compare.
  const StoredAsset* end = table_ + count_;
  const StoredAsset* it = std::lower_bound(
      table_, end, key, [](const StoredAsset& a, std::string_view k) { return a.key < k; });
  if (it == end || std::string_view(it->key) != key) return std::nullopt;
  return brotli_decode(std::string_view(reinterpret_cast<const char*>(it->data), it->size));
}

}  // namespace ov::shell
