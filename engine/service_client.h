// What the engine's operations share: reading the service's JSON answers and checking the values
// they carry.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/http/http.h"
#include "core/result.h"

namespace ov::engine {

// A proper Steam id: exactly 17 digits.
bool is_steam_id(const std::string& s);

// The string under key in an object; empty when absent or not a string.
std::string text_of(const Json& obj, const char* key);

// The most the engine reads of one JSON answer of the service; news, manifests and the rest are
// a few KiB, so anything near this is a broken or hostile service.
inline constexpr uint64_t kJsonAnswerLimit = uint64_t{4} << 20;

// A client whose bodies are bounded by kJsonAnswerLimit unless a request names its own limit.
http::Client make_client(std::chrono::milliseconds timeout);

// One request to the service, a bearer token and a JSON body when given; the response as it
// came, its status not judged (for callers that act on a status themselves).
Result<http::Response> send_request(const std::string& url, const std::string& method = "GET",
                                    const std::string& token = {}, const Json& body = Json());

// The JSON answer a response carries. Any status from 300 up, or an unreadable body, is a
// failure for the player.
JsonResult json_answer(Result<http::Response> response);

// send_request and json_answer in one.
JsonResult fetch_json(const std::string& url, const std::string& method = "GET",
                      const std::string& token = {}, const Json& body = Json());

}  // namespace ov::engine
