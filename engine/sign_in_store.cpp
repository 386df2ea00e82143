#include "sign_in_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/durable_write.h"
#include "core/json/json.h"
#include "service_client.h"

namespace ov::engine {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLabel = "Ombrevale: Steam sign-in";
// Far more than a sign-in needs; anything larger is not ours.
constexpr size_t kMaxFileBytes = 65536;

std::string to_text(const SavedSignIn& s) {
  return Json{{"steamId", s.steam_id}, {"token", s.token}}.dump();
}

std::optional<SavedSignIn> from_text(std::string_view text) {
  auto doc = ov::json::parse(text);
  if (!doc.ok()) return std::nullopt;
  SavedSignIn s{text_of(*doc, "steamId"), text_of(*doc, "token")};
  if (s.token.empty()) return std::nullopt;
  return s;
}

// The text of a regular file reached without following a link; nullopt otherwise.
std::optional<std::string> read_private_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<size_t>(st.st_size) <= kMaxFileBytes) {
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got == bytes.size()) text = std::move(bytes);
  }
  ::close(fd);
  return text;
}

}  // namespace

SignInStore::SignInStore(fs::path engine_dir, std::shared_ptr<SecretStore> secrets)
    : engine_dir_(std::move(engine_dir)), secrets_(std::move(secrets)) {}

std::string SignInStore::secret_key() const {
  // One entry per data root, so the LIVE and TEST launchers never share a sign-in.
  return engine_dir_.string();
}

std::optional<SavedSignIn> SignInStore::load_file() {
  auto text = read_private_file(file_path());
  if (!text) return std::nullopt;
  return from_text(*text);
}

std::optional<SavedSignIn> SignInStore::load() {
  // The file is written only when the secret store refused the latest sign-in, so the file's is
  // the newer one: a locked keyring, for one, refuses the new sign-in and keeps the old one,
  // hidden from lookups and removals alike, until it is unlocked.
  if (auto sign_in = load_file()) {
    // It moves into the secret store once the store takes it, replacing what was there.
    if (secrets_ && secrets_->store(secret_key(), kLabel, to_text(*sign_in)).ok()) {
      ::unlink(file_path().c_str());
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
  if (secrets_) {
    if (secrets_->store(secret_key(), kLabel, text).ok()) {
      ::unlink(file_path().c_str());
      return {};
    }
    // The store's older sign-in goes too: should the file not be written either, none is found
    // rather than an outdated one.
    (void)secrets_->remove(secret_key());
  }
  std::error_code ec;
  fs::create_directories(engine_dir_, ec);
  return write_private_file_durably(file_path(), text);
}

void SignInStore::forget() {
  if (secrets_) (void)secrets_->remove(secret_key());
  ::unlink(file_path().c_str());
  ::unlink(side_file_path(file_path(), "pending").c_str());
}

}  // namespace ov::engine
