#include "operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "core/durable_write.h"
#include "core/http/http.h"
#include "core/os_error.h"
#include "core/sha256.h"
#include "engine_files.h"
#include "manifest_rules.h"
#include "runtime/json_text.h"
#include "runtime/spawn.h"

namespace ov::engine {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kEngineVersion = "1.9.8";
constexpr const char* kClientExe = "TheIsle/Binaries/Win64/TheIsleClient-Win64-Shipping.exe";

bool is_steam_id(const std::string& s) {
  if (s.size() != 17) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string text_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

http::Client make_client(std::chrono::milliseconds timeout) {
  auto client = http::Client::build({timeout});
  return std::move(client).value();
}

JsonResult fetch_json(const std::string& url, const std::string& method = "GET",
                      const std::string& token = {}, const Json& body = Json()) {
  auto client = make_client(20s);
  http::Request req;
  req.method = method;
  req.url = url;
  if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
  if (!body.is_null()) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = body.dump();
  }
  auto res = http::fetch(client, req);
  if (!res.ok()) return fail(res.error());
  if (res->status >= 300) return fail("Unexpected answer from the service");
  auto doc = runtime::parse_json_text(res->body);
  if (!doc.ok()) return fail("The service sent an unreadable answer");
  return doc;
}

// Hash of a regular file (links are not followed); empty when it is not one.
std::string sha256_of_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {};
  }
  Sha256 sha;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) sha.update(buf, static_cast<size_t>(n));
  ::close(fd);
  return n < 0 ? std::string() : sha.finish_hex();
}

// Creates the folders of rel's parent under root, refusing any part that is a link or no folder.
Status make_parents_inside(const fs::path& root, const fs::path& rel) {
  fs::path at = root;
  for (const auto& part : rel.parent_path()) {
    at /= part;
    struct stat st {};
    if (::lstat(at.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return fail("Client file path leaves the game folder");
      continue;
    }
    if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) return fail(last_os_error_text());
  }
  return {};
}

}  // namespace

Operations::Operations(EngineConfig config, ProgressSink progress)
    : config_(std::move(config)), progress_(std::move(progress)) {
  load_state();
}

void Operations::load_state() {
  auto text = read_whole_file(config_.data_root / "engine" / "state.json");
  if (!text) return;
  auto doc = runtime::parse_json_text(*text);
  if (!doc.ok()) return;
  game_path_ = text_of(*doc, "gamePath");
  client_version_ = text_of(*doc, "clientVersion");
  steam_id_ = text_of(*doc, "steamId");
  steam_name_ = text_of(*doc, "name");
}

void Operations::save_state() {
  std::error_code ec;
  fs::create_directories(config_.data_root / "engine", ec);
  Json doc{{"clientVersion", client_version_},
           {"gamePath", game_path_},
           {"name", steam_name_},
           {"steamId", steam_id_}};
  (void)write_file_durably(config_.data_root / "engine" / "state.json", doc.dump(2));
}

void Operations::remember_child(pid_t pid) {
  std::lock_guard lock(children_mutex_);
  children_.push_back(pid);
}

void Operations::reap_children() {
  std::lock_guard lock(children_mutex_);
  std::erase_if(children_, [](pid_t pid) { return !runtime::test_child(pid).running; });
}

JsonResult Operations::run(const std::string& operation, const Json& args) {
  if (operation == "bootstrap") return bootstrap();
  if (operation == "website") return website();
  if (operation == "news") return get_document("/v1/news");
  if (operation == "update") return update();
  if (operation == "download") return download();
  if (operation == "network") return network();
  if (operation == "info") return info();
  if (operation == "steam_login") return steam_login();
  if (operation == "steam_status") return steam_status(args);
  if (operation == "steam_logout") return steam_logout();
  if (operation == "client_check") return client_check();
  if (operation == "install") return install(args);
  if (operation == "launch") return launch(args);
  return fail("Unknown engine operation");
}

JsonResult Operations::get_document(const std::string& path) {
  return fetch_json(config_.api_base + path);
}

JsonResult Operations::bootstrap() {
  return get_document("/v1/bootstrap");
}

JsonResult Operations::website() {
  // The engine answering at all is what the launcher calls reachable; the site may still be down.
  auto doc = get_document("/v1/website");
  if (!doc.ok()) return Json{{"status", "unreachable"}};
  return Json{{"status", text_of(*doc, "status") == "online" ? "reachable" : "unreachable"},
              {"url", text_of(*doc, "url")}};
}

JsonResult Operations::update() {
  auto doc = get_document("/v1/launcher/latest");
  if (!doc.ok()) return doc;
  Json out = Json::object();
  for (const char* key : {"version", "notes", "sha256", "bytes"}) {
    if (doc->is_object() && doc->contains(key)) out[key] = (*doc)[key];
  }
  return out;
}

JsonResult Operations::download() {
  auto doc = get_document("/v1/launcher/latest");
  if (!doc.ok()) return doc;
  Json out = Json::object();
  for (const char* key : {"url", "sha256", "bytes", "signature", "version"}) {
    if (doc->is_object() && doc->contains(key)) out[key] = (*doc)[key];
  }
  return out;
}

JsonResult Operations::network() {
  auto doc = get_document("/v1/network");
  if (!doc.ok()) return doc;
  std::string url = text_of(*doc, "url");
  if (url.empty()) return fail("Missing test endpoint");
  return Json{{"url", url}};
}

JsonResult Operations::info() {
  return Json{{"apiBase", config_.api_base},
              {"channel", config_.test_channel ? "TEST" : "LIVE"},
              {"clientVersion", client_version_},
              {"gamePath", game_path_},
              {"version", kEngineVersion}};
}

JsonResult Operations::steam_login() {
  auto doc = fetch_json(config_.api_base + "/v1/steam/login", "POST", {}, Json::object());
  if (!doc.ok()) return doc;
  std::string session = text_of(*doc, "session");
  std::string url = text_of(*doc, "url");
  if (session.empty()) return fail("Steam sign-in is unavailable");
  pending_session_ = session;
  bool web = url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
  if (config_.open_browser && web && ::access("/usr/bin/xdg-open", X_OK) == 0) {
    auto pid = runtime::spawn_hidden({"/usr/bin/xdg-open", {url}, {}});
    if (pid.ok()) remember_child(pid.value());
  }
  return Json{{"message", "Hoàn tất đăng nhập Steam trong trình duyệt."},
              {"pending", true},
              {"url", web ? Json(url) : Json()}};
}

JsonResult Operations::steam_status(const Json& args) {
  bool force = args.is_object() && args.value("force", false) == true;
  if (!pending_session_.empty()) {
    auto doc = get_document("/v1/steam/login/" + pending_session_);
    if (!doc.ok()) return doc;
    std::string state = text_of(*doc, "state");
    if (state == "linked") {
      pending_session_.clear();
      std::string id = text_of(*doc, "steamId");
      std::string token = text_of(*doc, "token");
      // Only a proper 17-digit Steam id is ever passed on.
      if (is_steam_id(id) && !token.empty()) {
        token_ = token;
        steam_id_ = id;
        steam_name_ = text_of(*doc, "name");
        save_state();
      }
    } else if (state != "pending") {
      pending_session_.clear();
    }
  } else if (!token_.empty() && force) {
    auto client = make_client(20s);
    http::Request req;
    req.url = config_.api_base + "/v1/steam/account";
    req.headers.emplace_back("Authorization", "Bearer " + token_);
    auto res = client.send(req);
    if (!res.ok()) return fail(res.error());
    if (res->status == 401) {
      token_.clear();
    } else if (res->status >= 400) {
      return fail(http::status_error(res->status, res->url));
    }
  }
  bool linked = !token_.empty() && is_steam_id(steam_id_);
  Json out{{"linked", linked}, {"pending", !pending_session_.empty()}};
  if (linked) {
    out["id"] = steam_id_;
    out["name"] = steam_name_;
  }
  return out;
}

JsonResult Operations::steam_logout() {
  if (!token_.empty()) {
    // Signing out locally must not depend on the service answering.
    (void)fetch_json(config_.api_base + "/v1/steam/logout", "POST", token_, Json::object());
  }
  token_.clear();
  pending_session_.clear();
  steam_id_.clear();
  steam_name_.clear();
  save_state();
  return Json{{"linked", false}, {"message", "Đã đăng xuất Steam."}};
}

JsonResult Operations::client_check() {
  if (game_path_.empty()) return Json{{"ready", false}};
  auto folder = checked_game_folder(Json{{"gamePath", game_path_}});
  if (!folder.ok()) return Json{{"ready", false}};
  auto doc = get_document("/v1/client/manifest");
  if (!doc.ok()) return doc;
  auto manifest = read_client_manifest(*doc);
  if (!manifest.ok()) return fail(manifest.error());
  for (const auto& file : manifest->files) {
    if (sha256_of_file(folder.value() / file.path) != file.sha256) {
      return Json{{"ready", false}, {"version", manifest->version}};
    }
  }
  return Json{{"ready", true}, {"version", manifest->version}};
}

JsonResult Operations::install(const Json& args) {
  auto folder = checked_game_folder(args);
  if (!folder.ok()) return fail(folder.error());
  progress_(Json{{"message", "Đang tải danh sách tệp client…"}, {"operation", "install"}});
  auto doc = get_document("/v1/client/manifest");
  if (!doc.ok()) return doc;
  auto manifest = read_client_manifest(*doc);
  if (!manifest.ok()) return fail(manifest.error());
  const fs::path& root = folder.value();
  size_t total = manifest->files.size();
  size_t downloaded = 0;
  for (size_t i = 0; i < total; ++i) {
    const ClientFile& file = manifest->files[i];
    progress_(Json{{"current", i + 1},
                   {"message", "Đang cập nhật client MOD (" + std::to_string(i + 1) + "/" +
                                   std::to_string(total) + ")"},
                   {"operation", "install"},
                   {"total", total}});
    fs::path target = root / file.path;
    if (sha256_of_file(target) == file.sha256) continue;
    if (auto made = make_parents_inside(root, file.path); !made.ok()) return fail(made.error());
    fs::path part = target;
    part += ".ovpart";
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return fail(last_os_error_text());
    Sha256 sha;
    uint64_t got = 0;
    bool write_failed = false;
    auto client = make_client(300s);
    http::Request req;
    req.url = file.url;
    req.on_body = [&](std::string_view bytes) {
      got += bytes.size();
      if (got > file.bytes) return false;  // more than promised: stop at once
      sha.update(bytes);
      size_t done = 0;
      while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
          if (errno == EINTR) continue;
          write_failed = true;
          return false;
        }
        done += static_cast<size_t>(n);
      }
      return true;
    };
    auto res = http::fetch(client, req);
    bool closed = ::fsync(fd) == 0 && ::close(fd) == 0;
    std::string digest = sha.finish_hex();
    bool verified = res.ok() && res->status < 300 && got == file.bytes && digest == file.sha256;
    if (!verified || write_failed || !closed) {
      ::unlink(part.c_str());
      if (!res.ok() && got <= file.bytes && !write_failed) return fail(res.error());
      if (write_failed || !closed) return fail("Client file could not be written");
      return fail("Downloaded client file failed verification: " + file.path);
    }
    if (std::rename(part.c_str(), target.c_str()) != 0) {
      std::string text = last_os_error_text();
      ::unlink(part.c_str());
      return fail(text);
    }
    ++downloaded;
  }
  game_path_ = root.string();
  client_version_ = manifest->version;
  save_state();
  progress_(Json{{"message", "Client MOD đã sẵn sàng."}, {"operation", "install"}});
  return Json{{"downloaded", downloaded},
              {"files", total},
              {"gamePath", game_path_},
              {"message", "Client MOD đã sẵn sàng."},
              {"version", client_version_}};
}

JsonResult Operations::launch(const Json& args) {
  auto folder = checked_game_folder(args);
  if (!folder.ok()) return fail(folder.error());
  std::string mode = text_of(args, "mode");
  if (mode != "modded" && mode != "vanilla") return fail("Invalid mode");
  if (token_.empty() || !is_steam_id(steam_id_)) return fail("Sign in with Steam first");
  fs::path exe = folder.value() / kClientExe;
  struct stat st {};
  if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("Game client not found");
  progress_(Json{{"message", "Đang chuẩn bị vào máy chủ…"}, {"operation", "launch"}});
  auto doc = fetch_json(config_.api_base + "/v1/launch", "POST", token_,
                        Json{{"mode", mode}, {"steamId", steam_id_}});
  if (!doc.ok()) return doc;
  std::vector<std::string> game_args;
  if (auto list = doc->find("args"); list != doc->end() && list->is_array()) {
    for (const auto& a : *list) {
      if (a.is_string()) game_args.push_back(a.get<std::string>());
    }
  }
  std::string connect = text_of(*doc, "connect");
  if (!connect.empty()) game_args.push_back("-connect=" + connect);
  std::string message = text_of(*doc, "message");
  if (message.empty()) message = "Đang khởi động game…";
  auto pid = runtime::spawn_hidden({exe, game_args, {}});
  if (!pid.ok()) return fail(pid.error());
  remember_child(pid.value());

  auto now = std::chrono::system_clock::now().time_since_epoch();
  Json record{{"gamePid", pid.value()},
              {"message", message},
              {"mode", mode},
              {"phase", "starting"},
              {"startedAt", std::chrono::duration_cast<std::chrono::seconds>(now).count()}};
  std::error_code ec;
  fs::create_directories(config_.launches_dir, ec);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  (void)put_file_in_place(config_.launches_dir / (std::to_string(ms) + ".json"), record.dump(2));
  game_path_ = folder->string();
  save_state();
  return Json{{"gamePid", pid.value()}, {"message", message}, {"mode", mode}};
}

}  // namespace ov::engine
