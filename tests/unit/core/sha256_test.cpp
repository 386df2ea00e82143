/*
 * Checks the SHA-256 helpers: the one-shot sha256_hex against fixed digests, and the streaming
 * Sha256 context, fed with update and closed with finish_hex, against the one-shot result of the
 * same bytes. The tests require that a context can be reused after finish_hex with no reset, and
 * that reset drops anything fed before it.
 */
#include "core/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace ov {
namespace {

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Sizes around the usual read-buffer length, hashed whole and streamed in uneven pieces
// through one reused context.
TEST(Sha256, StreamedPiecesMatchWholeBuffer) {
  // One context serves every size and piece length, so each finish_hex must leave it empty; any
  // carried-over state would spoil the next comparison.
  Sha256 streamed;
  for (size_t size : {0u, 1u, 65535u, 65536u, 65537u}) {
    std::string data(size, '\0');
    // Each byte is (i * 131 + 7) mod 256, e.g. byte 1 is 138, so the data is not uniform and
    // misplaced pieces would change the digest.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    const std::string whole = sha256_hex(data);
    for (size_t piece : {1u, 4096u, 65536u}) {
      // For size 65537 and piece 65536 this feeds 65536 bytes, then the 1 left; size 0 feeds
      // nothing, so finish_hex must give the empty input's digest.
      for (size_t at = 0; at < size; at += piece) {
        streamed.update(data.data() + at, std::min(piece, size - at));
      }
      EXPECT_EQ(streamed.finish_hex(), whole) << "size " << size << " piece " << piece;
    }
  }
  EXPECT_EQ(sha256_hex(std::string(1, 'a')),
            "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb");
}

TEST(Sha256, ResetDropsEarlierInput) {
  Sha256 sha;
  sha.update("garbage");
  sha.reset();
  sha.update("abc");
  EXPECT_EQ(sha.finish_hex(), sha256_hex("abc"));
}

}  // namespace
}  // namespace ov
