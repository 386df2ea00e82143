#include "sign_in_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/durable_write.h"
#include "core/file_io.h"
#include "core/json/json.h"
#include "core/paths.h"
#include "core/unique_fd.h"
#include "service_client.h"

namespace ov::engine {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLabel = "Ombrevale: Steam sign-in";
const std::string kFileName(kSignInFileName);
const std::string kPendingName = pending_file_path(kFileName).string();

std::string to_text(const SavedSignIn& s) {
  return Json{{"steamId", s.steam_id}, {"token", s.token}}.dump();
}

std::optional<SavedSignIn> from_text(std::string_view text) {
  if (text.size() > kSignInLimit) return std::nullopt;
  auto doc = ov::json::parse(text);
  if (!doc.ok()) return std::nullopt;
  SavedSignIn s{text_of(*doc, "steamId"), text_of(*doc, "token")};
  if (s.token.empty()) return std::nullopt;
  return s;
}

// The file's text when it is the player's own by the data folder's rule (a regular file of the
// player's with no other name, judged on the descriptor then read; whatever else stands at the
// name is set aside) and no other account may even read it: one others may read may have been
// seen, and is not taken.
std::optional<std::string> read_private_file(const OwnFolder& engine_dir) {
  const UniqueFd fd(engine_dir.open_file(kFileName));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || (st.st_mode & 077) != 0) return std::nullopt;
  LimitedRead read = read_open_file_limited(fd.get(), kSignInLimit);
  if (!read.ok) return std::nullopt;
  return std::move(read.bytes);
}

}  // namespace

SignInStore::SignInStore(DataFolder data, std::shared_ptr<SecretStore> secrets)
    : data_(std::move(data)), secrets_(std::move(secrets)) {}

std::string SignInStore::secret_key() const {
  // One entry per data folder, so the LIVE and TEST launchers never share a sign-in: the engine
  // folder's path as the launcher names it.
  return (fs::path(data_.told()) / name_of(DataSubfolder::Engine)).string();
}

Result<OwnFolder> SignInStore::open_engine_folder(WhenMissing missing) const {
  // The engine's folder of the data folder, judged the player's own: through a link or a folder
  // another account planted in its place the file would be someone else's, or carry the token
  // out of the data folder.
  return data_.folder(DataSubfolder::Engine, missing);
}

std::optional<SavedSignIn> SignInStore::load_file() {
  auto dir = open_engine_folder(WhenMissing::Fail);
  if (!dir.ok()) return std::nullopt;
  auto text = read_private_file(dir.value());
  if (!text) return std::nullopt;
  return from_text(*text);
}

void SignInStore::remove_files() {
  auto dir = open_engine_folder(WhenMissing::Fail);
  if (!dir.ok()) return;
  (void)dir.value().remove(kFileName);
  (void)dir.value().remove(kPendingName);
}

std::optional<SavedSignIn> SignInStore::load() {
  // The file is written only when the secret store refused the latest sign-in, so the file's is
  // the newer one: a locked keyring, for one, refuses the new sign-in and keeps the old one,
  // hidden from lookups and removals alike, until it is unlocked.
  if (auto sign_in = load_file()) {
    // It moves into the secret store once the store takes it, replacing what was there.
    if (secrets_ && secrets_->store(secret_key(), kLabel, to_text(*sign_in)).ok()) {
      remove_files();
    }
    return sign_in;
  }
  if (!secrets_) return std::nullopt;
  auto kept = secrets_->lookup(secret_key());
  if (!kept.ok() || !kept->has_value()) return std::nullopt;
  return from_text(**kept);
}

Status SignInStore::save(const SavedSignIn& sign_in) {
  const std::string text = to_text(sign_in);
  if (text.size() > kSignInLimit) return fail(kSignInTooLarge);
  if (secrets_) {
    if (secrets_->store(secret_key(), kLabel, text).ok()) {
      remove_files();
      return {};
    }
    // The store's older sign-in goes too: should the file not be written either, none is found
    // rather than an outdated one.
    (void)secrets_->remove(secret_key());
  }
  auto dir = open_engine_folder(WhenMissing::Make);
  if (!dir.ok()) return fail(dir.error());
  return dir.value().replace(kFileName, text);
}

void SignInStore::forget() {
  if (secrets_) (void)secrets_->remove(secret_key());
  remove_files();
}

}  // namespace ov::engine
