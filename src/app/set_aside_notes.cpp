#include "app/set_aside_notes.h"

#include "core/player_texts.h"
#include "platform/saved_settings.h"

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

std::string_view players_thing_text(PlayersThing what) {
  switch (what) {
    case PlayersThing::Settings:
      return texts::kSetAsideWhatSettings;
    case PlayersThing::SettingsBackup:
      return texts::kSetAsideWhatSettingsBackup;
    case PlayersThing::Log:
      return texts::kSetAsideWhatLog;
    case PlayersThing::PreviousLog:
      return texts::kSetAsideWhatPreviousLog;
    case PlayersThing::Sessions:
      return texts::kSetAsideWhatSessions;
    case PlayersThing::Activity:
      return texts::kSetAsideWhatActivity;
    case PlayersThing::CleanupList:
      return texts::kSetAsideWhatCleanupList;
    case PlayersThing::Quarantine:
      return texts::kSetAsideWhatQuarantine;
    case PlayersThing::QuarantinedFile:
      return texts::kSetAsideWhatQuarantinedFile;
    case PlayersThing::EngineFolder:
      return texts::kSetAsideWhatEngineFolder;
    case PlayersThing::SignIn:
      return texts::kSetAsideWhatSignIn;
  }
  return texts::kSetAsideWhatSettings;
}

std::string_view players_thing_now_text(const DataFolder& data, PlayersThing what) {
  switch (what) {
    case PlayersThing::Settings:
      // As the start reads them: settings.json (written since), else the backup, else the
      // defaults.
      if (usable_settings_text(data, DataFile::Settings)) return texts::kSetAsideNowSettingsKept;
      if (usable_settings_text(data, DataFile::SettingsBackup))
        return texts::kSetAsideNowSettingsFromBackup;
      return texts::kSetAsideNowDefaultSettings;
    case PlayersThing::SettingsBackup:
      return texts::kSetAsideNowNewSettingsBackup;
    case PlayersThing::Log:
      return texts::kSetAsideNowNewLog;
    case PlayersThing::PreviousLog:
      return texts::kSetAsideNowLogGoesOn;
    case PlayersThing::Sessions:
      return texts::kSetAsideNowSessionsAfresh;
    case PlayersThing::Activity:
      return texts::kSetAsideNowActivityAfresh;
    case PlayersThing::CleanupList:
      return texts::kSetAsideNowNothingToRestore;
    case PlayersThing::Quarantine:
    case PlayersThing::QuarantinedFile:
      return texts::kSetAsideNowCannotRestore;
    case PlayersThing::EngineFolder:
      // The sign-in is in the secret store where the desktop has one that answers.
      return texts::kSetAsideNowSignInAgainIfOut;
    case PlayersThing::SignIn:
      return texts::kSetAsideNowSignInAgain;
  }
  return texts::kSetAsideNowNewLog;
}

Json set_aside_notes(const AppState& state) {
  Json notes = Json::array();
  for (const SetAsideNote& note : state.dataFolder.set_aside_notes()) {
    notes.push_back(Json{{"aside", note.aside},
                         {"id", note.id},
                         {"now", std::string(players_thing_now_text(state.dataFolder, note.what))},
                         {"path", note.path},
                         {"what", std::string(players_thing_text(note.what))},
                         {"why", std::string(set_aside_reason_text(note.why))}});
  }
  return notes;
}

void set_aside_notes_shown(const AppState& state, std::uint64_t id) {
  state.dataFolder.let_go_set_aside_notes(id);
}

}  // namespace ov
