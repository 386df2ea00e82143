// Every text of the engine's own that reaches the player: its refusals, its progress, and the
// messages of its answers and launch records. They stand here and nowhere else, because the page
// shows each of them in the player's language from its own table (ui/src/engineTexts.ts), and
// the page's tests read this file to find a text that table lacks. A part that varies is written
// {name} in the text and filled in with fill_text (core/fill_text.h). A text the launcher sends
// too stands in the launcher's table (core/player_texts.h) alone, and the engine sends it from
// there. A literal elsewhere in the engine that reads as a sentence fails a test
// (ui/tests/source/textsFromTables.test.ts) unless that test lists it as a word no player reads.
#pragma once

#include <string_view>

namespace ov::engine::texts {

// Refusals.
inline constexpr std::string_view kInvalidRequest = "Invalid request";
inline constexpr std::string_view kExpiredRequest = "Expired request";
inline constexpr std::string_view kOperationFailed = "Engine operation failed: {cause}";
inline constexpr std::string_view kUnknownOperation = "Unknown engine operation";
inline constexpr std::string_view kClientManifestRefused =
    "Client manifest requires safe relative paths and SHA-256 hashes";
inline constexpr std::string_view kClientPathOutside = "Client file path leaves the game folder";
inline constexpr std::string_view kClientFileNotWritten = "Client file could not be written";
inline constexpr std::string_view kClientFileUnverified =
    "Downloaded client file failed verification: {path}";
inline constexpr std::string_view kInvalidMode = "Invalid mode";
inline constexpr std::string_view kSignInFirst = "Sign in with Steam first";
inline constexpr std::string_view kGameClientMissing = "Game client not found";
inline constexpr std::string_view kSteamDidNotStartGame =
    "Steam chưa mở được The Isle. Hãy kiểm tra cửa sổ Steam rồi thử lại.";
inline constexpr std::string_view kUnexpectedAnswer = "Unexpected answer from the service";
inline constexpr std::string_view kUnreadableAnswer = "The service sent an unreadable answer";
inline constexpr std::string_view kSignInUnavailable = "Steam sign-in is unavailable";
inline constexpr std::string_view kBrowserNotOpened =
    "Could not open a browser ({cause}). Open this address to sign in: {url}";

// Progress and the messages of answers and launch records.
inline constexpr std::string_view kLoadingClientList = "Đang tải danh sách tệp client…";
inline constexpr std::string_view kUpdatingClient = "Đang cập nhật client MOD ({current}/{total})";
inline constexpr std::string_view kClientReady = "Client MOD đã sẵn sàng.";
inline constexpr std::string_view kPreparingJoin = "Đang chuẩn bị vào máy chủ…";
inline constexpr std::string_view kStartingGame = "Đang khởi động game…";
inline constexpr std::string_view kWaitingForSteam = "Đang chờ Steam mở game…";
inline constexpr std::string_view kConnecting = "Đang kết nối máy chủ…";
inline constexpr std::string_view kLoadingMap = "Đang tải bản đồ…";
inline constexpr std::string_view kEntered = "Đã vào máy chủ.";
inline constexpr std::string_view kJoinFailed = "Không vào được máy chủ. Hãy thử vào lại.";
inline constexpr std::string_view kLeft = "Đã rời máy chủ.";
inline constexpr std::string_view kFinishSignIn = "Hoàn tất đăng nhập Steam trong trình duyệt.";
inline constexpr std::string_view kSignedOut = "Đã đăng xuất Steam.";

}  // namespace ov::engine::texts
