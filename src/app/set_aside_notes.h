// What of the player's data the launcher set aside in its data folder, as the page tells it.
#pragma once

#include "app/app_state.h"

namespace ov {

// Why an entry was set aside, as the player reads it (a text of core/player_texts.h).
std::string_view set_aside_reason_text(AsideWhy why);

// The set-asides of the player's data not yet handed to the page, each once: an array of
// {"path": where it lay, "aside": where it lies now, "why": set_aside_reason_text}, oldest first;
// empty when there is none.
Json take_set_aside_notes(const AppState& state);

}  // namespace ov
