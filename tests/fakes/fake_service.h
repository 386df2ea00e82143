// A fake of the Ombrevale service API on loopback, for tests and local demos. It follows
// docs/service-api.md and has controls for failures, delays and tampered downloads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace ov::fakes {

struct FakeClientFile {
  std::string path;     // relative, '/' between parts
  std::string content;  // the bytes the manifest describes
};

class FakeService {
 public:
  FakeService();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // Listens on 127.0.0.1; port 0 picks a free one. False when it cannot listen.
  bool start(int port = 0);
  void stop();
  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:<port>", no trailing slash

  // Controls. A path is the request path without query, e.g. "/v1/news".
  void fail_path(const std::string& path, int status, int times = -1);
  void delay_path(const std::string& path, std::chrono::milliseconds delay);
  // Requests of a path wait (counted and logged) until the path is let go again: a test sees
  // what the client shows while it waits, for as long as the test needs. The first
  // `let_through` requests from now on are answered as usual.
  void hold_path(const std::string& path, bool hold, int let_through = 0);
  void set_document(const std::string& path, const nlohmann::json& value);
  void set_client_files(std::vector<FakeClientFile> files);
  // Serves other bytes for one client file than the manifest promises.
  void tamper_client_file(const std::string& path, std::string served);
  // Lists an extra manifest entry verbatim (for unsafe paths and the like).
  void add_raw_manifest_entry(const nlohmann::json& entry);
  // Completes every pending Steam sign-in with this account.
  void complete_steam_login(const std::string& steam_id, const std::string& name);
  // Forgets every sign-in still pending, as a service that started anew would.
  void forget_pending_steam_logins();
  // Keeps the completed sign-ins in `file` from now on, starting from those it already holds
  // (a demo restarted keeps its player signed in). False when the file holds no sign-ins
  // this service wrote.
  bool keep_sign_ins_in(const std::filesystem::path& file);
  // The launcher version the service publishes, with the fake archive and a signature no real
  // key confirms. By default it publishes the launcher's own version: nothing newer.
  void publish_launcher(const std::string& version);
  // Publishes this archive as that version, with its size, SHA-256 and the given signature
  // (base64 of the Ed25519 signature, made by whoever holds the key).
  void publish_launcher_archive(const std::string& version, std::string archive,
                                const std::string& signature_base64);
  // A slow link: the body of a path goes out `bytes` at a time, `interval` apart; the request log
  // notes how long it took once the last byte went out ("SENT <path> <bytes> bytes, <ms> ms",
  // measured from the start of the answer).
  void pace_path(const std::string& path, size_t bytes, std::chrono::milliseconds interval);
  // A stalled link: the body of a path stops after `bytes` while the connection stays open; the
  // request log notes when the client leaves ("LEFT <path> after <bytes> bytes, <ms> ms").
  void stall_path(const std::string& path, size_t bytes);
  // Appends each line of the request log to `file` as well, as it happens.
  void log_requests_to(const std::filesystem::path& file);
  // Closes the connection after sending this many body bytes of a path.
  void truncate_path(const std::string& path, size_t bytes);
  // Answers a path with this many bytes of an unending JSON array, its length announced or sent
  // in chunks, and counts how many of them the client took before it stopped reading.
  void flood_path(const std::string& path, uint64_t bytes, bool announce_length);
  uint64_t flood_bytes_sent(const std::string& path) const;

  int hits(const std::string& path) const;
  nlohmann::json last_json_body(const std::string& path) const;
  std::vector<std::string> request_log() const;  // "METHOD path" in arrival order

  // Body of the network test endpoint download.
  static constexpr size_t kNetworkTestBytes = 262144;
  // The account that visiting the browser sign-in page (GET /signin/<session>) signs in.
  static constexpr const char* kDemoSteamId = "76561198000000077";
  static constexpr const char* kDemoName = "Người chơi thử";

 private:
  struct Impl;
  bool flood(const std::string& path, httplib::Response& res);
  bool throttle(const httplib::Request& req, httplib::Response& res);
  void note(const std::string& line);
  void save_sign_ins();  // with the mutex held
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

std::string sha256_hex_of(const std::string& bytes);

}  // namespace ov::fakes
