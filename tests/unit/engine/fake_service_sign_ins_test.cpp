// The fake service keeps its completed Steam sign-ins in a file when asked, so a demo started
// again finds its player still signed in.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "fakes/fake_service.h"
#include "fakes/platform/temp_files.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ov::fakes::FakeService;
using ov::testing_files::TempDir;
using ov::testing_files::write_file;

// The engine's side of a sign-in: start, visit the browser page, collect the token.
std::string sign_in(FakeService& service) {
  httplib::Client client("127.0.0.1", service.port());
  auto started = client.Post("/v1/steam/login", "{}", "application/json");
  EXPECT_TRUE(started && started->status == 200);
  std::string session = json::parse(started->body)["session"];
  EXPECT_EQ(client.Get("/signin/" + session)->status, 200);
  auto linked = client.Get("/v1/steam/login/" + session);
  return json::parse(linked->body)["token"];
}

int account_status(FakeService& service, const std::string& token) {
  httplib::Client client("127.0.0.1", service.port());
  auto res = client.Get("/v1/steam/account", {{"Authorization", "Bearer " + token}});
  return res ? res->status : -1;
}

TEST(FakeServiceSignIns, KeptInTheirFileAcrossRestartsUntilSignedOut) {
  TempDir dir;
  const fs::path file = dir.path() / "sign-ins.json";
  std::string first;
  {
    FakeService service;
    ASSERT_TRUE(service.keep_sign_ins_in(file));
    ASSERT_TRUE(service.start());
    first = sign_in(service);
    EXPECT_EQ(account_status(service, first), 200);
  }
  std::string second;
  {
    FakeService service;
    ASSERT_TRUE(service.keep_sign_ins_in(file));
    ASSERT_TRUE(service.start());
    EXPECT_EQ(account_status(service, first), 200);
    // A sign-in after the restart gets a token of its own.
    second = sign_in(service);
    EXPECT_NE(second, first);
    httplib::Client client("127.0.0.1", service.port());
    client.Post("/v1/steam/logout", {{"Authorization", "Bearer " + first}}, "{}",
                "application/json");
    EXPECT_EQ(account_status(service, first), 401);
  }
  FakeService service;
  ASSERT_TRUE(service.keep_sign_ins_in(file));
  ASSERT_TRUE(service.start());
  EXPECT_EQ(account_status(service, first), 401);
  EXPECT_EQ(account_status(service, second), 200);

  // Without the file, sign-ins live as long as the service.
  FakeService forgetful;
  ASSERT_TRUE(forgetful.start());
  EXPECT_EQ(account_status(forgetful, second), 401);
}

TEST(FakeServiceSignIns, AFileOfSomethingElseIsRefused) {
  TempDir dir;
  for (const char* text : {"not json", "[]", "{\"tokens\": {}}", "{\"nextSession\": 2}"}) {
    write_file(dir.path() / "other.json", text);
    FakeService service;
    EXPECT_FALSE(service.keep_sign_ins_in(dir.path() / "other.json")) << text;
  }
}

}  // namespace
