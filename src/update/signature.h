// Ed25519 signatures over launcher update archives.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ov {

// The public key that update archives must be signed with, fixed when the launcher is built:
// 64 hexadecimal digits of the 32-byte key.
std::string_view built_in_update_public_key();

// Standard base64 (with padding) to bytes; nothing for any other text.
std::optional<std::string> decode_base64(std::string_view text);
// Hexadecimal digits (either case) to bytes; nothing for an odd length or another character.
std::optional<std::string> decode_hex(std::string_view text);

// True when `signature` (64 raw bytes) is a valid Ed25519 signature of `message` under the
// raw 32-byte `public_key`.
bool verify_ed25519(std::string_view public_key, std::string_view message,
                    std::string_view signature);

}  // namespace ov
