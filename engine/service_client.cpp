#include "service_client.h"

#include "core/json/json.h"
#include "player_texts.h"

namespace ov::engine {

using namespace std::chrono_literals;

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
  auto client = http::Client::build({timeout, kJsonAnswerLimit});
  return std::move(client).value();
}

Result<http::Response> send_request(const std::string& url, const std::string& method,
                                    const std::string& token, const Json& body) {
  auto client = make_client(20s);
  http::Request req;
  req.method = method;
  req.url = url;
  if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
  if (!body.is_null()) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = body.dump();
  }
  return client.send(req);
}

JsonResult json_answer(Result<http::Response> response) {
  if (!response.ok()) return fail(response.error());
  auto res = http::check_status(std::move(response).value());
  if (!res.ok()) return fail(res.error());
  if (res->status >= 300) return fail(std::string(texts::kUnexpectedAnswer));
  auto doc = ov::json::parse(res->body);
  if (!doc.ok()) return fail(std::string(texts::kUnreadableAnswer));
  return doc;
}

JsonResult fetch_json(const std::string& url, const std::string& method, const std::string& token,
                      const Json& body) {
  return json_answer(send_request(url, method, token, body));
}

}  // namespace ov::engine
