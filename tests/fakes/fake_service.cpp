#include "fakes/fake_service.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "core/file_io.h"
#include "core/launcher_version.h"
#include "core/paths.h"

namespace ov::fakes {

using nlohmann::json;

std::string sha256_hex_of(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  std::string out;
  char buf[3];
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", digest[i]);
    out += buf;
  }
  return out;
}

struct FakeService::Impl {
  httplib::Server server;
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::string, std::pair<int, int>> failures;  // path -> status, times left (-1 = always)
  std::map<std::string, std::chrono::milliseconds> delays;
  std::map<std::string, size_t> truncations;
  std::map<std::string, std::pair<uint64_t, bool>> floods;  // path -> bytes, length announced
  std::map<std::string, std::shared_ptr<std::atomic<uint64_t>>> flood_sent;
  std::map<std::string, json> documents;
  std::map<std::string, int> hits;
  std::map<std::string, json> last_bodies;
  std::vector<std::string> log;
  std::vector<FakeClientFile> files;
  std::map<std::string, std::string> tampered;
  std::vector<json> raw_entries;
  // Steam sign-in: session -> account (empty while pending); token -> account.
  std::map<std::string, json> sessions;
  std::map<std::string, json> tokens;
  int next_session = 1;
  std::filesystem::path sign_ins_file;  // empty: sign-ins live in memory only
  std::string launcher_version{ov::launcher_version()};
  std::string launcher_archive;    // empty: the fake archive below
  std::string launcher_signature;  // base64, for launcher_archive
  std::map<std::string, std::pair<size_t, std::chrono::milliseconds>> paces;
  std::map<std::string, size_t> stalls;
  std::filesystem::path log_file;  // empty: the log stays in memory only
  std::atomic<bool> stopping{false};
  std::string base;
  // Paths whose requests wait until the test lets them go.
  std::map<std::string, int> held;  // each held path, with the requests still let through
  std::condition_variable released;

  // With the mutex held.
  void append_log(const std::string& line) {
    log.push_back(line);
    if (!log_file.empty()) std::ofstream(log_file, std::ios::app) << line << '\n';
  }
};

namespace {

json default_bootstrap() {
  return json{{"servers",
               {{"vanilla",
                 {{"state", "online"},
                  {"online", 12},
                  {"maxPlayers", 100},
                  {"name", "Ombrevale Vanilla"},
                  {"address", "127.0.0.1:7777"}}},
                {"modded",
                 {{"state", "online"},
                  {"online", 37},
                  {"maxPlayers", 150},
                  {"name", "Ombrevale Modded"},
                  {"address", "127.0.0.1:7778"}}}}},
              {"website", "https://ombrevale.example"}};
}

// The browser sign-in page: a small document whose texts are fixed, never taken from the request.
std::string sign_in_page(const std::string& heading, const std::string& text) {
  return "<!doctype html>\n<html lang=\"vi\"><head><meta charset=\"utf-8\"><title>Ombrevale</title>"
         "</head><body><h1>" +
         heading + "</h1><p>" + text + "</p></body></html>\n";
}

json default_news() {
  return json{
      {"items",
       {{{"title", "Máy chủ mới"}, {"body", "Máy chủ modded đã mở."}, {"date", "2026-12-01"}},
        {{"title", "Bảo trì"}, {"body", "Bảo trì lúc 02:00."}}}}};
}

std::string bearer_of(const httplib::Request& req) {
  std::string auth = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  return auth.rfind(prefix, 0) == 0 ? auth.substr(prefix.size()) : std::string();
}

void send_json(httplib::Response& res, const json& value, int status = 200) {
  res.status = status;
  res.set_content(value.dump(), "application/json");
}

// Whether the connection from a client's port to the service's port is still open. Linux lists
// every TCP socket in /proc/net/tcp; the service's end of a connection the client has closed
// leaves ESTABLISHED (state 01).
bool client_connected(int service_port, int client_port) {
  LimitedRead table = read_file_limited("/proc/net/tcp", 64 << 20);
  if (!table.ok) return false;
  char local[8];
  char remote[8];
  std::snprintf(local, sizeof local, ":%04X", service_port);
  std::snprintf(remote, sizeof remote, ":%04X", client_port);
  std::istringstream lines(table.bytes);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, from, to, state;
    if (!(fields >> slot >> from >> to >> state)) continue;
    if (from.ends_with(local) && to.ends_with(remote)) return state == "01";
  }
  return false;
}

}  // namespace

FakeService::FakeService() : impl_(std::make_unique<Impl>()) {
  impl_->documents["/v1/bootstrap"] = default_bootstrap();
  impl_->documents["/v1/website"] =
      json{{"status", "online"}, {"url", "https://ombrevale.example"}};
  impl_->documents["/v1/news"] = default_news();
  impl_->files = {{"TheIsle/Content/Paks/~mods/ombrevale.pak", std::string(70000, 'p')},
                  {"TheIsle/Binaries/Win64/ombrevale.ini", "[Ombrevale]\nmode=modded\n"}};
}

FakeService::~FakeService() {
  stop();
}

std::string FakeService::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

bool FakeService::flood(const std::string& path, httplib::Response& res) {
  std::pair<uint64_t, bool> plan;
  std::shared_ptr<std::atomic<uint64_t>> sent;
  {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->floods.find(path);
    if (it == impl_->floods.end()) return false;
    plan = it->second;
    sent = impl_->flood_sent[path] = std::make_shared<std::atomic<uint64_t>>(0);
  }
  // A JSON array that would be valid if it ever ended, sent as fast as the client reads.
  auto provide = [plan, sent](size_t offset, httplib::DataSink& sink) {
    static const std::string block = [] {
      std::string b = "[";
      while (b.size() < 65536) b += "\"filler\",";
      return b.substr(0, 65536);
    }();
    if (offset >= plan.first) {
      sink.done();
      return true;
    }
    size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), plan.first - offset));
    if (!sink.write(block.data(), n)) return false;
    *sent += n;
    return true;
  };
  res.body.clear();
  if (plan.second) {
    res.set_content_provider(static_cast<size_t>(plan.first), "application/json",
                             [provide](size_t offset, size_t, httplib::DataSink& sink) {
                               return provide(offset, sink);
                             });
  } else {
    res.set_chunked_content_provider("application/json", provide);
  }
  return true;
}

bool FakeService::start(int port) {
  Impl& s = *impl_;
  // Every route passes through here: counting, injected failures and delays.
  auto route = [this](auto handler) {
    return [this, handler](const httplib::Request& req, httplib::Response& res) {
      Impl& s = *impl_;
      std::chrono::milliseconds delay{0};
      {
        std::lock_guard lock(s.mutex);
        s.hits[req.path]++;
        s.append_log(req.method + " " + req.path);
        if (!req.body.empty()) {
          s.last_bodies[req.path] = json::parse(req.body, nullptr, false);
        }
        if (auto it = s.delays.find(req.path); it != s.delays.end()) delay = it->second;
      }
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      {
        std::unique_lock lock(s.mutex);
        if (auto pass = s.held.find(req.path); pass != s.held.end() && pass->second > 0) {
          --pass->second;
        } else {
          // Bounded, so a hold the test forgets never keeps the service from ending.
          s.released.wait_for(lock, std::chrono::minutes(5),
                              [&] { return s.held.count(req.path) == 0 || s.stopping; });
        }
        if (auto it = s.failures.find(req.path); it != s.failures.end() && it->second.second != 0) {
          if (it->second.second > 0) it->second.second--;
          send_json(res, json{{"error", "injected failure"}}, it->second.first);
          return;
        }
      }
      handler(req, res);
      if (flood(req.path, res)) return;
      if (throttle(req, res)) return;
      size_t cut = 0;
      {
        std::lock_guard lock(s.mutex);
        auto it = s.truncations.find(req.path);
        if (it == s.truncations.end()) return;
        cut = it->second;
      }
      auto body = std::make_shared<std::string>(res.body);
      res.body.clear();
      res.set_content_provider(body->size(), "application/octet-stream",
                               [body, cut](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset < cut && offset < body->size()) {
                                   sink.write(body->data() + offset,
                                              std::min(cut, body->size()) - offset);
                                 }
                                 return false;  // break the connection mid-body
                               });
    };
  };

  auto document = [this](const std::string& path) {
    return [this, path](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(impl_->mutex);
      send_json(res, impl_->documents[path]);
    };
  };
  s.server.Get("/v1/bootstrap", route(document("/v1/bootstrap")));
  s.server.Get("/v1/website", route(document("/v1/website")));
  s.server.Get("/v1/news", route(document("/v1/news")));

  static const std::string kLauncherZip = "PK fake launcher archive";
  s.server.Get("/v1/launcher/latest",
               route([this](const httplib::Request&, httplib::Response& res) {
                 std::lock_guard lock(impl_->mutex);
                 auto it = impl_->documents.find("/v1/launcher/latest");
                 if (it != impl_->documents.end()) return send_json(res, it->second);
                 const bool own = !impl_->launcher_archive.empty();
                 const std::string& archive = own ? impl_->launcher_archive : kLauncherZip;
                 send_json(res, json{{"version", impl_->launcher_version},
                                     {"notes", "Sửa lỗi và cải thiện."},
                                     {"url", impl_->base + "/v1/launcher/file"},
                                     {"sha256", sha256_hex_of(archive)},
                                     {"bytes", archive.size()},
                                     {"signature", own ? impl_->launcher_signature
                                                       : std::string("ZmFrZS1zaWduYXR1cmU=")}});
               }));
  s.server.Get("/v1/launcher/file", route([this](const httplib::Request&, httplib::Response& res) {
                 std::lock_guard lock(impl_->mutex);
                 const std::string& archive = impl_->launcher_archive;
                 res.set_content(archive.empty() ? kLauncherZip : archive, "application/zip");
               }));

  s.server.Get("/v1/network", route([this](const httplib::Request&, httplib::Response& res) {
                 std::lock_guard lock(impl_->mutex);
                 send_json(res, json{{"url", impl_->base + "/v1/network/test"}});
               }));
  s.server.Get("/v1/network/test", route([](const httplib::Request& req, httplib::Response& res) {
                 if (req.has_param("ping")) return res.set_content("pong", "text/plain");
                 res.set_content(std::string(kNetworkTestBytes, '\0'), "application/octet-stream");
               }));
  s.server.Post("/v1/network/test", route([](const httplib::Request& req, httplib::Response& res) {
                  res.set_content(std::to_string(req.body.size()), "text/plain");
                }));

  s.server.Post("/v1/steam/login", route([this](const httplib::Request&, httplib::Response& res) {
                  std::lock_guard lock(impl_->mutex);
                  std::string id = "session-" + std::to_string(impl_->next_session++);
                  impl_->sessions[id] = json();
                  send_json(res, json{{"session", id}, {"url", impl_->base + "/signin/" + id}});
                }));
  s.server.Get(R"(/v1/steam/login/([A-Za-z0-9-]+))",
               route([this](const httplib::Request& req, httplib::Response& res) {
                 std::lock_guard lock(impl_->mutex);
                 auto it = impl_->sessions.find(req.matches[1]);
                 if (it == impl_->sessions.end())
                   return send_json(res, json{{"error", "unknown"}}, 404);
                 if (it->second.is_null()) return send_json(res, json{{"state", "pending"}});
                 std::string token = "token-" + it->first;
                 impl_->tokens[token] = it->second;
                 save_sign_ins();
                 json out = it->second;
                 out["state"] = "linked";
                 out["token"] = token;
                 send_json(res, out);
               }));
  // The page the engine opens in the browser: visiting it completes that sign-in with the demo
  // account, as signing in at Steam would. Without a session it completes every pending one
  // (for a demo on a machine without a browser).
  auto sign_in_visit = [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(impl_->mutex);
    const json demo{{"steamId", kDemoSteamId}, {"name", kDemoName}};
    bool found = false;
    for (auto& [id, account] : impl_->sessions) {
      if (req.matches.size() > 1 && id != req.matches[1].str()) continue;
      found = true;
      if (account.is_null()) account = demo;
    }
    if (!found) {
      res.status = 404;
      return res.set_content(sign_in_page("Không tìm thấy phiên đăng nhập",
                                          "Hãy bấm Đăng nhập Steam trong launcher một lần nữa."),
                             "text/html; charset=utf-8");
    }
    res.set_content(
        sign_in_page("Đã đăng nhập Steam", "Bạn có thể đóng trang này và quay lại launcher."),
        "text/html; charset=utf-8");
  };
  s.server.Get(R"(/signin/([A-Za-z0-9-]+))", route(sign_in_visit));
  s.server.Get("/signin", route(sign_in_visit));
  s.server.Get("/v1/steam/account",
               route([this](const httplib::Request& req, httplib::Response& res) {
                 std::lock_guard lock(impl_->mutex);
                 auto it = impl_->tokens.find(bearer_of(req));
                 if (it == impl_->tokens.end())
                   return send_json(res, json{{"error", "signed out"}}, 401);
                 send_json(res, it->second);
               }));
  s.server.Post("/v1/steam/logout",
                route([this](const httplib::Request& req, httplib::Response& res) {
                  std::lock_guard lock(impl_->mutex);
                  impl_->tokens.erase(bearer_of(req));
                  save_sign_ins();
                  send_json(res, json::object());
                }));

  s.server.Get("/v1/client/manifest",
               route([this](const httplib::Request&, httplib::Response& res) {
                 std::lock_guard lock(impl_->mutex);
                 json files = json::array();
                 for (const auto& f : impl_->files) {
                   files.push_back({{"path", f.path},
                                    {"sha256", sha256_hex_of(f.content)},
                                    {"bytes", f.content.size()},
                                    {"url", impl_->base + "/v1/client/files/" + f.path}});
                 }
                 for (const auto& e : impl_->raw_entries) files.push_back(e);
                 send_json(res, json{{"version", "2026.12.1"}, {"files", files}});
               }));
  s.server.Get(R"(/v1/client/files/(.+))",
               route([this](const httplib::Request& req, httplib::Response& res) {
                 std::lock_guard lock(impl_->mutex);
                 std::string path = req.matches[1];
                 if (auto t = impl_->tampered.find(path); t != impl_->tampered.end()) {
                   return res.set_content(t->second, "application/octet-stream");
                 }
                 for (const auto& f : impl_->files) {
                   if (f.path == path)
                     return res.set_content(f.content, "application/octet-stream");
                 }
                 send_json(res, json{{"error", "no such file"}}, 404);
               }));

  s.server.Post("/v1/launch", route([this](const httplib::Request& req, httplib::Response& res) {
                  std::lock_guard lock(impl_->mutex);
                  if (impl_->tokens.find(bearer_of(req)) == impl_->tokens.end()) {
                    return send_json(res, json{{"error", "sign in first"}}, 401);
                  }
                  json body = json::parse(req.body, nullptr, false);
                  std::string mode = body.is_object() && body.value("mode", "") == "vanilla"
                                         ? "vanilla"
                                         : "modded";
                  json server = impl_->documents["/v1/bootstrap"]["servers"][mode];
                  send_json(res, json{{"args", {"-log"}},
                                      {"connect", server.value("address", "")},
                                      {"message", "Đang vào máy chủ " + mode}});
                }));

  port_ = port == 0 ? s.server.bind_to_any_port("127.0.0.1") : port;
  if (port_ <= 0 || (port != 0 && !s.server.bind_to_port("127.0.0.1", port))) {
    port_ = 0;
    return false;
  }
  s.base = base_url();
  s.thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!s.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void FakeService::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->released.notify_all();
  if (impl_->thread.joinable()) {
    impl_->server.stop();
    impl_->thread.join();
  }
}

void FakeService::fail_path(const std::string& path, int status, int times) {
  std::lock_guard lock(impl_->mutex);
  impl_->failures[path] = {status, times};
}
void FakeService::delay_path(const std::string& path, std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mutex);
  impl_->delays[path] = delay;
}
void FakeService::hold_path(const std::string& path, bool hold, int let_through) {
  {
    std::lock_guard lock(impl_->mutex);
    if (hold) {
      impl_->held[path] = let_through;
    } else {
      impl_->held.erase(path);
    }
  }
  impl_->released.notify_all();
}
void FakeService::flood_path(const std::string& path, uint64_t bytes, bool announce_length) {
  std::lock_guard lock(impl_->mutex);
  impl_->floods[path] = {bytes, announce_length};
}
uint64_t FakeService::flood_bytes_sent(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->flood_sent.find(path);
  return it == impl_->flood_sent.end() ? 0 : it->second->load();
}
void FakeService::truncate_path(const std::string& path, size_t bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->truncations[path] = bytes;
}
void FakeService::set_document(const std::string& path, const json& value) {
  std::lock_guard lock(impl_->mutex);
  impl_->documents[path] = value;
}
void FakeService::set_client_files(std::vector<FakeClientFile> files) {
  std::lock_guard lock(impl_->mutex);
  impl_->files = std::move(files);
}
void FakeService::tamper_client_file(const std::string& path, std::string served) {
  std::lock_guard lock(impl_->mutex);
  impl_->tampered[path] = std::move(served);
}
void FakeService::add_raw_manifest_entry(const json& entry) {
  std::lock_guard lock(impl_->mutex);
  impl_->raw_entries.push_back(entry);
}
void FakeService::complete_steam_login(const std::string& steam_id, const std::string& name) {
  std::lock_guard lock(impl_->mutex);
  for (auto& [id, account] : impl_->sessions) {
    if (account.is_null()) account = json{{"steamId", steam_id}, {"name", name}};
  }
}
void FakeService::forget_pending_steam_logins() {
  std::lock_guard lock(impl_->mutex);
  std::erase_if(impl_->sessions, [](const auto& session) { return session.second.is_null(); });
}
bool FakeService::keep_sign_ins_in(const std::filesystem::path& file) {
  std::lock_guard lock(impl_->mutex);
  impl_->sign_ins_file = file;
  if (!entry_exists(file)) return true;  // nothing kept yet
  // A demo's few sign-ins; anything but a regular file, or a larger one, is not ours.
  LimitedRead text = read_file_limited(file, 4 << 20);
  if (!text.ok) return false;
  json kept = json::parse(text.bytes, nullptr, false);
  if (!kept.is_object() || !kept.contains("tokens") || !kept["tokens"].is_object() ||
      !kept.contains("nextSession") || !kept["nextSession"].is_number_integer()) {
    return false;
  }
  for (const auto& [token, account] : kept["tokens"].items()) impl_->tokens[token] = account;
  // New sessions (and so their tokens) never take the name of a kept one.
  impl_->next_session = std::max(impl_->next_session, kept["nextSession"].get<int>());
  return true;
}

void FakeService::save_sign_ins() {
  Impl& s = *impl_;
  if (s.sign_ins_file.empty()) return;
  json kept{{"nextSession", s.next_session}, {"tokens", json::object()}};
  for (const auto& [token, account] : s.tokens) kept["tokens"][token] = account;
  // Written aside and renamed, so a demo stopped mid-write keeps the previous file.
  std::filesystem::path part = s.sign_ins_file;
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << kept.dump(2) << "\n";
    if (!out) return;
  }
  std::error_code ec;
  std::filesystem::rename(part, s.sign_ins_file, ec);
}

void FakeService::publish_launcher(const std::string& version) {
  std::lock_guard lock(impl_->mutex);
  impl_->launcher_version = version;
}
void FakeService::publish_launcher_archive(const std::string& version, std::string archive,
                                           const std::string& signature_base64) {
  std::lock_guard lock(impl_->mutex);
  impl_->launcher_version = version;
  impl_->launcher_archive = std::move(archive);
  impl_->launcher_signature = signature_base64;
}
void FakeService::pace_path(const std::string& path, size_t bytes,
                            std::chrono::milliseconds interval) {
  std::lock_guard lock(impl_->mutex);
  impl_->paces[path] = {std::max<size_t>(bytes, 1), interval};
}
void FakeService::stall_path(const std::string& path, size_t bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->stalls[path] = bytes;
}
void FakeService::log_requests_to(const std::filesystem::path& file) {
  std::lock_guard lock(impl_->mutex);
  impl_->log_file = file;
}
void FakeService::note(const std::string& line) {
  std::lock_guard lock(impl_->mutex);
  impl_->append_log(line);
}

bool FakeService::throttle(const httplib::Request& req, httplib::Response& res) {
  std::pair<size_t, std::chrono::milliseconds> pace{0, std::chrono::milliseconds(0)};
  std::optional<size_t> stall;
  {
    std::lock_guard lock(impl_->mutex);
    if (auto it = impl_->paces.find(req.path); it != impl_->paces.end()) pace = it->second;
    if (auto it = impl_->stalls.find(req.path); it != impl_->stalls.end()) stall = it->second;
  }
  if (pace.first == 0 && !stall) return false;
  auto body = std::make_shared<std::string>(std::move(res.body));
  std::string type = res.get_header_value("Content-Type");
  res.body.clear();
  res.headers.erase("Content-Type");
  const auto started = std::chrono::steady_clock::now();
  const int client_port = req.remote_port;
  res.set_content_provider(
      body->size(), type,
      [this, body, pace, stall, started, client_port, path = req.path](size_t offset, size_t,
                                                                       httplib::DataSink& sink) {
        if (stall && offset >= *stall) {
          // Not a byte more; the connection stays open until the client gives up on it.
          while (!impl_->stopping && client_connected(port_, client_port) &&
                 std::chrono::steady_clock::now() - started < std::chrono::minutes(10)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
          auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::steady_clock::now() - started);
          note("LEFT " + path + " after " + std::to_string(offset) + " bytes, " +
               std::to_string(waited.count()) + " ms");
          return false;
        }
        size_t end = stall ? std::min(*stall, body->size()) : body->size();
        size_t n = end - offset;
        if (pace.first > 0) n = std::min(n, pace.first);
        if (!sink.write(body->data() + offset, n)) return false;
        if (pace.second.count() > 0 && offset + n < body->size()) {
          std::this_thread::sleep_for(pace.second);
        }
        if (offset + n == body->size()) {
          const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::steady_clock::now() - started);
          note("SENT " + path + " " + std::to_string(body->size()) + " bytes, " +
               std::to_string(took.count()) + " ms");
        }
        return true;
      });
  return true;
}
int FakeService::hits(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->hits.find(path);
  return it == impl_->hits.end() ? 0 : it->second;
}
json FakeService::last_json_body(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->last_bodies.find(path);
  return it == impl_->last_bodies.end() ? json() : it->second;
}
std::vector<std::string> FakeService::request_log() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

}  // namespace ov::fakes
