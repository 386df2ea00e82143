// SHA-256 digests written as 64 lowercase hexadecimal digits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ov {

std::string sha256_hex(std::string_view bytes);

// True for a digest as others write it: exactly 64 hexadecimal digits, in either case.
bool is_sha256_hex(std::string_view text);

// A digest fed in pieces. One object can hash many inputs in turn: finish_hex() leaves it
// ready for the next input, so a scan of many files reuses one context.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // The digest of everything fed since the last reset; the object starts over afterwards.
  std::string finish_hex();
  void reset();

 private:
  struct Context;
  Context* ctx_;
};

}  // namespace ov
