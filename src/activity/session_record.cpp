#include "activity/session_record.h"

#include <array>

#include "core/json/decoder.h"
#include "core/json/record_writer.h"

namespace ov {
namespace {

using json::Field;
using json::TextDecoder;

template <std::uint64_t Session::*M>
Field<Session> count_field(const char* key) {
  return {key, false, [](TextDecoder& d, Session& s) { s.*M = d.read_u64(); },
          [](const Json& v, Session& s) { s.*M = json::value_u64(v); }};
}

template <std::string Session::*M>
Field<Session> text_field(const char* key) {
  return {key, false, [](TextDecoder& d, Session& s) { s.*M = d.read_string(); },
          [](const Json& v, Session& s) { s.*M = json::value_string(v); }};
}

Session read_session(TextDecoder& d) {
  static const std::array<Field<Session>, 7> fields = {
      text_field<&Session::id>("id"),
      count_field<&Session::started>("started"),
      count_field<&Session::seconds>("seconds"),
      count_field<&Session::last_seen>("lastSeen"),
      Field<Session>{"ended", false, [](TextDecoder& t, Session& s) { s.ended = t.read_bool(); },
                     [](const Json& v, Session& s) { s.ended = json::value_bool(v); }},
      Field<Session>{
          "steamId", true,
          [](TextDecoder& t, Session& s) { s.steam_id = t.read_optional_string(); },
          [](const Json& v, Session& s) { s.steam_id = json::value_optional_string(v); }},
      text_field<&Session::mode>("mode"),
  };
  Session s;
  json::read_record<Session>(d, "Session", fields, s);
  return s;
}

}  // namespace

Result<std::vector<Session>> read_sessions_json(std::string_view text) {
  return json::decode_text<std::vector<Session>>(
      text, [](TextDecoder& d) { return json::read_list<Session>(d, read_session); });
}

std::string write_sessions_pretty(const std::vector<Session>& sessions) {
  std::string out;
  json::ContainerWriter list(out, false, true, 0);
  for (const Session& s : sessions) {
    list.item();
    json::ContainerWriter w(out, true, true, 1);
    w.text("id", s.id);
    w.raw("started", std::to_string(s.started));
    w.raw("seconds", std::to_string(s.seconds));
    w.raw("lastSeen", std::to_string(s.last_seen));
    w.flag("ended", s.ended);
    w.raw("steamId", s.steam_id ? json::write_string(*s.steam_id) : "null");
    w.text("mode", s.mode);
    w.finish();
  }
  list.finish();
  return out;
}

Json session_to_json(const Session& s) {
  return Json{{"id", s.id},           {"started", s.started},
              {"seconds", s.seconds}, {"lastSeen", s.last_seen},
              {"ended", s.ended},     {"steamId", s.steam_id ? Json(*s.steam_id) : Json(nullptr)},
              {"mode", s.mode}};
}

}  // namespace ov
