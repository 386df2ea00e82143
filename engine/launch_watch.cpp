#include "launch_watch.h"

#include <fcntl.h>

#include <algorithm>
#include <thread>

#include "core/unique_fd.h"
#include "platform/checked_walk.h"
#include "platform/not_own.h"
#include "platform/steam_client.h"
#include "platform/steam_install.h"
#include "player_texts.h"

namespace ov::engine {

namespace {

constexpr const char* kGameLogName = "TheIsle.log";

// What else a marker's line must show before it counts.
enum class MarkerNeeds {
  Nothing,
  // The address after the marker names a host: the client travels to a server, not to a map of
  // its own (the menu's address is a bare map path such as /Game/TheIsle/Maps/MainMenu).
  ServerAddress,
  // The map named after the marker is the server map this join began to load.
  ServerMapLoaded,
  // The client is joining a server or is on one.
  OnAServer,
  // The client is joining a server or is on one, and the address after the marker is a map of
  // its own.
  OwnMapOnAServer,
};

struct LogMarker {
  const char* text;  // what a line of the client's log holds
  MarkerNeeds needs;
  const char* phase;  // the phase the record moves to
};

// What the game's engine (Unreal) writes on the client's side, and the game's own queue line.
// A join: the queue, the client travelling to the server's address and its network driver
// opening the connection (not yet accepted); the server welcoming the client and having it load
// the server's map (its address names the host); that map loaded. A failed join (a time-out, a
// full server, a refused connection) or a lost connection reports a network or travel failure
// and travels back to the menu with ?closed or ?failed; the menu's map then loads as a map of the
// client's own, which is never the server's and takes the client off any server. (The "Join
// succeeded" line belongs to the server's log.)
constexpr LogMarker kMarkers[] = {
    {"Queue: connecting to queue socket", MarkerNeeds::Nothing, kPhaseConnecting},
    {"LogNet: Browse: ", MarkerNeeds::ServerAddress, kPhaseConnecting},
    {"LogNet: Game client on port ", MarkerNeeds::Nothing, kPhaseConnecting},
    {"LogNet: Welcomed by server", MarkerNeeds::Nothing, kPhaseLoading},
    {"LogLoad: LoadMap: ", MarkerNeeds::ServerAddress, kPhaseLoading},
    {" seconds to LoadMap(", MarkerNeeds::ServerMapLoaded, kPhaseEntered},
    {"Load map complete ", MarkerNeeds::ServerMapLoaded, kPhaseEntered},
    {"Network Failure", MarkerNeeds::OnAServer, kPhaseMenu},
    {"Travel Failure", MarkerNeeds::OnAServer, kPhaseMenu},
    {"PendingConnectionFailure", MarkerNeeds::OnAServer, kPhaseMenu},
    {"?closed", MarkerNeeds::OnAServer, kPhaseMenu},
    {"?failed", MarkerNeeds::OnAServer, kPhaseMenu},
    {"LogLoad: LoadMap: ", MarkerNeeds::OwnMapOnAServer, kPhaseMenu},
};

// A travel address as the engine writes it: "host:port/Game/Map?options" for a server,
// "/Game/Map?options" for a map of the client's own.
struct TravelAddress {
  bool has_host = false;
  std::string_view map;
};

TravelAddress travel_address(std::string_view text) {
  text = text.substr(0, text.find_first_of("? \t"));
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return {};
  return {slash > 0, text.substr(slash)};
}

// The map a "loaded" line names: "LoadMap(/Game/Map)" or "Load map complete /Game/Map".
std::string_view loaded_map(std::string_view rest) {
  rest = rest.substr(0, rest.find_first_of(")? \t"));
  return rest;
}

}  // namespace

Result<SpawnSpec> steam_launch_command(const SteamRoot& steam,
                                       const std::vector<std::string>& game_args,
                                       const std::optional<std::string>& search_path) {
  std::vector<std::string> args{"-applaunch", kGameAppId};
  args.insert(args.end(), game_args.begin(), game_args.end());
  return steam_client_command(steam, args, search_path);
}

std::optional<LogFollower> follow_game_log(const std::filesystem::path& game_folder,
                                           const EnvLookup& env, RefusalNote refused) {
  auto prefix = game_prefix(game_folder, env);
  if (!prefix) return std::nullopt;
  const std::filesystem::path shown =
      *prefix / kGameUserFolderInPrefix / kGameLogsRelative / kGameLogName;
  auto open = [prefix = *prefix, shown, refused = std::move(refused)]() -> int {
    // A rule of its own at each look: a drive mounted anew meanwhile is judged as it is now.
    AccountRule accounts;
    const auto refuse = [&](std::string text) {
      if (refused) refused(text);
      return -1;
    };
    WalkStop stop;
    const UniqueFd logs(open_game_user_folder(prefix, accounts, kGameLogsRelative, &stop));
    if (!logs.valid()) return stop.at.empty() ? -1 : refuse(not_own_text(stop));
    CheckedEntry log;
    if (find_checked_entry(logs.get(), kGameLogName, WalkRule{&accounts}, log, &stop) != 0)
      return stop.at.empty() ? -1 : refuse(not_own_text(stop));
    UniqueFd fd(::openat(log.folder.get(), log.name.c_str(),
                         O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
    if (!fd.valid()) return -1;
    if (!accounts.players_own(fd.get()))
      return refuse(not_own_text(NotOwnCause::OthersCanWrite, checked_entry_path(log, shown)));
    return fd.release();
  };
  return LogFollower(shown, std::move(open));
}

LaunchWatch::LaunchWatch(Json record, std::optional<LogFollower> log, Hooks hooks)
    : record_(std::move(record)), log_(std::move(log)), hooks_(std::move(hooks)) {
  if (auto phase = record_.find("phase"); phase != record_.end() && phase->is_string())
    phase_ = phase->get<std::string>();
}

bool LaunchWatch::step() {
  if (!hooks_.client_running()) return false;
  if (!log_) return true;
  log_->read_new_lines([this](std::string_view line) { take_line(line); });
  if (changed_) {
    changed_ = false;
    hooks_.write_record(record_);
  }
  return true;
}

void LaunchWatch::take_line(std::string_view line) {
  const bool on_a_server =
      phase_ == kPhaseConnecting || phase_ == kPhaseLoading || phase_ == kPhaseEntered;
  for (const LogMarker& marker : kMarkers) {
    size_t at = line.find(marker.text);
    if (at == std::string_view::npos) continue;
    std::string_view rest = line.substr(at + std::char_traits<char>::length(marker.text));
    switch (marker.needs) {
      case MarkerNeeds::Nothing:
        break;
      case MarkerNeeds::ServerAddress:
        if (!travel_address(rest).has_host) continue;
        break;
      case MarkerNeeds::ServerMapLoaded:
        if (phase_ != kPhaseLoading || server_map_.empty() || loaded_map(rest) != server_map_)
          continue;
        break;
      case MarkerNeeds::OnAServer:
        if (!on_a_server) continue;
        break;
      case MarkerNeeds::OwnMapOnAServer:
        if (!on_a_server || travel_address(rest).has_host) continue;
        break;
    }
    const std::string_view phase = marker.phase;
    if (phase == kPhaseConnecting) {
      server_map_.clear();
      move_to(kPhaseConnecting, texts::kConnecting);
    } else if (phase == kPhaseLoading) {
      if (marker.needs == MarkerNeeds::ServerAddress) server_map_ = travel_address(rest).map;
      move_to(kPhaseLoading, texts::kLoadingMap);
    } else if (phase == kPhaseEntered) {
      move_to(kPhaseEntered, texts::kEntered);
    } else {
      server_map_.clear();
      move_to(kPhaseMenu, phase_ == kPhaseEntered ? texts::kLeft : texts::kJoinFailed);
    }
    return;
  }
}

void LaunchWatch::move_to(const char* phase, std::string_view message) {
  if (phase_ == phase) return;
  phase_ = phase;
  record_["phase"] = phase;
  record_["message"] = message;
  changed_ = true;
}

namespace {

// The client of this launch: named as the client and run by the player, not by another user of
// the machine.
bool is_players_client(const ProcessInfo& process) {
  return process.name == kClientProcessName && runs_as_this_user(process);
}

}  // namespace

std::vector<int> running_clients(ProcessSource& processes) {
  std::vector<int> out;
  for (const auto& process :
       processes.processes_named(kClientProcessName, ProcessDetail::ListOnly)) {
    if (is_players_client(process)) out.push_back(process.pid);
  }
  return out;
}

std::optional<ProcessInfo> wait_for_client(ProcessSource& processes, const std::vector<int>& before,
                                           const ClientWait& wait) {
  const auto deadline = wait.now() + wait.limit;
  auto cancelled = [&] { return wait.cancelled && wait.cancelled->load(); };
  while (!cancelled()) {
    for (auto& process : processes.processes_named(kClientProcessName, ProcessDetail::ListOnly)) {
      if (is_players_client(process) &&
          std::find(before.begin(), before.end(), process.pid) == before.end())
        return std::move(process);
    }
    if (wait.now() >= deadline) return std::nullopt;
    wait.sleep(wait.interval);
  }
  return std::nullopt;
}

bool client_still_runs(ProcessSource& processes, const ProcessInfo& client) {
  auto now = processes.read_process(client.pid, ProcessDetail::ListOnly);
  return now && now->start_time == client.start_time && is_players_client(*now);
}

std::optional<ProcessInfo> find_and_follow_client(ClientFollowing following) {
  // Shared by the search and the following, whichever thread ends up doing them.
  auto f = std::make_shared<ClientFollowing>(std::move(following));
  auto cancelled = [f] { return f->answer_wait.cancelled && f->answer_wait.cancelled->load(); };
  // Records the client and follows it until it ends; runs in the background.
  auto record_client = [f](const ProcessInfo& client) {
    f->record["gamePid"] = client.pid;
    f->write_record(f->record);
  };
  auto follow = [f, cancelled](const ProcessInfo& client) {
    if (f->log_file) {
      auto now_at = f->log_file();
      if (now_at && (!f->log || f->log->path() != now_at->path())) f->log = std::move(now_at);
    }
    LaunchWatch::Hooks hooks;
    hooks.client_running = [f, client] { return client_still_runs(*f->processes, client); };
    hooks.write_record = f->write_record;
    LaunchWatch watch(f->record, std::move(f->log), std::move(hooks));
    while (!cancelled() && watch.step()) f->answer_wait.sleep(f->answer_wait.interval);
  };

  auto client = wait_for_client(*f->processes, f->before, f->answer_wait);
  if (client) {
    record_client(*client);
    f->in_background([follow, found = *client] { follow(found); });
    return client;
  }
  if (cancelled()) return std::nullopt;
  // Steam may still be at work (shader processing, a first Proton set-up, an update, a sign-in):
  // the launch has answered, but the client it starts later is still this launch's.
  f->in_background([f, cancelled, record_client, follow] {
    ClientWait later = f->answer_wait;
    later.limit = f->keep_looking;
    later.interval = f->late_interval;
    auto late = wait_for_client(*f->processes, f->before, later);
    if (!late || cancelled()) return;
    record_client(*late);
    follow(*late);
  });
  return std::nullopt;
}

void run_detached(std::function<void()> job) {
  try {
    std::thread([job = std::move(job)] {
      try {
        job();
      } catch (...) {
        // The record stays as last written; the launch itself has been answered.
      }
    }).detach();
  } catch (...) {
    // No thread to spare: the record stays as written, as for a game that logs nothing.
  }
}

}  // namespace ov::engine
