// What of the player's data the launcher set aside in its data folder, as the page tells it.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/app_state.h"

namespace ov {

// Why an entry was set aside, as the player reads it (a text of core/player_texts.h).
std::string_view set_aside_reason_text(AsideWhy why);
// Which of the player's things it was, in the page's words for them.
std::string_view players_thing_text(PlayersThing what);
// What the player has in its place now: for the settings, what the data folder holds now (their
// own file written since, else the backup copy the start read, else the defaults).
std::string_view players_thing_now_text(const DataFolder& data, PlayersThing what);

// The set-asides of the player's data the player has not yet seen, oldest first: an array of
// {"aside": where it lies now, "id", "now": players_thing_now_text, "path": where it lay,
// "what": players_thing_text, "why": set_aside_reason_text}; empty when there is none. Each is
// handed on in every answer, and at the next start, until the page says the player closed its
// notice (set_aside_notes_shown): a page whose web process ended before then loses nothing.
Json set_aside_notes(const AppState& state);
// The player closed the notice of every note up to `id`: none of them is handed on again.
void set_aside_notes_shown(const AppState& state, std::uint64_t id);

}  // namespace ov
