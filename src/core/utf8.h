// UTF-8 checks and repairs for text that comes from files, processes and file names.
#pragma once

#include <string>
#include <string_view>

namespace ov {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 with each maximal ill-formed subpart replaced by one U+FFFD, the way
// WHATWG decoders do, so the same bytes always give the same text.
std::string utf8_lossy(std::string_view bytes);

// The text with Unicode White_Space removed from both ends.
std::string trim_unicode(std::string_view text);

}  // namespace ov
