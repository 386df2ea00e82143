// A small blocking HTTP client over libcurl with the behaviour the launcher and its engine rely
// on: no redirects followed (a 3xx is the final answer), every single wait bounded on its own
// (the request until its response head, then the body to its end), no User-Agent, Accept "*/*",
// TLS certificates verified, and every body bounded in size (checked against the announced length,
// then enforced while reading). Error texts name the kind of failure and, where known, the address.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace ov::http {

// The largest body a client reads unless told otherwise.
inline constexpr uint64_t kDefaultBodyLimit = uint64_t{64} << 20;

struct ClientOptions {
  // Bounds each wait separately: sending until the head arrives, then reading the body.
  std::chrono::milliseconds timeout = std::chrono::seconds(40);
  // A body beyond this many bytes ends the transfer at once with body_too_large_error, whether
  // it goes to memory or to on_body.
  uint64_t max_body_bytes = kDefaultBodyLimit;
};

using Header = std::pair<std::string, std::string>;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;
  // When set, body bytes go here instead of into Response::body; returning false stops the
  // transfer, which then fails as a broken body.
  std::function<bool(std::string_view)> on_body;
  // This request's body limit in place of the client's.
  std::optional<uint64_t> max_body_bytes;
};

struct Response {
  int status = 0;
  std::string url;  // the address as the client understood it
  std::vector<Header> headers;
  std::string body;
  uint64_t body_bytes = 0;  // counted also when the bytes went to on_body
};

enum class BodyMode {
  Read,     // read the whole body
  HeadOnly  // stop once the response head has arrived; the body is released unread
};

// The canonical reason phrase of a status code ("Not Found"), or "<unknown status code>".
std::string status_reason(int status);

// The failure texts, in one place so callers and tests agree on them.
std::string builder_error(const std::string& url = {});
std::string send_error(const std::string& url);
std::string status_error(int status, const std::string& url);
std::string body_error();
std::string body_too_large_error(uint64_t limit, const std::string& url);
bool is_body_too_large_error(std::string_view text);

// The normalised address, or the builder error when the text is no usable http(s) address.
Result<std::string> normalize_url(std::string_view text);

class Client {
 public:
  static Result<Client> build(ClientOptions options = {});
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Sends one request; the status is not checked here (see check_status). A failure status
  // whose body is too large still answers the response, without its body.
  Result<Response> send(const Request& request, BodyMode mode = BodyMode::Read);

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The response when its status is outside 400..599, else the status error text.
Result<Response> check_status(Response response);

// send + check_status, reading the whole body.
Result<Response> fetch(Client& client, const Request& request);

}  // namespace ov::http
