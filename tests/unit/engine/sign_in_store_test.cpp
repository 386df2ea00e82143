// Where the engine keeps the Steam sign-in: the desktop's secret store when it answers, else an
// owner-only file; and the engine's operations over it.
#include "sign_in_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <optional>

#include <filesystem>
#include <functional>
#include <set>

#include "core/paths.h"
#include "fakes/fake_service.h"
#include "fakes/platform/data_folder_at.h"
#include "fakes/platform/fake_platform.h"
#include "fakes/platform/mounted_entry.h"
#include "fakes/platform/other_account.h"
#include "fakes/platform/temp_files.h"
#include "operations.h"

namespace fs = std::filesystem;
using ov::Json;
using ov::engine::SavedSignIn;
using ov::engine::SignInStore;
using ov::testing_files::file_mode;
using ov::testing_files::read_file;
using ov::testing_files::write_file;

namespace {

const SavedSignIn kSignIn{"76561198000000001", "secret-token-1"};

class SignInStoreTest : public ::testing::Test {
 protected:
  fs::path engine_dir() const { return dir_.path() / "engine"; }
  fs::path file() const { return engine_dir() / "sign-in.json"; }
  SignInStore store(std::shared_ptr<ov::SecretStore> secrets) const {
    return SignInStore(ov::testing::data_folder_at(dir_.path()), std::move(secrets));
  }

  ov::testing::TempDir dir_;
  std::shared_ptr<ov::fakes::FakeSecretStore> secrets_ =
      std::make_shared<ov::fakes::FakeSecretStore>();
};

TEST_F(SignInStoreTest, KeepsTheSignInInTheSecretStoreWhenItAnswers) {
  ASSERT_TRUE(store(secrets_).save(kSignIn).ok());
  ASSERT_EQ(secrets_->secrets.size(), 1u);
  EXPECT_NE(secrets_->secrets.begin()->second.find(kSignIn.token), std::string::npos);
  EXPECT_FALSE(fs::exists(file())) << "nothing in the clear";

  auto loaded = store(secrets_).load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->steam_id, kSignIn.steam_id);
  EXPECT_EQ(loaded->token, kSignIn.token);

  store(secrets_).forget();
  EXPECT_TRUE(secrets_->secrets.empty());
  EXPECT_FALSE(store(secrets_).load());
}

TEST_F(SignInStoreTest, WithoutASecretStoreTheSignInGoesToAnOwnerOnlyFile) {
  auto silent = std::make_shared<ov::fakes::FakeSecretStore>();
  silent->answering = false;
  struct Case {
    const char* name;
    std::shared_ptr<ov::SecretStore> secrets;
  };
  for (const Case& c : {Case{"no store", nullptr}, Case{"a store that does not answer", silent}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store(c.secrets).save(kSignIn).ok());
    ASSERT_TRUE(S_ISREG(file_mode(file())));
    EXPECT_EQ(file_mode(file()) & 07777, 0600u);
    EXPECT_FALSE(fs::exists(engine_dir() / "sign-in.pending"));
    EXPECT_FALSE(fs::exists(engine_dir() / "sign-in.previous"));
    auto loaded = store(c.secrets).load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->token, kSignIn.token);

    store(c.secrets).forget();
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_FALSE(store(c.secrets).load());
  }
}

TEST_F(SignInStoreTest, AFileFromARunWithoutSecretStoreMovesIntoTheStoreOnceItAnswers) {
  // The store may still hold an older sign-in: one it kept hidden while it was locked, refusing
  // both the newer sign-in and the removal of the old.
  for (bool older_in_store : {false, true}) {
    SCOPED_TRACE(older_in_store ? "an older sign-in in the store" : "an empty store");
    secrets_->secrets.clear();
    if (older_in_store) {
      ASSERT_TRUE(store(secrets_).save({kSignIn.steam_id, "old-token"}).ok());
    }
    ASSERT_TRUE(store(nullptr).save(kSignIn).ok());
    auto loaded = store(secrets_).load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->token, kSignIn.token);
    ASSERT_EQ(secrets_->secrets.size(), 1u);
    EXPECT_NE(secrets_->secrets.begin()->second.find(kSignIn.token), std::string::npos);
    EXPECT_FALSE(fs::exists(file()));
  }
}

TEST_F(SignInStoreTest, NeverWritesOrReadsThroughALink) {
  const fs::path outside = dir_.path() / "outside.txt";
  write_file(outside, "untouched");
  fs::create_directories(engine_dir());
  // A link where the pending file goes, and one where the file itself goes.
  fs::create_symlink(outside, engine_dir() / "sign-in.pending");
  fs::create_symlink(outside, file());
  ASSERT_TRUE(store(nullptr).save(kSignIn).ok());
  EXPECT_EQ(read_file(outside), "untouched");
  EXPECT_TRUE(S_ISREG(file_mode(file())));
  EXPECT_EQ(file_mode(file()) & 07777, 0600u);

  // A link to a well-formed sign-in is not read.
  const fs::path planted = dir_.path() / "planted.json";
  write_file(planted, Json{{"steamId", kSignIn.steam_id}, {"token", "planted"}}.dump());
  fs::remove(file());
  fs::create_symlink(planted, file());
  EXPECT_FALSE(store(nullptr).load());
}

// A folder where the file goes is set aside, not in the way; what cannot be set aside (a drive
// mounted there) fails the save, and nothing is found.
TEST_F(SignInStoreTest, AFolderWhereTheFileGoesIsSetAsideAndAMountFailsTheSave) {
  fs::create_directories(file());
  ASSERT_TRUE(store(nullptr).save(kSignIn).ok());
  EXPECT_TRUE(S_ISREG(file_mode(file())));
  ASSERT_TRUE(store(nullptr).load());
  fs::remove(file());
  ov::testing::MountedEntry mounted(file());
  if (!mounted.mounted()) GTEST_SKIP() << "mounting is not allowed here";
  EXPECT_FALSE(store(nullptr).save(kSignIn).ok());
  EXPECT_FALSE(store(nullptr).load());
  EXPECT_FALSE(fs::exists(engine_dir() / "sign-in.pending"));
}

// The file is taken only when it is the player's own and closed to everyone else, in an engine
// folder that is a folder itself; any other is ignored and the player signs in again.
TEST_F(SignInStoreTest, OnlyAPrivateFileOfThePlayersOwnIsTaken) {
  const std::string text = Json{{"steamId", kSignIn.steam_id}, {"token", "found"}}.dump();
  const fs::path elsewhere = dir_.path() / "elsewhere";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"owner only", [] {}, true},
      {"readable by others", [&] { fs::permissions(file(), fs::perms(0604)); }, false},
      {"readable by the group", [&] { fs::permissions(file(), fs::perms(0640)); }, false},
      {"writable by the group", [&] { fs::permissions(file(), fs::perms(0620)); }, false},
      {"owned by another user", [&] { ASSERT_EQ(::chown(file().c_str(), 4242, -1), 0); }, false},
      {"with a second name elsewhere",
       [&] {
         fs::remove(dir_.path() / "second-name");
         ASSERT_EQ(::link(file().c_str(), (dir_.path() / "second-name").c_str()), 0);
       },
       false},
      {"a FIFO of the player's own",
       [&] {
         fs::remove(file());
         ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
       },
       false},
      {"an engine folder that is a link",
       [&] {
         fs::rename(engine_dir(), elsewhere);
         fs::create_directory_symlink(elsewhere, engine_dir());
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(engine_dir());
    fs::remove_all(elsewhere);
    write_file(file(), text);
    fs::permissions(file(), fs::perms(0600));
    c.arrange();
    auto loaded = store(nullptr).load();
    EXPECT_EQ(loaded.has_value(), c.taken);
    if (loaded) {
      EXPECT_EQ(loaded->token, "found");
    }
  }

  // Nothing is written into, or removed from, the folder a linked engine folder leads to: the
  // link is set aside as it is, and the sign-in kept in an engine folder made afresh.
  fs::path aside;
  for (const auto& e : fs::directory_iterator(dir_.path()))
    if (e.path().filename().string().starts_with("engine.set-aside-")) aside = e.path();
  ASSERT_TRUE(fs::is_symlink(aside));
  EXPECT_FALSE(fs::exists(engine_dir()));
  EXPECT_TRUE(store(nullptr).save(kSignIn).ok());
  EXPECT_TRUE(ov::is_real_folder(engine_dir()));
  store(nullptr).forget();
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(read_file(elsewhere / "sign-in.json"), text);
  EXPECT_FALSE(fs::exists(elsewhere / "sign-in.pending"));
  // The file a second name led to was set aside by a rename, never read into a sign-in, and is
  // as it was.
  EXPECT_EQ(read_file(dir_.path() / "second-name"), text);
  EXPECT_EQ(file_mode(dir_.path() / "second-name") & 07777, 0600u);
}

// One limit for writing and reading: a sign-in that could not be read back is never written.
TEST_F(SignInStoreTest, ASignInOverTheLimitIsNotKeptAnywhere) {
  const size_t overhead = Json{{"steamId", kSignIn.steam_id}, {"token", ""}}.dump().size();
  const SavedSignIn at_limit{kSignIn.steam_id,
                             std::string(ov::engine::kSignInLimit - overhead, 't')};
  const SavedSignIn over{kSignIn.steam_id, at_limit.token + "t"};
  auto silent = std::make_shared<ov::fakes::FakeSecretStore>();
  silent->answering = false;
  for (std::shared_ptr<ov::SecretStore> secrets :
       std::vector<std::shared_ptr<ov::SecretStore>>{nullptr, silent, secrets_}) {
    ASSERT_TRUE(store(secrets).save(at_limit).ok());
    auto loaded = store(secrets).load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->token, at_limit.token);
    store(secrets).forget();

    auto refused = store(secrets).save(over);
    ASSERT_FALSE(refused.ok());
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_FALSE(fs::exists(engine_dir() / "sign-in.pending"));
    EXPECT_TRUE(secrets_->secrets.empty());
    EXPECT_FALSE(store(secrets).load());
  }
}

// The engine's operations with a secret store, against the fake service in this process.
class EngineSignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.start());
    config_.test_channel = true;
    config_.api_base = service_.base_url();
    config_.open_browser = false;
  }
  std::unique_ptr<ov::engine::Operations> engine() {
    return std::make_unique<ov::engine::Operations>(
        config_, ov::testing::data_folder_at(dir_.path()), [](const Json&) {}, secrets_);
  }
  Json status(ov::engine::Operations& ops) {
    auto r = ops.run("steam_status", Json{{"force", true}});
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r.value() : Json();
  }
  void write_state(const std::string& steam_id) {
    write_file(
        dir_.path() / "engine" / "state.json",
        Json{{"clientVersion", ""}, {"gamePath", ""}, {"name", "Raptor"}, {"steamId", steam_id}}
            .dump(2));
  }

  ov::testing::TempDir dir_;
  ov::fakes::FakeService service_;
  ov::engine::EngineConfig config_;
  std::shared_ptr<ov::fakes::FakeSecretStore> secrets_ =
      std::make_shared<ov::fakes::FakeSecretStore>();
};

TEST_F(EngineSignInTest, ASignInInTheSecretStoreOutlastsTheEngineUntilSignOut) {
  const Json linked{
      {"id", kSignIn.steam_id}, {"linked", true}, {"name", "Raptor"}, {"pending", false}};
  {
    auto ops = engine();
    ASSERT_TRUE(ops->run("steam_login", Json::object()).ok());
    service_.complete_steam_login(kSignIn.steam_id, "Raptor");
    EXPECT_EQ(status(*ops), linked);
  }
  ASSERT_EQ(secrets_->secrets.size(), 1u);
  EXPECT_NE(secrets_->secrets.begin()->second.find("token-session-1"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_.path() / "engine" / "sign-in.json"));
  EXPECT_EQ(read_file(dir_.path() / "engine" / "state.json").find("token"), std::string::npos);

  auto again = engine();  // a new run of the engine
  EXPECT_EQ(status(*again), linked);
  ASSERT_TRUE(again->run("steam_logout", Json::object()).ok());
  EXPECT_TRUE(secrets_->secrets.empty());
  EXPECT_EQ(service_.hits("/v1/steam/logout"), 1);
  EXPECT_EQ(status(*engine())["linked"], false);
}

// A sign-in that cannot be kept (what cannot be set aside where the file or its pending copy
// goes: a drive mounted there) leaves this run signed in, says so in the launcher's log, and is
// kept at the next change of the state.
TEST_F(EngineSignInTest, ASignInThatCannotBeKeptIsLoggedAndTriedAgain) {
  const fs::path engine_dir = dir_.path() / "engine";
  for (const char* in_the_way : {"sign-in.json", "sign-in.pending"}) {
    SCOPED_TRACE(in_the_way);
    fs::remove_all(engine_dir);
    fs::remove(dir_.path() / "launcher.log");
    secrets_ = nullptr;
    fs::create_directories(engine_dir);
    fs::permissions(engine_dir, fs::perms::owner_all);
    std::optional<ov::testing::MountedEntry> mounted;
    mounted.emplace(engine_dir / in_the_way);
    if (!mounted->mounted()) GTEST_SKIP() << "mounting is not allowed here";
    fs::create_directories(dir_.path() / "game");
    auto ops = engine();
    ASSERT_TRUE(ops->run("steam_login", Json::object()).ok());
    service_.complete_steam_login(kSignIn.steam_id, "Raptor");
    EXPECT_EQ(status(*ops)["linked"], true);
    EXPECT_EQ(status(*ops)["linked"], true) << "this run goes on signed in";
    const std::string log = read_file(dir_.path() / "launcher.log");
    EXPECT_NE(log.find(" engine.sign_in_not_kept\n"), std::string::npos);
    EXPECT_EQ(log.find("token"), std::string::npos);
    EXPECT_EQ(status(*engine())["linked"], false) << "nothing was kept";

    // Tried again when the state next changes: an install.
    mounted.reset();
    fs::remove(engine_dir / in_the_way);
    auto installed = ops->run("install", Json{{"gamePath", (dir_.path() / "game").string()}});
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_TRUE(fs::exists(engine_dir / "sign-in.json"));
    EXPECT_EQ(status(*engine())["linked"], true);
    ASSERT_TRUE(ops->run("steam_logout", Json::object()).ok());
  }
}

// What stands at the engine folder's name and is not a folder of the player's own (a link to a
// folder elsewhere, a folder another account made while the data folder was open to others, or
// one left open to others) is set aside: its state is not taken (it would name another game
// folder and account), nothing is written into it or removed from it, and the sign-in and the
// state are kept in an engine folder made afresh for the player alone.
TEST_F(EngineSignInTest, WhatStandsAtTheEngineFoldersNameAndIsNotThePlayersIsSetAside) {
  const fs::path elsewhere = dir_.path() / "elsewhere";
  const std::string theirs = R"({"gamePath":"/theirs","steamId":"76561198000000002"})";
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  std::vector<Case> cases = {
      {"a link to a folder elsewhere",
       [&] {
         fs::create_directories(elsewhere);
         write_file(elsewhere / "state.json", theirs);
         fs::create_directory_symlink(elsewhere, dir_.path() / "engine");
       }},
      {"a folder of the player's left open to others",
       [&] {
         write_file(dir_.path() / "engine" / "state.json", theirs);
         fs::permissions(dir_.path() / "engine", fs::perms::all);
       }},
  };
  if (ov::testing::other_account_available()) {
    cases.push_back(
        {"a folder another account made", [&] {
           fs::permissions(dir_.path(), fs::perms::all);
           auto made = ov::testing::run_as_other_account(
               "mkdir -m 0777 \"$1/engine\" && printf '%s' \"$2\" > \"$1/engine/state.json\"",
               {dir_.path().string(), theirs});
           fs::permissions(dir_.path(), fs::perms::owner_all);
           ASSERT_TRUE(made.ok()) << made.error();
         }});
  }
  secrets_ = nullptr;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      const std::string name = e.path().filename().string();
      if (name == "engine" || name.starts_with("engine.set-aside-") || name == "elsewhere")
        fs::remove_all(e.path());
    }
    c.plant();
    struct stat planted {};
    ASSERT_EQ(::lstat((dir_.path() / "engine").c_str(), &planted), 0);
    auto ops = engine();
    auto info = ops->run("info", Json::object());
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(info.value()["gamePath"], "");
    ASSERT_TRUE(ops->run("steam_login", Json::object()).ok());
    service_.complete_steam_login(kSignIn.steam_id, "Raptor");
    EXPECT_EQ(status(*ops)["linked"], true);
    // Set aside as it was, with what it holds.
    fs::path aside;
    for (const auto& e : fs::directory_iterator(dir_.path()))
      if (e.path().filename().string().starts_with("engine.set-aside-")) aside = e.path();
    ASSERT_FALSE(aside.empty());
    struct stat kept {};
    ASSERT_EQ(::lstat(aside.c_str(), &kept), 0);
    EXPECT_EQ(kept.st_ino, planted.st_ino);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(aside)) names.insert(e.path().filename());
    EXPECT_EQ(names, std::set<std::string>{"state.json"});
    EXPECT_EQ(read_file(aside / "state.json"), theirs);
    // Kept in a folder of the player's alone.
    EXPECT_TRUE(ov::is_real_folder(dir_.path() / "engine"));
    EXPECT_EQ(file_mode(dir_.path() / "engine") & 07777, 0700u);
    EXPECT_TRUE(fs::exists(dir_.path() / "engine" / "sign-in.json"));
    EXPECT_EQ(status(*engine())["linked"], true);
  }
}

TEST_F(EngineSignInTest, ATokenKeptForAnotherAccountThanTheStateNamesIsDropped) {
  for (const std::string state_id : {"76561198000000002", ""}) {
    SCOPED_TRACE(state_id);
    write_state(state_id);
    ASSERT_TRUE(SignInStore(ov::testing::data_folder_at(dir_.path()), secrets_).save(kSignIn).ok());
    auto ops = engine();
    EXPECT_EQ(status(*ops)["linked"], false);
    EXPECT_TRUE(secrets_->secrets.empty());
    EXPECT_EQ(service_.hits("/v1/steam/account"), 0) << "no token was sent";
  }
}

TEST_F(EngineSignInTest, ATokenTheServiceNoLongerAcceptsIsForgotten) {
  write_state(kSignIn.steam_id);
  ASSERT_TRUE(SignInStore(ov::testing::data_folder_at(dir_.path()), secrets_).save(kSignIn).ok());
  auto ops = engine();
  // The fake service has never issued this token: it answers 401.
  EXPECT_EQ(status(*ops)["linked"], false);
  EXPECT_TRUE(secrets_->secrets.empty());
  EXPECT_EQ(status(*engine())["linked"], false);
}

}  // namespace

namespace {

// The engine's state another account left in the engine's own folder (written while that folder
// was open to others, before the player closed it) is never read: it would name that account's
// game folder and Steam account. It is set aside, told once in the launcher's log, and the
// engine's own state is written afresh, the player's alone.
TEST_F(EngineSignInTest, AStateAnotherAccountLeftIsSetAsideUnread) {
  if (!ov::testing::other_account_available()) GTEST_SKIP() << "needs root and setpriv";
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  const fs::path engine_dir = dir_.path() / "engine";
  fs::create_directories(engine_dir);
  ASSERT_EQ(::chmod(engine_dir.c_str(), 0777), 0);
  auto planted = ov::testing::run_as_other_account(
      R"(umask 000; printf '{"clientVersion":"","gamePath":"/theirs","name":"Theirs","steamId":"76561198000000099"}' > "$1/state.json")",
      {engine_dir.string()});
  ASSERT_EQ(::chmod(engine_dir.c_str(), 0700), 0);
  ASSERT_TRUE(planted.ok()) << planted.error();
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0700), 0);

  auto ops = engine();
  EXPECT_EQ(status(*ops)["linked"], false);
  const std::string log = read_file(dir_.path() / "launcher.log");
  const std::string told =
      " data.set_aside " + (engine_dir / "state.json").string() + " -> state.json.set-aside-";
  ASSERT_NE(log.find(told), std::string::npos) << log;
  EXPECT_EQ(log.find(told), log.rfind(told));
  EXPECT_NE(log.find(": another_account_owns_it\n"), std::string::npos) << log;
  // The player's own state takes its place once the engine writes it.
  ASSERT_TRUE(ops->run("steam_login", Json::object()).ok());
  service_.complete_steam_login(kSignIn.steam_id, "Raptor");
  EXPECT_EQ(status(*ops)["linked"], true);
  struct stat st {};
  ASSERT_EQ(::lstat((engine_dir / "state.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(engine_dir / "state.json").find("Theirs"), std::string::npos);
}

}  // namespace
