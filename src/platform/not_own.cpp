/*
 * Builds the refusal texts for entries that are not the player's own. It later recognizes any of
 * them by the clause that all three texts end with.
 */
#include "platform/not_own.h"

#include "core/fill_text.h"
#include "core/paths.h"
#include "core/player_texts.h"

namespace ov {
namespace {

// How every one of the texts ends.
constexpr std::string_view kNothingChanged =
    texts::kOthersCanWrite.substr(texts::kOthersCanWrite.rfind(';'));
// kNothingChanged is kOthersCanWrite's tail from its last ';'. The build stops if either other
// text ends differently, and is_not_own_text relies on that ending.
static_assert(texts::kNotPlainFile.ends_with(kNothingChanged) &&
              texts::kNotPlainFolder.ends_with(kNothingChanged));

}  // namespace

std::string not_own_text(NotOwnCause cause, const std::filesystem::path& what) {
  const std::string path = path_text_lossy(what);
  // The starting value covers NotPlainFolder.
  std::string_view text = texts::kNotPlainFolder;
  switch (cause) {
    case NotOwnCause::OthersCanWrite:
      text = texts::kOthersCanWrite;
      break;
    case NotOwnCause::NotPlainFile:
      text = texts::kNotPlainFile;
      break;
    case NotOwnCause::NotPlainFolder:
      break;
  }
  return fill_text(text, {{"path", path}});
}

std::string not_own_text(const WalkStop& stop) {
  // A stop with no link means another account owns or can write the entry. A link is told as a
  // file or a folder by whether the stop was at an entry.
  if (!stop.link) return not_own_text(NotOwnCause::OthersCanWrite, stop.at);
  return not_own_text(stop.entry ? NotOwnCause::NotPlainFile : NotOwnCause::NotPlainFolder,
                      stop.at);
}

bool is_not_own_text(std::string_view text) {
  return text.ends_with(kNothingChanged);
}

}  // namespace ov
