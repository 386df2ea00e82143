#include "app/set_aside_notes.h"

#include "core/player_texts.h"

namespace ov {

std::string_view set_aside_reason_text(AsideWhy why) {
  switch (why) {
    case AsideWhy::AnotherOwner:
      return texts::kSetAsideAnotherOwner;
    case AsideWhy::OthersCanWrite:
      return texts::kSetAsideOthersCanWrite;
    case AsideWhy::RootOwns:
      return texts::kSetAsideRootOwns;
    case AsideWhy::RootOwnsFolder:
      return texts::kSetAsideRootOwnsFolder;
    case AsideWhy::MoreThanOneLink:
      return texts::kSetAsideMoreThanOneLink;
    case AsideWhy::Link:
      return texts::kSetAsideLink;
    case AsideWhy::NotAFile:
      return texts::kSetAsideNotAFile;
    case AsideWhy::NotAFolder:
      return texts::kSetAsideNotAFolder;
    case AsideWhy::NotMadeHere:
      return texts::kSetAsideNotMadeHere;
  }
  return texts::kSetAsideNotAFile;
}

Json take_set_aside_notes(const AppState& state) {
  Json notes = Json::array();
  for (const SetAsideNote& note : state.dataFolder.take_set_aside_notes()) {
    notes.push_back(Json{{"aside", note.aside},
                         {"path", note.path},
                         {"why", std::string(set_aside_reason_text(note.why))}});
  }
  return notes;
}

}  // namespace ov
