// The launcher's record of the set-asides its player has not yet been told of
// (DataFile::SetAsideNotes): what a launcher that ended before its page showed them tells at its
// next start, when nothing is set aside anew. The notes are named by where each entry lies now,
// which no other set-aside takes, so two launchers on one folder add and let go their own notes
// without undoing each other's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/decoder.h"
#include "core/json/record_writer.h"
#include "platform/data_folder/parts.h"

namespace ov {

namespace {

// The most the record is read up to: kNotesKept notes, each naming two paths of at most
// PATH_MAX bytes, every byte escaped at worst.
constexpr std::uint64_t kRecordLimit = 4 << 20;

// How the record spells each reason and each of the player's things, one word each; the order
// of values counts up from 0 and the first without a word is past the last.
constexpr std::string_view word_of(AsideWhy why) {
  switch (why) {
    case AsideWhy::AnotherOwner:
      return "another_owner";
    case AsideWhy::OthersCanWrite:
      return "others_can_write";
    case AsideWhy::RootOwns:
      return "root_owns";
    case AsideWhy::RootOwnsFolder:
      return "root_owns_folder";
    case AsideWhy::MoreThanOneLink:
      return "more_than_one_link";
    case AsideWhy::Link:
      return "link";
    case AsideWhy::NotAFile:
      return "not_a_file";
    case AsideWhy::NotAFolder:
      return "not_a_folder";
    case AsideWhy::NotMadeHere:
      return "not_made_here";
  }
  return {};
}

constexpr std::string_view word_of(PlayersThing what) {
  switch (what) {
    case PlayersThing::Settings:
      return "settings";
    case PlayersThing::SettingsBackup:
      return "settings_backup";
    case PlayersThing::Log:
      return "log";
    case PlayersThing::PreviousLog:
      return "previous_log";
    case PlayersThing::Sessions:
      return "sessions";
    case PlayersThing::Activity:
      return "activity";
    case PlayersThing::CleanupList:
      return "cleanup_list";
    case PlayersThing::Quarantine:
      return "quarantine";
    case PlayersThing::QuarantinedFile:
      return "quarantined_file";
    case PlayersThing::EngineFolder:
      return "engine_folder";
    case PlayersThing::SignIn:
      return "sign_in";
  }
  return {};
}

// The value a word names, or the reader's "unknown variant" error.
template <class Value>
Value value_of_word(const std::string& word) {
  std::vector<std::string_view> known;
  for (int value = 0;; ++value) {
    const std::string_view each = word_of(static_cast<Value>(value));
    if (each.empty()) break;
    if (each == word) return static_cast<Value>(value);
    known.push_back(each);
  }
  throw json::DecodeError{json::unknown_variant_text(word, known)};
}

SetAsideNote read_note(json::TextDecoder& d) {
  using json::Field;
  using json::TextDecoder;
  static const Field<SetAsideNote> fields[] = {
      {"path", false, [](TextDecoder& t, SetAsideNote& n) { n.path = t.read_string(); },
       [](const Json& v, SetAsideNote& n) { n.path = json::value_string(v); }},
      {"aside", false, [](TextDecoder& t, SetAsideNote& n) { n.aside = t.read_string(); },
       [](const Json& v, SetAsideNote& n) { n.aside = json::value_string(v); }},
      {"why", false,
       [](TextDecoder& t, SetAsideNote& n) { n.why = value_of_word<AsideWhy>(t.read_string()); },
       [](const Json& v, SetAsideNote& n) {
         n.why = value_of_word<AsideWhy>(json::value_string(v));
       }},
      {"what", false,
       [](TextDecoder& t, SetAsideNote& n) {
         n.what = value_of_word<PlayersThing>(t.read_string());
       },
       [](const Json& v, SetAsideNote& n) {
         n.what = value_of_word<PlayersThing>(json::value_string(v));
       }},
  };
  SetAsideNote note;
  json::read_record<SetAsideNote>(d, "SetAsideNote", fields, note);
  return note;
}

std::string record_text(const std::vector<SetAsideNote>& notes) {
  std::string out;
  json::ContainerWriter list(out, false, true, 0);
  for (const SetAsideNote& note : notes) {
    list.item();
    json::ContainerWriter w(out, true, true, 1);
    w.text("path", note.path);
    w.text("aside", note.aside);
    w.text("why", word_of(note.why));
    w.text("what", word_of(note.what));
    w.finish();
  }
  list.finish();
  return out;
}

// The notes the record holds, the oldest first. One that cannot be read is moved out of the way
// as every unreadable record is (its bytes kept), and logged; it holds none then.
std::vector<SetAsideNote> read_record(const DataFolder& data) {
  const LimitedRead bytes = data.read(DataFile::SetAsideNotes, kRecordLimit);
  if (!bytes.ok && !bytes.too_large) return {};
  Result<std::vector<SetAsideNote>> notes =
      bytes.too_large ? Result<std::vector<SetAsideNote>>(fail(bytes.error))
                      : json::decode_text<std::vector<SetAsideNote>>(bytes.bytes, [](auto& d) {
                          return json::read_list<SetAsideNote>(d, read_note);
                        });
  if (notes.ok()) return std::move(notes).value();
  data.append_log("data.notes_unreadable " + notes.error());
  data.keep_aside(DataFile::SetAsideNotes, "unreadable");
  return {};
}

bool holds(const std::vector<SetAsideNote>& notes, const std::string& aside) {
  for (const SetAsideNote& note : notes)
    if (note.aside == aside) return true;
  return false;
}

// Set while this thread saves the record: a note made by that very write waits for the round
// after it.
thread_local bool t_saving = false;

}  // namespace

void DataFolder::Shared::save_notes() {
  if (!keeps_record || t_saving) return;
  const auto waiting = [this] {
    const std::lock_guard<std::mutex> turn(notes_turn);
    return !unrecorded.empty() || !forgotten.empty();
  };
  if (!waiting()) return;
  const std::optional<DataFolder> data = DataFolderParts::again(shared_from_this());
  if (!data) return;
  do {
    // The folder's turn first, as for every writer here, so another launcher never writes
    // between this read and this write.
    const FolderLock folder = data->turn();
    const std::unique_lock<std::mutex> alone(saving, std::try_to_lock);
    // The thread saving now takes up what waits, once its round is done.
    if (!alone.owns_lock()) return;
    std::vector<SetAsideNote> adding;
    std::vector<std::string> dropping;
    {
      const std::lock_guard<std::mutex> turn(notes_turn);
      adding.swap(unrecorded);
      dropping.swap(forgotten);
    }
    struct Saving {
      Saving() { t_saving = true; }
      ~Saving() { t_saving = false; }
      Saving(const Saving&) = delete;
      Saving& operator=(const Saving&) = delete;
    };
    Status saved;
    {
      const Saving saving_now;
      std::vector<SetAsideNote> recorded = read_record(*data);
      const std::size_t before = recorded.size();
      for (const SetAsideNote& note : adding)
        if (!holds(recorded, note.aside)) recorded.push_back(note);
      const bool added = recorded.size() != before;
      const bool dropped = std::erase_if(recorded, [&](const SetAsideNote& note) {
                             for (const std::string& aside : dropping)
                               if (note.aside == aside) return true;
                             return false;
                           }) > 0;
      if (recorded.size() > kNotesKept) recorded.resize(kNotesKept);
      if (recorded.empty())
        saved = data->remove(DataFile::SetAsideNotes);
      else if (added || dropped)
        saved = data->replace(DataFile::SetAsideNotes, record_text(recorded));
    }
    bool first_failure = false;
    {
      const std::lock_guard<std::mutex> turn(notes_turn);
      if (saved.ok()) {
        save_failed = false;
      } else {
        // Tried again at the next save (each page's look at the notes makes one).
        for (SetAsideNote& note : adding)
          if (!holds(unrecorded, note.aside)) unrecorded.push_back(std::move(note));
        forgotten.insert(forgotten.end(), dropping.begin(), dropping.end());
        first_failure = !std::exchange(save_failed, true);
      }
    }
    if (saved.ok()) continue;
    // Logged once until a save succeeds.
    if (first_failure) data->append_log("data.notes_not_kept " + saved.error());
    return;
  } while (waiting());
}

void keep_notes_in_folder(const DataFolder& data) {
  DataFolder::Shared& shared = DataFolderParts::shared(data);
  std::vector<SetAsideNote> recorded;
  {
    const FolderLock folder = data.turn();
    recorded = read_record(data);
  }
  {
    const std::lock_guard<std::mutex> turn(shared.notes_turn);
    // The earlier launchers' notes are the older ones; this start has told no page yet, so its
    // notes are numbered afresh after them.
    for (SetAsideNote& note : shared.notes) {
      if (holds(recorded, note.aside)) continue;
      shared.unrecorded.push_back(note);
      recorded.push_back(std::move(note));
    }
    if (recorded.size() > DataFolder::Shared::kNotesKept)
      recorded.resize(DataFolder::Shared::kNotesKept);
    std::uint64_t id = 0;
    for (SetAsideNote& note : recorded) note.id = ++id;
    shared.notes = std::move(recorded);
    shared.last_note_id = id;
    shared.keeps_record = true;
  }
  shared.save_notes();
}

}  // namespace ov
