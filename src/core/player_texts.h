// Every text of the launcher's own that reaches the player: its refusals, its notices and
// progress lines, and the words its HTTP client (which the engine shares) uses for a failed
// transfer. They stand here and nowhere else, because the page shows each of them in the player's
// language from its own table (ui/src/errors.ts), and the page's tests read this file to find a
// text that table lacks. A part that varies is written {name} in the text and filled in with
// fill_text (core/fill_text.h). The answers keep these bytes; the page translates.
//
// Four groups stand here that the page never shows, so it has no word of them: the start-up's
// refusals (kStartup…), which a terminal and a small window of their own show (the page never
// opens), each in English and beside it in Vietnamese (…Vi), since the player's own choice of
// language is kept in the data folder that may be the one refused (those of a program that could
// not make its parts or reach a display, kStartupNo…, only a terminal shows, in English); what
// that small window says when the page's web process keeps ending (kWindow…, the page gone), in
// both languages the same way; the answers to calls the page never makes (kCall…); and what the
// desktop's own dialogs show (kDialog…).
//
// Not here: the system's own words (an operating-system failure, GIO's), the JSON reader's and
// the URL parser's messages, which name a position or a part of what they read, and the framing
// of a malformed call between the page and its host (the dispatcher's, the run time's and the
// shell's texts), which no player action makes. A test reads every other source for a literal
// that reads as a sentence (ui/tests/source/textsFromTables.test.ts): each of these stands in its
// list of words no player reads, with the reason, and any other such literal fails it.
#pragma once

#include <string_view>

namespace ov::texts {

// A transfer that failed. The URL is the address as the client understood it.
inline constexpr std::string_view kSendFailed = "error sending request for url ({url})";
inline constexpr std::string_view kBodyBroken = "error decoding response body";
inline constexpr std::string_view kClientStatusFailed =
    "HTTP status client error ({status}) for url ({url})";
inline constexpr std::string_view kServerStatusFailed =
    "HTTP status server error ({status}) for url ({url})";
inline constexpr std::string_view kBodyTooLarge =
    "response body too large for url ({url}): more than {limit} bytes";
inline constexpr std::string_view kTransferNotSetUp = "builder error";
inline constexpr std::string_view kUnusableAddress = "builder error for url ({url})";

// Settings and the game folder.
inline constexpr std::string_view kInvalidDiscordUrl = "Invalid Discord URL";
inline constexpr std::string_view kCommunityLink = "Use an HTTPS discord.gg or discord.com link";
inline constexpr std::string_view kInvalidHttpsUrl = "Invalid HTTPS URL";
inline constexpr std::string_view kHttpsWithoutCredentials = "Use an HTTPS URL without credentials";
inline constexpr std::string_view kHostPortOnly = "Use host:port without a URL or path";
inline constexpr std::string_view kUseHostPort = "Use host:port";
inline constexpr std::string_view kInvalidHostPort = "Invalid host or port";
inline constexpr std::string_view kBadPreference = "Invalid preference value";
inline constexpr std::string_view kInvalidSteamId = "Invalid local Steam ID";
inline constexpr std::string_view kSelectGameFolder = "Select a game folder in Settings first";
inline constexpr std::string_view kGameFolderMissing = "Game folder does not exist";
inline constexpr std::string_view kDriveRoot = "Choose the actual game folder, not a drive root";
inline constexpr std::string_view kProtectedFolder = "Protected folder cannot be a game directory";

// What is not the player's own: the folder or file as the system names it now.
inline constexpr std::string_view kOthersCanWrite =
    "Other accounts can write {path}; nothing was changed";
inline constexpr std::string_view kNotPlainFile =
    "{path} is not a plain file of your own; nothing was changed";
inline constexpr std::string_view kNotPlainFolder =
    "{path} is not a plain folder of your own; nothing was changed";

// What of the player's data the launcher set aside in its data folder (moved under a name of its
// own, never opened or removed), told on the page with where it lay and where it lies now: why,
// one sentence for each reason.
inline constexpr std::string_view kSetAsideAnotherOwner = "Another account owns it.";
inline constexpr std::string_view kSetAsideOthersCanWrite = "Other accounts can change it.";
inline constexpr std::string_view kSetAsideRootOwns = "Root owns it and you cannot read it.";
inline constexpr std::string_view kSetAsideRootOwnsFolder =
    "Root owns it and you cannot write into it.";
inline constexpr std::string_view kSetAsideMoreThanOneLink =
    "It has more than one link: another name points at the same file.";
inline constexpr std::string_view kSetAsideLink = "It is a link.";
inline constexpr std::string_view kSetAsideNotAFile = "It is not a regular file.";
inline constexpr std::string_view kSetAsideNotAFolder = "It is not a folder.";
inline constexpr std::string_view kSetAsideNotMadeHere = "This launcher did not make it.";
// Which of the player's things it was, in the words the page uses for them.
inline constexpr std::string_view kSetAsideWhatSettings = "Your settings";
inline constexpr std::string_view kSetAsideWhatSettingsBackup = "Your settings' backup copy";
inline constexpr std::string_view kSetAsideWhatLog = "The launcher's log";
inline constexpr std::string_view kSetAsideWhatPreviousLog = "The log's earlier part";
inline constexpr std::string_view kSetAsideWhatSessions = "Your play sessions";
inline constexpr std::string_view kSetAsideWhatActivity = "Your launch history";
inline constexpr std::string_view kSetAsideWhatCleanupList = "The list of your last cleanup";
inline constexpr std::string_view kSetAsideWhatQuarantine = "The recovery folder";
inline constexpr std::string_view kSetAsideWhatQuarantinedFile = "A file in recovery";
inline constexpr std::string_view kSetAsideWhatEngineFolder =
    "The game service's folder, with your Steam sign-in";
inline constexpr std::string_view kSetAsideWhatSignIn = "Your Steam sign-in";
// What the player has now in its place.
inline constexpr std::string_view kSetAsideNowSettingsFromBackup =
    "You now have the settings of the backup copy.";
inline constexpr std::string_view kSetAsideNowDefaultSettings =
    "You now have the default settings: set yours again in Settings.";
inline constexpr std::string_view kSetAsideNowSettingsKept =
    "You keep the settings shown in Settings.";
inline constexpr std::string_view kSetAsideNowNewSettingsBackup =
    "A new one is made when you change a setting.";
inline constexpr std::string_view kSetAsideNowNewLog = "A new log was started.";
inline constexpr std::string_view kSetAsideNowLogGoesOn = "The log goes on.";
inline constexpr std::string_view kSetAsideNowSessionsAfresh =
    "Play time is counted afresh from now on.";
inline constexpr std::string_view kSetAsideNowActivityAfresh =
    "It starts again with your next launch.";
inline constexpr std::string_view kSetAsideNowNothingToRestore =
    "Restore has nothing to put back; the files stay in recovery.";
inline constexpr std::string_view kSetAsideNowCannotRestore = "Restore cannot put it back.";
inline constexpr std::string_view kSetAsideNowSignInAgain =
    "You are signed out of Steam: sign in again.";
inline constexpr std::string_view kSetAsideNowSignInAgainIfOut =
    "If you are signed out of Steam, sign in again.";

// Files.
inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";
inline constexpr std::string_view kNotWrittenWhole = "failed to write whole buffer";
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// The desktop.
inline constexpr std::string_view kLinkNotOpened = "The desktop could not open the link";
inline constexpr std::string_view kNoHandlerFor =
    "No application is registered to open {scheme}: addresses";
inline constexpr std::string_view kSecretStoreSilent =
    "The desktop's secret store did not answer in time";
inline constexpr std::string_view kToolTooSlow = "{program} did not finish in time";

// Links and the Steam client.
inline constexpr std::string_view kLinkNotConfigured =
    "Link is not configured. Open Settings → Integrations.";
inline constexpr std::string_view kHttpsLinksOnly = "HTTPS links only";
inline constexpr std::string_view kDownloadUrlUnavailable = "Download URL unavailable";
inline constexpr std::string_view kSteamNotLinked = "Steam is not locally linked";
inline constexpr std::string_view kSteamMissing = "Steam is not installed";

// The game: its settings file, the scan, the clean-up and the quarantine.
inline constexpr std::string_view kCloseGameForPreset =
    "Close The Isle before changing graphics settings";
inline constexpr std::string_view kPresetBackupExists =
    "A preset backup already exists. Restore it before applying again.";
inline constexpr std::string_view kCloseGameFirst = "Close The Isle first";
inline constexpr std::string_view kNoGraphicsBackup = "No graphics backup exists";
inline constexpr std::string_view kGameSettingsNotFound =
    "GameUserSettings.ini not found. Run Evrima once, then try again.";
inline constexpr std::string_view kClientRunning = "Client đã mở";
inline constexpr std::string_view kScanRunning = "A scan is already running";
inline constexpr std::string_view kWaitForScan = "Wait for the game scan to finish";
inline constexpr std::string_view kScanMissing = "Missing / outside root: {path}";
inline constexpr std::string_view kScanHashMismatch = "Hash mismatch: {path}";
inline constexpr std::string_view kManifestTooLarge = "Manifest exceeds 20 MB";
inline constexpr std::string_view kManifestRefused =
    "Manifest requires safe relative paths and SHA-256 hashes";
inline constexpr std::string_view kCacheFolderEscapes = "Cache folder escapes data directory";
inline constexpr std::string_view kLogFolderEscapes = "Log folder escapes game directory";
inline constexpr std::string_view kPartlyMoved =
    "Moved {count} file(s); remaining operation failed: {reason}. Restore is available.";
inline constexpr std::string_view kFileChangedDuringBackup =
    "File changed during backup; original retained";
inline constexpr std::string_view kNoCleanupBackup = "No cleanup backup exists";
inline constexpr std::string_view kInvalidBackupLocation = "Invalid backup location";
inline constexpr std::string_view kOriginalExists =
    "Original file exists; restore will not overwrite it";
inline constexpr std::string_view kInvalidOriginalPath = "Invalid original path";
inline constexpr std::string_view kOriginalParentGone = "Original parent folder no longer exists";
inline constexpr std::string_view kOriginalNotAllowed =
    "Original location is no longer an allowed cleanup directory";

// Answers to a call the page never makes, or with an argument it never sends (kCall…): no player
// action reaches them, so the page has no word of them.
inline constexpr std::string_view kCallUnknownLinkAction = "Unknown link action";
inline constexpr std::string_view kCallUnknownSteamAction = "Unknown Steam action";
inline constexpr std::string_view kCallUnknownFeed = "Unknown feed";
inline constexpr std::string_view kCallInvalidCleanupTarget = "Invalid cleanup target";
inline constexpr std::string_view kCallManifestCheckUnavailable =
    "Manifest checking is not available";

// What the desktop's own dialogs show (kDialog…): the page has no say in them, so it has no word
// of them either.
inline constexpr std::string_view kDialogGameFolderTitle = "Ombrevale — Game folder";
inline constexpr std::string_view kDialogManifestFilter = "SHA-256 manifest";

// The system's power profiles; a service's own reason follows as it came.
inline constexpr std::string_view kNoPowerService =
    "No power profile service is running. Install power-profiles-daemon or tuned-ppd.";
inline constexpr std::string_view kPowerServiceSilent =
    "The power profile service did not answer in time.";
inline constexpr std::string_view kPowerSwitchNotAllowed =
    "The system refused to switch the power profile: this account is not allowed to change it.";
inline constexpr std::string_view kPowerSwitchRefused =
    "The system refused to switch the power profile: {reason}";
inline constexpr std::string_view kPowerServiceUnreadable =
    "The power profile service could not be read: {reason}";
inline constexpr std::string_view kNoReasonGiven = "no reason given";
inline constexpr std::string_view kNoActivePowerProfile = "Không đọc được cấu hình nguồn hiện tại.";
inline constexpr std::string_view kNoSavedPowerProfile = "Chưa có cấu hình nguồn để khôi phục.";
inline constexpr std::string_view kNoPerformanceProfile =
    "This PC offers no performance power profile; nothing was changed.";
inline constexpr std::string_view kUnknownPowerProfile = "Unknown power profile: {profile}";
inline constexpr std::string_view kPowerToolSilent = "The power tool failed without a message.";
inline constexpr std::string_view kUnknownPowerScheme =
    "The power scheme does not exist on this system.";

// The engine bridge.
inline constexpr std::string_view kEngineTimeout = "Quá thời gian chờ dịch vụ game.";
inline constexpr std::string_view kEngineExited = "Dịch vụ game đã đóng. Hãy thử lại.";
inline constexpr std::string_view kEngineFailed = "Launcher operation failed";
inline constexpr std::string_view kEngineAnswerTooLarge = "The engine's answer is too large";
// The engine cannot be put in place or started: the folder, then why and what to do (a full
// disk has its own sentence; behind any other folder the system's text stands as the reason).
inline constexpr std::string_view kEngineNoRoom =
    "Not enough free space in {path} to start the game service.";
inline constexpr std::string_view kEngineNotStarted =
    "The game service could not start from {path}: {reason}";
inline constexpr std::string_view kEngineReadOnly = "it is read-only; make it writable";
inline constexpr std::string_view kEngineNoExec =
    "its drive is noexec; remount it or set OMBREVALE_DATA_DIR";
inline constexpr std::string_view kEngineCopyChanged =
    "the copy written was changed; stop what changes it";

// Feeds, the speed test and the launcher's update.
inline constexpr std::string_view kMissingTestEndpoint = "Missing test endpoint";
inline constexpr std::string_view kUpdatingClient = "Đang cập nhật client MOD…";
inline constexpr std::string_view kDownloadingLauncher = "Đang tải bản launcher mới…";
inline constexpr std::string_view kChecksumMismatch = "Checksum cập nhật không khớp.";
inline constexpr std::string_view kMissingDownloadUrl = "Missing download URL";
inline constexpr std::string_view kMissingChecksum = "Missing update checksum";
inline constexpr std::string_view kInvalidUpdateSize = "Invalid update size";
inline constexpr std::string_view kMissingSignature = "Missing update signature";
inline constexpr std::string_view kInsecureDownloadUrl = "Insecure download URL";
inline constexpr std::string_view kMissingInstallFolder = "Missing install directory";
inline constexpr std::string_view kInvalidSignature = "Invalid update signature";
inline constexpr std::string_view kInstallFolderNotWritable =
    "The launcher cannot update itself: its install folder cannot be written: {reason}";
inline constexpr std::string_view kNoRoomForUpdate =
    "The launcher cannot update itself: not enough free space in {folder} ({needed} needed, "
    "{free} free)";

// Start-up, which a terminal and a small window show: the data folder must be the player's own,
// and why it is not. The window shows the Vietnamese first (the launcher's default language),
// then the English, and one button. Before it, what a terminal alone shows: the program's own
// parts that could not be made, and a display that could not be opened.
inline constexpr std::string_view kStartupNoDescription =
    "the application description could not be constructed";
inline constexpr std::string_view kStartupNoBuildThread =
    "unable to create thread with 8MiB stack: {reason}";
inline constexpr std::string_view kStartupNoDisplay =
    "Ombrevale failed to start: cannot open the display";
inline constexpr std::string_view kStartupAppDataMissing = "LOCALAPPDATA missing";
inline constexpr std::string_view kStartupAppDataMissingVi = "Thiếu biến môi trường LOCALAPPDATA";
inline constexpr std::string_view kStartupThreadNotStarted = "failed to spawn thread: {reason}";
inline constexpr std::string_view kStartupThreadNotStartedVi =
    "không tạo được luồng xử lý: {reason}";
inline constexpr std::string_view kStartupFailed =
    "Failed to setup app: error encountered during setup hook: {error}";
inline constexpr std::string_view kStartupFailedVi = "Launcher không khởi động được: {error}";
inline constexpr std::string_view kStartupDataFolderLink =
    "The data folder {folder} is not yours alone: {path} is a link that may be another account's";
inline constexpr std::string_view kStartupDataFolderLinkVi =
    "Thư mục dữ liệu {folder} không thuộc riêng về bạn: {path} là một liên kết có thể của tài "
    "khoản khác";
// A command the player is told to run stands on a line of its own, indented, with nothing of the
// sentence round it ({command}: kStartupCommand… filled in), so that it can be selected and
// pasted whole; the sentence before it says whether it runs as root. Each command runs the same
// typed after sudo or in a root shell: one program, or one explicit shell for a chain.
inline constexpr std::string_view kStartupDataFolderOpen =
    "The data folder {folder} is not yours alone: other accounts can write {path}. To close it "
    "to them, run this command:\n"
    "    {command}\n"
    "Then start the launcher again.";
inline constexpr std::string_view kStartupDataFolderOpenVi =
    "Thư mục dữ liệu {folder} không thuộc riêng về bạn: tài khoản khác trên máy có thể ghi vào "
    "{path}. Để không cho họ ghi vào nữa, hãy chạy lệnh sau:\n"
    "    {command}\n"
    "Sau đó mở lại launcher.";
inline constexpr std::string_view kStartupDataFolderWritable =
    "The data folder {folder} is not yours alone: other accounts can write {path}";
inline constexpr std::string_view kStartupDataFolderWritableVi =
    "Thư mục dữ liệu {folder} không thuộc riêng về bạn: tài khoản khác trên máy có thể ghi vào "
    "{path}";
// What stands at the data folder or on its way, and the fix that works there: root's folder made
// the player's; another account's moved aside whole (nothing of that account's becomes the
// player's), by the player where the folder that holds it is the player's own, else as root with
// a fresh one made for the player; a folder of another account's on the way, or one of root's
// others can write, left alone for a data folder of the player's own elsewhere; a drive mounted
// for another account mounted again for the player at the same place. {records}: empty, or
// kStartupRecordsToo when the command also makes the launch records' folder the player's.
inline constexpr std::string_view kStartupDataFolderRoot =
    "The data folder {folder} is not yours: root owns {path}. To make it yours, run this command "
    "as root:\n"
    "    {command}\n"
    "Then start the launcher again.{records}";
inline constexpr std::string_view kStartupDataFolderRootVi =
    "Thư mục dữ liệu {folder} không phải của bạn: {path} thuộc về root. Để chuyển nó thành của "
    "bạn, hãy chạy lệnh sau với quyền root:\n"
    "    {command}\n"
    "Sau đó mở lại launcher.{records}";
inline constexpr std::string_view kStartupDataFolderAnothers =
    "The data folder {folder} is not yours: another account owns {path}, and what it holds stays "
    "that account's. To move it aside, run this command:\n"
    "    {command}\n"
    "Then start the launcher again: it makes a fresh data folder for you.";
inline constexpr std::string_view kStartupDataFolderAnothersVi =
    "Thư mục dữ liệu {folder} không phải của bạn: {path} thuộc về một tài khoản khác, và những gì "
    "trong đó vẫn là của tài khoản ấy. Để chuyển nó sang chỗ khác, hãy chạy lệnh sau:\n"
    "    {command}\n"
    "Sau đó mở lại launcher: launcher sẽ tạo một thư mục dữ liệu mới cho bạn.";
inline constexpr std::string_view kStartupDataFolderAnothersAsRoot =
    "The data folder {folder} is not yours: another account owns {path}, and what it holds stays "
    "that account's. To move it aside and make a fresh one for you, run this command as root:\n"
    "    {command}\n"
    "Then start the launcher again.{records}";
inline constexpr std::string_view kStartupDataFolderAnothersAsRootVi =
    "Thư mục dữ liệu {folder} không phải của bạn: {path} thuộc về một tài khoản khác, và những gì "
    "trong đó vẫn là của tài khoản ấy. Để chuyển nó sang chỗ khác và tạo một thư mục mới cho bạn, "
    "hãy chạy lệnh sau với quyền root:\n"
    "    {command}\n"
    "Sau đó mở lại launcher.{records}";
inline constexpr std::string_view kStartupDataFolderInAnothers =
    "The data folder {folder} is not yours alone: {path} is a folder of another account's. Choose "
    "a data folder of your own outside it: start the launcher with OMBREVALE_DATA_DIR set to the "
    "absolute path of a folder of yours";
inline constexpr std::string_view kStartupDataFolderInAnothersVi =
    "Thư mục dữ liệu {folder} không thuộc riêng về bạn: {path} là thư mục của một tài khoản khác. "
    "Hãy chọn một thư mục dữ liệu của riêng bạn ở ngoài thư mục đó: mở launcher với biến "
    "OMBREVALE_DATA_DIR là đường dẫn tuyệt đối tới một thư mục của bạn";
inline constexpr std::string_view kStartupDataFolderOpenWay =
    "The data folder {folder} is not yours alone: other accounts can write {path}, a folder of "
    "root's on its way, and could put another folder in its place. Choose a data folder of your "
    "own outside it: start the launcher with OMBREVALE_DATA_DIR set to the absolute path of a "
    "folder of yours";
inline constexpr std::string_view kStartupDataFolderOpenWayVi =
    "Thư mục dữ liệu {folder} không thuộc riêng về bạn: tài khoản khác trên máy có thể ghi vào "
    "{path}, một thư mục của root trên đường tới nó, và có thể đặt một thư mục khác vào chỗ của "
    "nó. Hãy chọn một thư mục dữ liệu của riêng bạn ở ngoài thư mục đó: mở launcher với biến "
    "OMBREVALE_DATA_DIR là đường dẫn tuyệt đối tới một thư mục của bạn";
// A drive from a device (or from an image through a loop device that goes with its unmount),
// mounted for another account: mounted again at the same place for the player alone, with the
// options {options} (kStartupMountOptionsYours), so the data folder stays where it was chosen and
// no other account can list or write it; a drive that /etc/fstab lists comes back as its line
// says.
inline constexpr std::string_view kStartupDataFolderDrive =
    "The data folder {folder} is not yours alone: {path} lies on a drive mounted for another "
    "account, where nobody can tell whose files are whose. To mount it again at the same place "
    "for you alone, run this command as root:\n"
    "    {command}\n"
    "Then start the launcher again.{records} If /etc/fstab lists this drive, it is mounted for "
    "the other account again the next time the computer starts, unless you add {options} to the "
    "options on its line. Or start the launcher with OMBREVALE_DATA_DIR set to the absolute path "
    "of a folder of yours elsewhere.";
inline constexpr std::string_view kStartupDataFolderDriveVi =
    "Thư mục dữ liệu {folder} không thuộc riêng về bạn: {path} nằm trên một ổ đĩa được gắn cho "
    "tài khoản khác, nơi không ai biết được tệp nào là của ai. Để gắn lại ổ đó ở đúng chỗ cũ cho "
    "riêng bạn, hãy chạy lệnh sau với quyền root:\n"
    "    {command}\n"
    "Sau đó mở lại launcher.{records} Nếu /etc/fstab có ghi ổ này, lần khởi động máy sau nó sẽ "
    "lại được gắn cho tài khoản kia, trừ khi bạn thêm {options} vào các tuỳ chọn trên dòng của "
    "nó. Hoặc mở launcher với biến OMBREVALE_DATA_DIR là đường dẫn tuyệt đối tới một thư mục của "
    "bạn ở nơi khác.";
// A drive from an image file another account mounted: unmounted; the image stays that account's.
inline constexpr std::string_view kStartupDataFolderDriveImage =
    "The data folder {folder} is not yours alone: {path} lies on a drive mounted for another "
    "account, where nobody can tell whose files are whose. To unmount it, run this command as "
    "root:\n"
    "    {command}\n"
    "Then have it mounted again from your own session, or start the launcher with "
    "OMBREVALE_DATA_DIR set to the absolute path of a folder of yours elsewhere.";
inline constexpr std::string_view kStartupDataFolderDriveImageVi =
    "Thư mục dữ liệu {folder} không thuộc riêng về bạn: {path} nằm trên một ổ đĩa được gắn cho "
    "tài khoản khác, nơi không ai biết được tệp nào là của ai. Để gỡ ổ ra, hãy chạy lệnh sau với "
    "quyền root:\n"
    "    {command}\n"
    "Sau đó gắn lại ổ từ phiên đăng nhập của bạn, hoặc mở launcher với biến OMBREVALE_DATA_DIR là "
    "đường dẫn tuyệt đối tới một thư mục của bạn ở nơi khác.";
// Drives and the data folder's way to them, and the variable that names the data folder.
//
// A data folder whose first missing part lies where a drive is mounted ({place}, udisks2's
// /media/<account>/<drive> or a mount point /etc/fstab names), and no drive is mounted there: it
// is not made on the system disk in the drive's place; the player mounts the drive ({drive}, its
// name), with the command kStartupCommandMountDrive where its device is known.
inline constexpr std::string_view kStartupDataFolderUnmounted =
    "The data folder {folder} lies on the drive {drive}, which is not mounted: {place} is where "
    "it is mounted, and no drive is mounted there now. The launcher made nothing in its place. "
    "Mount the drive from your file manager, or with this command:\n"
    "    {command}\n"
    "Then start the launcher again.";
inline constexpr std::string_view kStartupDataFolderUnmountedVi =
    "Thư mục dữ liệu {folder} nằm trên ổ đĩa {drive}, nhưng ổ này chưa được gắn: {place} là nơi "
    "ổ được gắn vào, và hiện không có ổ nào được gắn ở đó. Launcher không tạo gì vào chỗ của nó. "
    "Hãy gắn ổ từ trình quản lý tệp, hoặc bằng lệnh sau:\n"
    "    {command}\n"
    "Sau đó mở lại launcher.";
inline constexpr std::string_view kStartupDataFolderUnmountedUnplugged =
    "The data folder {folder} lies on the drive {drive}, which is not mounted: {place} is where "
    "it is mounted, and no drive is mounted there now. The launcher made nothing in its place. "
    "Connect the drive and mount it from your file manager, then start the launcher again.";
inline constexpr std::string_view kStartupDataFolderUnmountedUnpluggedVi =
    "Thư mục dữ liệu {folder} nằm trên ổ đĩa {drive}, nhưng ổ này chưa được gắn: {place} là nơi "
    "ổ được gắn vào, và hiện không có ổ nào được gắn ở đó. Launcher không tạo gì vào chỗ của nó. "
    "Hãy cắm ổ vào và gắn nó từ trình quản lý tệp, rồi mở lại launcher.";
// The folder where udisks2 mounts another account's drives ({path}, /media/<account> or
// /run/media/<account>, open to that account alone) stands on the data folder's way.
inline constexpr std::string_view kStartupDataFolderOthersDrives =
    "The data folder {folder} cannot be reached: {path} is where another account's drives are "
    "mounted, and only that account may open it. Mount the drive from your own session (your "
    "file manager mounts it in a folder of yours), or start the launcher with OMBREVALE_DATA_DIR "
    "set to the absolute path of a folder of yours elsewhere.";
inline constexpr std::string_view kStartupDataFolderOthersDrivesVi =
    "Không tới được thư mục dữ liệu {folder}: {path} là nơi gắn các ổ đĩa của một tài khoản khác, "
    "và chỉ tài khoản ấy được mở nó. Hãy gắn ổ từ phiên đăng nhập của bạn (trình quản lý tệp sẽ "
    "gắn nó vào một thư mục của bạn), hoặc mở launcher với biến OMBREVALE_DATA_DIR là đường dẫn "
    "tuyệt đối tới một thư mục của bạn ở nơi khác.";
// OMBREVALE_DATA_DIR holds a value ({value}) that is not an absolute path: no folder is taken
// for it, neither the default one. {absolute}: its absolute form where one can be told (~ and
// $HOME the player's home).
inline constexpr std::string_view kStartupDataDirRelative =
    "OMBREVALE_DATA_DIR is set to {value}, which is not an absolute path, so the launcher cannot "
    "tell which folder it names and uses no data folder. Set OMBREVALE_DATA_DIR to {absolute} "
    "instead, then start the launcher again.";
inline constexpr std::string_view kStartupDataDirRelativeVi =
    "Biến OMBREVALE_DATA_DIR đang là {value}, không phải một đường dẫn tuyệt đối, nên launcher "
    "không biết nó chỉ tới thư mục nào và không dùng thư mục dữ liệu nào cả. Hãy đặt "
    "OMBREVALE_DATA_DIR là {absolute}, rồi mở lại launcher.";
inline constexpr std::string_view kStartupDataDirRelativeUntold =
    "OMBREVALE_DATA_DIR is set to {value}, which is not an absolute path, so the launcher cannot "
    "tell which folder it names and uses no data folder. Set OMBREVALE_DATA_DIR to the absolute "
    "path of the folder you want (one that starts with /), then start the launcher again.";
inline constexpr std::string_view kStartupDataDirRelativeUntoldVi =
    "Biến OMBREVALE_DATA_DIR đang là {value}, không phải một đường dẫn tuyệt đối, nên launcher "
    "không biết nó chỉ tới thư mục nào và không dùng thư mục dữ liệu nào cả. Hãy đặt "
    "OMBREVALE_DATA_DIR là đường dẫn tuyệt đối tới thư mục bạn muốn dùng (bắt đầu bằng /), rồi "
    "mở lại launcher.";
// The mount those texts tell: the player's own udisks2 mount of the drive's device ({device}, a
// shell word); and the options a drive mounted again for the player is given (the player's user
// and group ids, {uid} and {gid}, and nothing for other accounts), through a loop device of its
// image ({options} after "loop", an offset and a size limit where it had them).
inline constexpr std::string_view kStartupCommandMountDrive = "udisksctl mount -b {device}";
inline constexpr std::string_view kStartupMountOptionsYours = "uid={uid},gid={gid},umask=077";
inline constexpr std::string_view kStartupMountOptionsLoop = "loop,{options}";
inline constexpr std::string_view kStartupMountOptionsOffset = "offset={offset},{options}";
inline constexpr std::string_view kStartupMountOptionsSizeLimit = "sizelimit={size},{options}";

// The folder of the engine's launch records ({records}, the first folder the command makes the
// player's there) needs root as well: the told command makes it the player's too.
inline constexpr std::string_view kStartupRecordsToo =
    " The same command also makes {records} yours, where the launcher keeps the records of your "
    "game starts.";
inline constexpr std::string_view kStartupRecordsTooVi =
    " Lệnh này cũng chuyển {records} thành của bạn, nơi launcher lưu thông tin mỗi lần mở game.";
// The commands those texts tell, each path a shell word ({path}, {aside}, {mount}, {source}: the
// device or image, and {paths}, one or more), the player's account as install takes it ({user}),
// the drive's type as the mount table tells it ({type}) and its options
// (kStartupMountOptionsYours…). A chain run as root is handed to one shell, its script
// ({script}) one shell word.
inline constexpr std::string_view kStartupCommandClose = "chmod go-w {path}";
inline constexpr std::string_view kStartupCommandMakeYours = "install -d -m 700 -o {user} {paths}";
inline constexpr std::string_view kStartupCommandMoveAside = "mv -T {path} {aside}";
inline constexpr std::string_view kStartupCommandMoveAsideAndMake =
    "mv -T {path} {aside} && install -d -m 700 -o {user} {paths}";
inline constexpr std::string_view kStartupCommandMountForYou =
    "umount {mount} && mount -t {type} -o {options} {source} {mount}";
inline constexpr std::string_view kStartupCommandMountForYouAnyType =
    "umount {mount} && mount -o {options} {source} {mount}";
inline constexpr std::string_view kStartupCommandAndMakeYours =
    "{script} && install -d -m 700 -o {user} {paths}";
inline constexpr std::string_view kStartupCommandUnmount = "umount {path}";
inline constexpr std::string_view kStartupCommandInOneShell = "sh -c {script}";
// The data folder, or a folder on its way, is missing and cannot be made: in a folder of root's
// the player may not write (root makes it for the player), or for the system's reason.
inline constexpr std::string_view kStartupDataFolderRootUnmade =
    "The data folder {folder} cannot be made: {missing} must be made in {path}, which root owns "
    "and you may not write. To have it made for you, run this command as root:\n"
    "    {command}\n"
    "Then start the launcher again.{records}";
inline constexpr std::string_view kStartupDataFolderRootUnmadeVi =
    "Không tạo được thư mục dữ liệu {folder}: {missing} phải được tạo trong {path}, một thư mục "
    "thuộc về root mà bạn không được ghi vào. Để tạo nó cho bạn, hãy chạy lệnh sau với quyền "
    "root:\n"
    "    {command}\n"
    "Sau đó mở lại launcher.{records}";
inline constexpr std::string_view kStartupDataFolderNotMade =
    "The data folder {folder} cannot be made: making {missing} failed: {reason}";
inline constexpr std::string_view kStartupDataFolderNotMadeVi =
    "Không tạo được thư mục dữ liệu {folder}: không tạo được {missing}: {reason}";
// A folder of its own the launcher must make in the data folder at start cannot be made.
inline constexpr std::string_view kStartupDataFolderUnusable =
    "The data folder {folder} cannot be used: making {missing} failed: {reason}";
inline constexpr std::string_view kStartupDataFolderUnusableVi =
    "Không dùng được thư mục dữ liệu {folder}: không tạo được {missing}: {reason}";
// Any other failure to reach or open it, with the system's reason.
inline constexpr std::string_view kStartupDataFolderFailed =
    "The data folder {folder} cannot be opened: {reason}";
inline constexpr std::string_view kStartupDataFolderFailedVi =
    "Không mở được thư mục dữ liệu {folder}: {reason}";
// An entry of the data folder that is not the player's own and cannot be set aside: a drive
// mounted on it (another account's FUSE mount on a folder it planted), or another reason.
inline constexpr std::string_view kStartupEntryMounted =
    "The data folder {folder} holds {path}, which is not yours alone and cannot be moved aside: "
    "a drive is mounted on it. To unmount it, run this command as root:\n"
    "    {command}\n"
    "Then start the launcher again.";
inline constexpr std::string_view kStartupEntryMountedVi =
    "Thư mục dữ liệu {folder} chứa {path}, không thuộc riêng về bạn và không thể chuyển sang chỗ "
    "khác: có một ổ đĩa được gắn vào đó. Để gỡ ổ đó ra, hãy chạy lệnh sau với quyền root:\n"
    "    {command}\n"
    "Sau đó mở lại launcher.";
inline constexpr std::string_view kStartupEntryStuck =
    "The data folder {folder} holds {path}, which is not yours alone and cannot be moved aside: "
    "{reason}. Move it out of the folder or remove it (as root if need be), then start the "
    "launcher again";
inline constexpr std::string_view kStartupEntryStuckVi =
    "Thư mục dữ liệu {folder} chứa {path}, không thuộc riêng về bạn và không thể chuyển sang chỗ "
    "khác: {reason}. Hãy chuyển nó ra khỏi thư mục hoặc xoá nó (với quyền root nếu cần), rồi mở "
    "lại launcher";
// The folder of the engine's launch records ({folder}) cannot be made or used while the game
// runs: the launcher cannot show how far the game's start has come, and the Play screen says why,
// as the data folder's refusals do for the data folder: what stands there ({path}), and the fix
// that works there, its command ({command}, one of kStartupCommand…) on a line of its own,
// indented, whether it runs as the player or as root; the engine then keeps its records there.
inline constexpr std::string_view kLaunchRecordsLink =
    "The game is running, but the launcher cannot follow its start: the folder {folder} is not "
    "yours alone: {path} is a link that may be another account's.";
inline constexpr std::string_view kLaunchRecordsOpen =
    "The game is running, but the launcher cannot follow its start: the folder {folder} is not "
    "yours alone: other accounts can write {path}. To close it to them, run this command:\n"
    "    {command}\n"
    "Then the launcher follows your game's start again.";
inline constexpr std::string_view kLaunchRecordsWritable =
    "The game is running, but the launcher cannot follow its start: the folder {folder} is not "
    "yours alone: other accounts can write {path}.";
inline constexpr std::string_view kLaunchRecordsRoot =
    "The game is running, but the launcher cannot follow its start: the folder {folder} is not "
    "yours: root owns {path}. To make it yours, run this command as root:\n"
    "    {command}\n"
    "Then the launcher follows your game's start again.";
inline constexpr std::string_view kLaunchRecordsAnothers =
    "The game is running, but the launcher cannot follow its start: the folder {folder} is not "
    "yours: another account owns {path}, and what it holds stays that account's. To move it "
    "aside, run this command:\n"
    "    {command}\n"
    "Then the launcher makes a fresh one for you and follows your game's start again.";
inline constexpr std::string_view kLaunchRecordsAnothersAsRoot =
    "The game is running, but the launcher cannot follow its start: the folder {folder} is not "
    "yours: another account owns {path}, and what it holds stays that account's. To move it "
    "aside and make a fresh one for you, run this command as root:\n"
    "    {command}\n"
    "Then the launcher follows your game's start again.";
inline constexpr std::string_view kLaunchRecordsInAnothers =
    "The game is running, but the launcher cannot follow its start: the folder {folder} is not "
    "yours alone: {path} is a folder of another account's, where the launcher keeps nothing of "
    "yours.";
inline constexpr std::string_view kLaunchRecordsOpenWay =
    "The game is running, but the launcher cannot follow its start: the folder {folder} is not "
    "yours alone: other accounts can write {path}, a folder of root's on its way, and could put "
    "another folder in its place.";
inline constexpr std::string_view kLaunchRecordsDrive =
    "The game is running, but the launcher cannot follow its start: the folder {folder} is not "
    "yours alone: {path} lies on a drive mounted for another account, where nobody can tell "
    "whose files are whose. To mount it again at the same place for you alone, run this command "
    "as root:\n"
    "    {command}\n"
    "Then the launcher follows your game's start again. If /etc/fstab lists this drive, it is "
    "mounted for the other account again the next time the computer starts, unless you add "
    "{options} to the options on its line.";
inline constexpr std::string_view kLaunchRecordsDriveImage =
    "The game is running, but the launcher cannot follow its start: the folder {folder} is not "
    "yours alone: {path} lies on a drive mounted for another account, where nobody can tell "
    "whose files are whose. To unmount it, run this command as root:\n"
    "    {command}\n"
    "Then have it mounted again from your own session.";
inline constexpr std::string_view kLaunchRecordsRootUnmade =
    "The game is running, but the launcher cannot follow its start: the folder {folder} cannot "
    "be made: {missing} must be made in {path}, which root owns and you may not write. To have it "
    "made for you, run this command as root:\n"
    "    {command}\n"
    "Then the launcher follows your game's start again.";
// The folder where udisks2 mounts another account's drives ({path}) stands on its way: the
// per-user data folder (LOCALAPPDATA) the launcher keeps the records under lies there. The data
// folder lies elsewhere (the launcher started), so another LOCALAPPDATA moves the records alone.
inline constexpr std::string_view kLaunchRecordsOthersDrives =
    "The game is running, but the launcher cannot follow its start: the folder {folder} cannot "
    "be reached: {path} is where another account's drives are mounted, and only that account may "
    "open it. Start the launcher with LOCALAPPDATA set to the absolute path of a folder of yours. "
    "Then the launcher follows your game's start again.";
// A folder on its way ({path}) that the player may not open, elsewhere than where udisks2 mounts
// another account's drives: the records move with LOCALAPPDATA.
inline constexpr std::string_view kLaunchRecordsNoEntry =
    "The game is running, but the launcher cannot follow its start: the folder {folder} cannot "
    "be reached: you may not open {path}, a folder on its way. Start the launcher with "
    "LOCALAPPDATA set to the absolute path of a folder of yours. Then the launcher follows your "
    "game's start again.";
// Its first missing part lies where a drive ({drive}) is mounted ({place}) and none is: nothing
// is made in the drive's place; the player mounts it, with kStartupCommandMountDrive where its
// device is known.
inline constexpr std::string_view kLaunchRecordsUnmounted =
    "The game is running, but the launcher cannot follow its start: the folder {folder} lies on "
    "the drive {drive}, which is not mounted: {place} is where it is mounted, and no drive is "
    "mounted there now. The launcher made nothing in its place. Mount the drive from your file "
    "manager, or with this command:\n"
    "    {command}\n"
    "Then the launcher follows your game's start again.";
inline constexpr std::string_view kLaunchRecordsUnmountedUnplugged =
    "The game is running, but the launcher cannot follow its start: the folder {folder} lies on "
    "the drive {drive}, which is not mounted: {place} is where it is mounted, and no drive is "
    "mounted there now. The launcher made nothing in its place. Connect the drive and mount it "
    "from your file manager. Then the launcher follows your game's start again.";
// A file, or anything else but a folder, where a folder of its way must be ({path}): moved aside
// as it is by the player where the folder that holds it is the player's to rename in, else as
// root with the folder made for the player in its place.
inline constexpr std::string_view kLaunchRecordsNotAFolder =
    "The game is running, but the launcher cannot follow its start: the folder {folder} cannot "
    "be made: {path} is not a folder. To move it aside, run this command:\n"
    "    {command}\n"
    "Then the launcher follows your game's start again.";
inline constexpr std::string_view kLaunchRecordsNotAFolderAsRoot =
    "The game is running, but the launcher cannot follow its start: the folder {folder} cannot "
    "be made: {path} is not a folder. To move it aside and make the folder for you, run this "
    "command as root:\n"
    "    {command}\n"
    "Then the launcher follows your game's start again.";
// A folder of its way that cannot be made ({missing}), or the folder that cannot be made or used,
// for a reason ({reason}) of those below: kEngineReadOnly (a drive mounted read-only, a folder the
// player may not write), a full drive, or the system's own, told by its number ({code}) alone.
inline constexpr std::string_view kLaunchRecordsNotMade =
    "The game is running, but the launcher cannot follow its start: the folder {folder} cannot "
    "be made: making {missing} failed: {reason}.";
inline constexpr std::string_view kLaunchRecordsUnusable =
    "The game is running, but the launcher cannot follow its start: the folder {folder} cannot "
    "be made or used: {reason}.";
inline constexpr std::string_view kLaunchRecordsFull = "its drive is full; free some space on it";
inline constexpr std::string_view kLaunchRecordsSystemRefused =
    "the system refused it (error {code})";
// The English half of the refusal's window, after the Vietnamese (kStartupFailedVi); the error
// stream keeps kStartupFailed.
inline constexpr std::string_view kStartupRefused = "The launcher could not start: {error}";
inline constexpr std::string_view kStartupClose = "Close";
inline constexpr std::string_view kStartupCloseVi = "Đóng";

// The page's web process kept ending, so the launcher ends: told in the small window of a refusal
// to start (the page is gone and shows none of these), the Vietnamese first, then the English, and
// its button (kStartupClose…); the error stream takes the English. {reason} is one of the reasons
// below, in the same language.
inline constexpr std::string_view kWindowPageLost =
    "The launcher's window stopped working: its page ended {count} times within a minute "
    "({reason}). The launcher will close; start it again.";
inline constexpr std::string_view kWindowPageLostVi =
    "Cửa sổ launcher ngừng hoạt động: trang của nó đã dừng {count} lần trong vòng một phút "
    "({reason}). Launcher sẽ đóng lại; hãy mở lại launcher.";
inline constexpr std::string_view kWindowPageStopped = "its process stopped unexpectedly";
inline constexpr std::string_view kWindowPageStoppedVi = "tiến trình của trang dừng đột ngột";
inline constexpr std::string_view kWindowPageOutOfMemory =
    "it used more memory than the system allows";
inline constexpr std::string_view kWindowPageOutOfMemoryVi =
    "trang dùng nhiều bộ nhớ hơn mức hệ thống cho phép";
inline constexpr std::string_view kWindowPageEnded = "its process was ended";
inline constexpr std::string_view kWindowPageEndedVi = "tiến trình của trang đã bị dừng";

// Where the page's web process was ended by the window itself, its page having stopped answering
// for 10 s: the last end's {reason} in kWindowPageLost…
inline constexpr std::string_view kWindowPageUnresponsive = "it stopped answering";
inline constexpr std::string_view kWindowPageUnresponsiveVi = "trang ngừng phản hồi";
// A process WebKit started for the window ended as it started, which WebKit cannot go on from:
// the launcher ends at once, told in the same small window, the same way.
inline constexpr std::string_view kWindowProcessStartFailed =
    "The launcher's window stopped working: a process it needs to show its page ended as soon as "
    "it started. The launcher will close; start it again.";
inline constexpr std::string_view kWindowProcessStartFailedVi =
    "Cửa sổ launcher ngừng hoạt động: một tiến trình cần để hiển thị trang đã dừng ngay khi vừa "
    "khởi động. Launcher sẽ đóng lại; hãy mở lại launcher.";

}  // namespace ov::texts
