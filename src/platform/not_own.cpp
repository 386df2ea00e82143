#include "platform/not_own.h"

#include "core/paths.h"

namespace ov {
namespace {

constexpr const char* kNothingChanged = "; nothing was changed";

}  // namespace

std::string not_own_text(NotOwnCause cause, const std::filesystem::path& what) {
  const std::string path = path_text_lossy(what);
  switch (cause) {
    case NotOwnCause::OthersCanWrite:
      return "Other accounts can write " + path + kNothingChanged;
    case NotOwnCause::NotPlainFile:
      return path + " is not a plain file of your own" + kNothingChanged;
    case NotOwnCause::NotPlainFolder:
      break;
  }
  return path + " is not a plain folder of your own" + kNothingChanged;
}

std::string not_own_text(const WalkStop& stop) {
  if (!stop.link) return not_own_text(NotOwnCause::OthersCanWrite, stop.at);
  return not_own_text(stop.entry ? NotOwnCause::NotPlainFile : NotOwnCause::NotPlainFolder,
                      stop.at);
}

bool is_not_own_text(std::string_view text) {
  return text.ends_with(kNothingChanged);
}

}  // namespace ov
