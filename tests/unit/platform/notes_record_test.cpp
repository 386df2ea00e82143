// The notes of the player's data set aside outlive the launcher that made them: the launcher's
// data folder keeps each until the page lets it go, so a launcher closed before the player closed
// the notice tells it at its next start; two launchers on one folder never undo each other's
// notes; a record that cannot be read or is not the player's own is handled as any other.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "fakes/platform/temp_files.h"
#include "platform/data_folder/data_folder.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using testing_files::file_mode;
using testing_files::read_file;
using testing_files::TempDir;
using testing_files::write_file;

class NotesRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_.path() / "data";
    fs::create_directories(data_);
    fs::permissions(data_, fs::perms::owner_all);
  }

  // A launcher's start on the data folder, as the launcher opens it.
  DataFolder start() const {
    const std::string root = data_.string();
    const EnvLookup env = [root](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "OMBREVALE_DATA_DIR") return root;
      return std::nullopt;
    };
    auto opened = open_launcher_data_folder(env, false, dir_.path());
    if (auto* refused = std::get_if<StartRefusal>(&opened)) {
      ADD_FAILURE() << refused->line;
      throw std::runtime_error("refused");
    }
    return std::get<DataFolder>(std::move(opened));
  }

  // Something where a file of the player's data belongs (a folder), which the next use of that
  // name sets aside; where it is set aside to, once it is.
  void plant(std::string_view name) const { fs::create_directory(data_ / name); }
  fs::path aside_of(std::string_view name) const {
    for (const auto& e : fs::directory_iterator(data_))
      if (e.path().filename().string().starts_with(std::string(name) + ".set-aside-"))
        return e.path();
    return {};
  }
  SetAsideNote note(std::uint64_t id, std::string_view name, PlayersThing what) const {
    return {id, (data_ / name).string(), aside_of(name).string(), AsideWhy::NotAFile, what};
  }
  fs::path record() const { return data_ / "set-aside-notes.json"; }

  TempDir dir_;
  fs::path data_;
};

TEST_F(NotesRecordTest, ANoteIsToldAtEveryStartUntilLetGo) {
  plant("settings.json");
  {
    const DataFolder first = start();
    EXPECT_EQ(first.set_aside_notes(),
              (std::vector<SetAsideNote>{note(1, "settings.json", PlayersThing::Settings)}));
    // The player's alone, as everything written here.
    EXPECT_EQ(file_mode(record()) & 07777, 0600u);
    // The launcher ends before its page let the note go.
  }
  // Nothing is set aside anew at this start, and the note is told all the same; a set-aside of
  // this start comes after it, and one made later in the run after that.
  plant("sessions.json");
  const DataFolder second = start();
  EXPECT_EQ(second.set_aside_notes(),
            (std::vector<SetAsideNote>{note(1, "settings.json", PlayersThing::Settings),
                                       note(2, "sessions.json", PlayersThing::Sessions)}));
  plant("activity.json");
  EXPECT_FALSE(second.has_file(DataFile::Activity));
  EXPECT_EQ(second.set_aside_notes().size(), 3u);
  // What the page let go is gone from the folder too.
  second.let_go_set_aside_notes(2);
  EXPECT_EQ(start().set_aside_notes(),
            (std::vector<SetAsideNote>{note(1, "activity.json", PlayersThing::Activity)}));
  second.let_go_set_aside_notes(3);
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_TRUE(start().set_aside_notes().empty());
}

// Two launchers on one data folder: the second takes up the first's notes at its start; what one
// lets go goes from the folder, while the other keeps telling the notes it holds until its own
// page lets them go; neither puts back what the other let go or drops what the other added.
TEST_F(NotesRecordTest, TwoLaunchersOnOneFolderKeepEachOthersNotes) {
  plant("settings.json");
  const DataFolder one = start();
  const DataFolder two = start();
  const SetAsideNote settings = note(1, "settings.json", PlayersThing::Settings);
  EXPECT_EQ(two.set_aside_notes(), std::vector<SetAsideNote>{settings});
  // The second sets aside something of its own; then the first's page lets the settings go.
  plant("sessions.json");
  EXPECT_FALSE(two.has_file(DataFile::Sessions));
  const SetAsideNote sessions = note(2, "sessions.json", PlayersThing::Sessions);
  one.let_go_set_aside_notes(1);
  EXPECT_TRUE(one.set_aside_notes().empty());
  EXPECT_EQ(two.set_aside_notes(), (std::vector<SetAsideNote>{settings, sessions}));
  // The second's next note does not bring back what the first let go.
  plant("activity.json");
  EXPECT_FALSE(two.has_file(DataFile::Activity));
  EXPECT_EQ(start().set_aside_notes(),
            (std::vector<SetAsideNote>{note(1, "sessions.json", PlayersThing::Sessions),
                                       note(2, "activity.json", PlayersThing::Activity)}));
  // The second's page lets go all it showed, the settings' note among them: nothing is left.
  two.let_go_set_aside_notes(3);
  EXPECT_TRUE(two.set_aside_notes().empty());
  EXPECT_FALSE(fs::exists(record()));
}

// A record that cannot be read is moved out of the way with its bytes and logged, and the start
// goes on with its own notes; one that is not the player's own (a link, a folder) is set aside by
// the start's sweep, never read through.
TEST_F(NotesRecordTest, ARecordThatCannotBeReadOrIsNotThePlayersIsNeverTold) {
  const std::string elsewhere_record =
      R"([{"path": "/home/pat/x", "aside": "/home/pat/x.set-aside-1", "why": "link", )"
      R"("what": "settings"}])";
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* logged;
  };
  const fs::path elsewhere = dir_.path() / "elsewhere.json";
  const std::vector<Case> cases = {
      {"not JSON", [&] { write_file(record(), "{\"path\":"); }, "data.notes_unreadable "},
      {"a word no launcher writes",
       [&] {
         write_file(record(), R"([{"path": "a", "aside": "b", "why": "cursed", "what": "log"}])");
       },
       "data.notes_unreadable unknown variant `cursed`, expected one of `another_owner`"},
      {"a note given a field twice",
       [&] {
         write_file(record(), R"([{"path": "a", "path": "c", "aside": "b", "why": "link", )"
                              R"("what": "log"}])");
       },
       "data.notes_unreadable duplicate field `path`"},
      {"a link to a record elsewhere",
       [&] {
         write_file(elsewhere, elsewhere_record);
         fs::create_symlink(elsewhere, record());
       },
       "data.set_aside "},
      {"a folder", [&] { fs::create_directory(record()); }, "data.set_aside "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data_);
    fs::create_directories(data_);
    fs::permissions(data_, fs::perms::owner_all);
    c.plant();
    plant("sessions.json");
    const DataFolder data = start();
    EXPECT_EQ(data.set_aside_notes(),
              (std::vector<SetAsideNote>{note(1, "sessions.json", PlayersThing::Sessions)}));
    const std::string log = read_file(data_ / "launcher.log");
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    // What stood there is kept beside it, as it was.
    std::size_t kept = 0;
    for (const auto& e : fs::directory_iterator(data_)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("set-aside-notes.") && name != "set-aside-notes.json") ++kept;
    }
    EXPECT_EQ(kept, 1u);
    // A record a link led to is as it was.
    if (fs::exists(elsewhere)) {
      EXPECT_EQ(read_file(elsewhere), elsewhere_record);
    }
    // The record made afresh holds this start's note alone.
    data.let_go_set_aside_notes(1);
    EXPECT_TRUE(start().set_aside_notes().empty());
    fs::remove(elsewhere);
  }
}

}  // namespace
}  // namespace ov
