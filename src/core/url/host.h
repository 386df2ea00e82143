// Host parsing for the URL parser: domains (with IDNA), IPv4 and IPv6 addresses, opaque hosts.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace ov::url_detail {

// Parses the host text of an authority and gives its serialised form. Special schemes get
// domains and IPv4 addresses; other schemes get opaque hosts. Both accept "[IPv6]".
Result<std::string> parse_host(std::string_view input, bool special);

// Replaces every ill-formed UTF-8 sequence with U+FFFD, as a UTF-8 decoder does.
std::string to_well_formed_utf8(std::string_view input);

// Appends byte b as "%XX" (upper-case hex).
void append_percent_encoded(std::string& out, unsigned char b);

}  // namespace ov::url_detail
