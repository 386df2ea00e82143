// The rules a settings record must follow before it is used or kept.
#pragma once

#include <string_view>

#include "core/player_texts.h"
#include "core/result.h"
#include "core/settings_record.h"

namespace ov {

// The Discord hosts a community link may name; the text that refuses any other host names them.
inline constexpr std::string_view kDiscordInviteHost = "discord.gg";
inline constexpr std::string_view kDiscordMainHost = "discord.com";
inline constexpr std::string_view kDiscordWwwHost = "www.discord.com";
static_assert(texts::kCommunityLink.find(kDiscordInviteHost) != std::string_view::npos &&
              texts::kCommunityLink.find(kDiscordMainHost) != std::string_view::npos);

// Success, or the text of the first rule that the record breaks.
Status validate_settings(const Settings& settings);

}  // namespace ov
