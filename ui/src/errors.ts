// Turns the host's texts (a command's error, the engine's progress and messages) into what the
// player reads: one language on screen, whichever language the text came in.

import { engineTexts } from './engineTexts';
import { isVietnamese, templateValues, TextTable, type TextPair } from './translate';

const DISCORD_INVITE = 'discord.gg';
const DISCORD_MAIN = 'discord.com';

export const VI_LEAD_IN = 'Không thực hiện được. Chi tiết: ';

let known: TextTable | undefined;
// Built on first use: the launcher's table stands at the end of this file.
const table = (): TextTable => (known ??= new TextTable([messageTranslations, engineTexts]));

/** A text the page knows, in the player's language; any other text as it came. */
export function messageText(text: string, language: string): string {
  return table().lookup(text, language) ?? text;
}

/** A command's error as the host wrote it: an error object's "Error: " lead dropped. */
export function hostErrorText(error: unknown): string {
  const text = String(error);
  return text.startsWith('Error: ') ? text.slice('Error: '.length) : text;
}

export function errorText(error: unknown, language: string): string {
  const text = hostErrorText(error);
  const translated = table().lookup(text, language);
  if (translated !== undefined) return translated;
  // A text the page does not know is shown as it came; a Vietnamese player is told it is a
  // failure before words in another language, never before Vietnamese ones.
  return language === 'vi' && !isVietnamese(text) ? VI_LEAD_IN + text : text;
}

// Why the launcher could not start its engine: the folder, and why (one of the reasons below,
// or the system's text as it came). Such a failure asked no server.
const NO_ROOM = 'Not enough free space in {path} to start the game service.';
const NOT_STARTED = 'The game service could not start from {path}: {reason}';

/** Whether a command's error is the launcher's word that its engine could not start. */
export const engineCannotStart = (text: string): boolean => [NO_ROOM, NOT_STARTED].some((form) => templateValues(form, text));

// Why the launcher cannot follow the game's start while it runs: the folder of the engine's launch
// records, what stands there and the command (on a line of its own) that makes it the player's.
// A text whose words a shorter one's end could take in comes before it: the table takes the first
// entry that matches.
function launchRecordsTexts(): TextPair[] {
  const again = "Then the launcher follows your game's start again.";
  const againVi = 'Sau đó launcher sẽ lại theo dõi được quá trình khởi động game của bạn.';
  const command = ':\n    {command}\n';
  const asRoot = ', run this command as root' + command;
  const asRootVi = ', hãy chạy lệnh sau với quyền root' + command;
  // Of the folder itself: not the player's alone, not the player's, not made.
  const alone = 'the folder {folder} is not yours alone: ';
  const aloneVi = 'thư mục {folder} không thuộc riêng về bạn: ';
  const theirs = "the folder {folder} is not yours: another account owns {path}, and what it holds stays that account's. To move it aside";
  const theirsVi = 'thư mục {folder} không phải của bạn: {path} thuộc về một tài khoản khác, và những gì trong đó vẫn là của tài khoản ấy. Để chuyển nó sang chỗ khác';
  const drive = `${alone}{path} lies on a drive mounted for another account, where nobody can tell whose files are whose. To `;
  const driveVi = `${aloneVi}{path} nằm trên một ổ đĩa được gắn cho tài khoản khác, nơi không ai biết được tệp nào là của ai. Để `;
  // On a drive that is not mounted, where nothing is made in its place.
  const unmounted = 'the folder {folder} lies on the drive {drive}, which is not mounted: {place} is where it is mounted, and no drive is mounted there now. The launcher made nothing in its place. ';
  const unmountedVi = 'thư mục {folder} nằm trên ổ đĩa {drive}, nhưng ổ này chưa được gắn: {place} là nơi ổ được gắn vào, và hiện không có ổ nào được gắn ở đó. Launcher không tạo gì vào chỗ của nó. ';
  const notAFolder = 'the folder {folder} cannot be made: {path} is not a folder. To move it aside';
  const notAFolderVi = 'không tạo được thư mục {folder}: {path} không phải là thư mục. Để chuyển nó sang chỗ khác';
  const pairs: Array<[string, string]> = [
    [`${alone}{path} is a link that may be another account's.`, `${aloneVi}{path} là một liên kết có thể của tài khoản khác.`],
    [`${alone}other accounts can write {path}. To close it to them, run this command${command}${again}`,
      `${aloneVi}tài khoản khác trên máy có thể ghi vào {path}. Để không cho họ ghi vào nữa, hãy chạy lệnh sau${command}${againVi}`],
    [`${alone}other accounts can write {path}, a folder of root's on its way, and could put another folder in its place.`,
      `${aloneVi}tài khoản khác trên máy có thể ghi vào {path}, một thư mục của root trên đường tới nó, và có thể đặt một thư mục khác vào chỗ của nó.`],
    [`${alone}other accounts can write {path}.`, `${aloneVi}tài khoản khác trên máy có thể ghi vào {path}.`],
    [`the folder {folder} is not yours: root owns {path}. To make it yours${asRoot}${again}`,
      `thư mục {folder} không phải của bạn: {path} thuộc về root. Để chuyển nó thành của bạn${asRootVi}${againVi}`],
    [`${theirs}, run this command${command}Then the launcher makes a fresh one for you and follows your game's start again.`,
      `${theirsVi}, hãy chạy lệnh sau${command}Sau đó launcher sẽ tạo một thư mục mới cho bạn và lại theo dõi được quá trình khởi động game của bạn.`],
    [`${theirs} and make a fresh one for you${asRoot}${again}`, `${theirsVi} và tạo một thư mục mới cho bạn${asRootVi}${againVi}`],
    [`${alone}{path} is a folder of another account's, where the launcher keeps nothing of yours.`,
      `${aloneVi}{path} là thư mục của một tài khoản khác, nơi launcher không lưu gì của bạn.`],
    [`${drive}mount it again at the same place for you alone${asRoot}${again} If /etc/fstab lists this drive, it is mounted for the other account again the next time the computer starts, unless you add {options} to the options on its line.`,
      `${driveVi}gắn lại ổ đó ở đúng chỗ cũ cho riêng bạn${asRootVi}${againVi} Nếu /etc/fstab có ghi ổ này, lần khởi động máy sau nó sẽ lại được gắn cho tài khoản kia, trừ khi bạn thêm {options} vào các tuỳ chọn trên dòng của nó.`],
    [`${drive}unmount it${asRoot}Then have it mounted again from your own session.`, `${driveVi}gỡ ổ ra${asRootVi}Sau đó gắn lại ổ từ phiên đăng nhập của bạn.`],
    [`the folder {folder} cannot be made: {missing} must be made in {path}, which root owns and you may not write. To have it made for you${asRoot}${again}`,
      `không tạo được thư mục {folder}: {missing} phải được tạo trong {path}, một thư mục thuộc về root mà bạn không được ghi vào. Để tạo nó cho bạn${asRootVi}${againVi}`],
    [`the folder {folder} cannot be reached: {path} is where another account's drives are mounted, and only that account may open it. Start the launcher with LOCALAPPDATA set to the absolute path of a folder of yours. ${again}`,
      `không tới được thư mục {folder}: {path} là nơi gắn các ổ đĩa của một tài khoản khác, và chỉ tài khoản ấy được mở nó. Hãy mở launcher với biến LOCALAPPDATA là đường dẫn tuyệt đối tới một thư mục của bạn. ${againVi}`],
    [`the folder {folder} cannot be reached: you may not open {path}, a folder on its way. Start the launcher with LOCALAPPDATA set to the absolute path of a folder of yours. ${again}`,
      `không tới được thư mục {folder}: bạn không được mở {path}, một thư mục trên đường tới nó. Hãy mở launcher với biến LOCALAPPDATA là đường dẫn tuyệt đối tới một thư mục của bạn. ${againVi}`],
    [`${unmounted}Mount the drive from your file manager, or with this command${command}${again}`,
      `${unmountedVi}Hãy gắn ổ từ trình quản lý tệp, hoặc bằng lệnh sau${command}${againVi}`],
    [`${unmounted}Connect the drive and mount it from your file manager. ${again}`, `${unmountedVi}Hãy cắm ổ vào và gắn nó từ trình quản lý tệp. ${againVi}`],
    [`${notAFolder}, run this command${command}${again}`, `${notAFolderVi}, hãy chạy lệnh sau${command}${againVi}`],
    [`${notAFolder} and make the folder for you${asRoot}${again}`, `${notAFolderVi} và tạo thư mục cho bạn${asRootVi}${againVi}`],
    ['the folder {folder} cannot be made: making {missing} failed: {reason}.', 'không tạo được thư mục {folder}: không tạo được {missing}: {reason}.'],
    ['the folder {folder} cannot be made or used: {reason}.', 'không tạo hoặc dùng được thư mục {folder}: {reason}.'],
  ];
  const en = 'The game is running, but the launcher cannot follow its start: ';
  const vi = 'Game đang chạy, nhưng launcher không theo dõi được quá trình khởi động của game: ';
  return [
    ...pairs.map(([english, vietnamese]): TextPair => [en + english, vi + vietnamese]),
    // The reasons those give, besides the engine's "it is read-only; make it writable".
    ['its drive is full; free some space on it', 'ổ đĩa của nó đã đầy; hãy giải phóng bớt dung lượng'],
    ['the system refused it (error {code})', 'hệ thống từ chối (mã lỗi {code})'],
  ];
}

// The launcher's own texts (src/core/player_texts.h holds its side; a test checks that each of
// its texts has an entry here), English first: its English refusals with the Vietnamese the page
// shows for them, and its Vietnamese texts with their English. The first entries are the page's
// fixed table, some of which only an engine may send.
export const messageTranslations: ReadonlyArray<TextPair> = [
  ['Link is not configured. Open Settings → Integrations.', 'Chưa có liên kết. Mở Cài đặt → Tích hợp máy chủ.'],
  ['Feed URL is not configured', 'Chưa cấu hình URL feed.'],
  ['Select a game folder in Settings first', 'Hãy chọn thư mục game trong Cài đặt trước.'],
  ['Game folder does not exist', 'Thư mục game không tồn tại.'],
  ['The Isle executable was not found in the selected folder', 'Không tìm thấy file chạy The Isle trong thư mục đã chọn.'],
  ['Steam is not installed or its install path cannot be found', 'Chưa cài Steam hoặc chưa tìm thấy đường dẫn Steam.'],
  ['Steam is not installed', 'Chưa tìm thấy Steam trên máy.'],
  ['Steam is not locally linked', 'Steam chưa được liên kết cục bộ.'],
  [
    'No local Steam account was found. Sign in with the official Steam client, then refresh.',
    'Chưa tìm thấy tài khoản Steam cục bộ. Đăng nhập trong Steam chính thức rồi bấm Làm mới.',
  ],
  ['Use host:port without a URL or path', 'Dùng địa chỉ dạng host:port, không nhập URL hoặc đường dẫn.'],
  ['Use host:port', 'Nhập địa chỉ dạng host:port.'],
  ['Invalid host or port', 'Tên máy chủ hoặc cổng không hợp lệ.'],
  ['Choose the actual game folder, not a drive root', 'Hãy chọn đúng thư mục game, không chọn thư mục gốc của ổ đĩa.'],
  ['Protected folder cannot be a game directory', 'Không thể dùng thư mục được hệ thống bảo vệ làm thư mục game.'],
  ['Original parent folder no longer exists', 'Thư mục chứa file gốc không còn nữa.'],
  ['Launcher operation failed', 'Launcher không thực hiện được thao tác này.'],
  ['Timed out waiting for the game service.', 'Quá thời gian chờ dịch vụ game.'],
  ['The game service closed. Try again.', 'Dịch vụ game đã đóng. Hãy thử lại.'],
  ["The engine's answer is too large", 'Câu trả lời của dịch vụ game quá lớn.'],
  // The engine that could not start, and the reasons the launcher gives itself.
  [NO_ROOM, 'Không đủ dung lượng trống trong {path} để khởi động dịch vụ game.'],
  [NOT_STARTED, 'Không khởi động được dịch vụ game từ {path}: {reason}'],
  ['it is read-only; make it writable', 'nơi đó chỉ đọc; hãy cho phép ghi'],
  ['its drive is noexec; remount it or set OMBREVALE_DATA_DIR', 'ổ đĩa bị gắn noexec; hãy gắn lại hoặc đặt OMBREVALE_DATA_DIR'],
  ['the copy written was changed; stop what changes it', 'bản sao vừa ghi đã bị sửa; hãy dừng thứ đang sửa nó'],
  ['Client is running', 'Client đã mở'],
  ...launchRecordsTexts(),
  ['Updating the MOD client…', 'Đang cập nhật client MOD…'],
  ['Downloading the new launcher…', 'Đang tải bản launcher mới…'],
  ['The update checksum does not match.', 'Checksum cập nhật không khớp.'],
  ['Download URL unavailable', 'Chưa có địa chỉ tải launcher.'],
  ['Insecure download URL', 'Địa chỉ tải launcher không an toàn.'],
  ['No application is registered to open {scheme}: addresses', 'Chưa có ứng dụng nào được đăng ký để mở địa chỉ {scheme}:'],
  ['The desktop could not open the link', 'Máy không mở được liên kết.'],
  [
    `Use an HTTPS ${DISCORD_INVITE} or ${DISCORD_MAIN} link`,
    `Dùng liên kết HTTPS của ${DISCORD_INVITE} hoặc ${DISCORD_MAIN}.`,
  ],
  ['Use an HTTPS URL without credentials', 'Dùng URL HTTPS không chứa thông tin đăng nhập.'],
  ['No cleanup backup exists', 'Chưa có bản sao từ thao tác dọn dữ liệu.'],
  ['No graphics backup exists', 'Chưa có bản sao cấu hình đồ họa.'],
  [
    'GameUserSettings.ini not found. Run Evrima once, then try again.',
    'Chưa tìm thấy GameUserSettings.ini. Hãy chạy Evrima một lần rồi thử lại.',
  ],
  ['Close The Isle before changing graphics settings', 'Hãy đóng The Isle trước khi đổi cấu hình đồ họa.'],
  ['Close The Isle first', 'Hãy đóng The Isle trước.'],
  [
    'A preset backup already exists. Restore it before applying again.',
    'Đã có bản sao preset. Hãy khôi phục trước khi áp dụng lại.',
  ],
  ['Original file exists; restore will not overwrite it', 'File gốc đã tồn tại; chức năng khôi phục sẽ không ghi đè.'],
  ['Wait for the game scan to finish', 'Hãy chờ kiểm tra file kết thúc.'],
  ['A scan is already running', 'Đã có một lượt kiểm tra file đang chạy.'],
  [
    'This PC offers no performance power profile; nothing was changed.',
    'Máy này không có cấu hình nguồn Hiệu suất cao; không có gì bị thay đổi.',
  ],
  [
    'No power profile service is running. Install power-profiles-daemon or tuned-ppd.',
    'Chưa có dịch vụ cấu hình nguồn nào đang chạy. Hãy cài power-profiles-daemon hoặc tuned-ppd.',
  ],
  ['The power profile service did not answer in time.', 'Dịch vụ cấu hình nguồn không phản hồi kịp.'],
  [
    'The system refused to switch the power profile: this account is not allowed to change it.',
    'Hệ thống từ chối chuyển cấu hình nguồn: tài khoản này không được phép thay đổi nó.',
  ],
  // The service's own reason follows the launcher's words as it came, unless the page knows it.
  ['The system refused to switch the power profile: {reason}', 'Hệ thống từ chối chuyển cấu hình nguồn: {reason}'],
  ['The power profile service could not be read: {reason}', 'Không đọc được dịch vụ cấu hình nguồn: {reason}'],
  ['no reason given', 'không rõ lý do'],
  ['Unknown power profile: {profile}', 'Cấu hình nguồn không xác định: {profile}'],
  ['The current power profile could not be read.', 'Không đọc được cấu hình nguồn hiện tại.'],
  ['There is no saved power profile to restore yet.', 'Chưa có cấu hình nguồn để khôi phục.'],
  ['The power tool failed without a message.', 'Công cụ cấu hình nguồn gặp lỗi mà không báo lý do.'],
  ['The power scheme does not exist on this system.', 'Máy này không có cấu hình nguồn đó.'],
  // A transfer that failed, as the launcher's and the engine's HTTP client word it (third, where
  // the player reads other English), and as the player reads it: no connection or no answer in
  // time, a broken answer, a refusal with its status.
  ['Could not reach the service ({url}).', 'Không kết nối được tới dịch vụ ({url}).', 'error sending request for url ({url})'],
  ['The answer from the service broke off.', 'Câu trả lời của dịch vụ bị ngắt giữa chừng.', 'error decoding response body'],
  ['HTTP status client error ({status}) for url ({url})', 'Dịch vụ từ chối yêu cầu ({status}, {url}).'],
  ['HTTP status server error ({status}) for url ({url})', 'Dịch vụ gặp lỗi khi trả lời ({status}, {url}).'],
  ['response body too large for url ({url}): more than {limit} bytes', 'Câu trả lời từ {url} lớn hơn {limit} byte.'],
  ['builder error for url ({url})', 'Địa chỉ web không dùng được ({url}).'],
  ['builder error', 'Không chuẩn bị được kết nối.'],
  // Settings.
  ['Invalid Discord URL', 'Liên kết Discord không hợp lệ.'],
  ['Invalid HTTPS URL', 'URL HTTPS không hợp lệ.'],
  ['Invalid preference value', 'Giá trị cài đặt không hợp lệ.'],
  ['Invalid local Steam ID', 'Steam ID cục bộ không hợp lệ.'],
  // Links and the desktop.
  ['HTTPS links only', 'Chỉ mở được liên kết HTTPS.'],
  ["The desktop's secret store did not answer in time", 'Kho bí mật của máy không phản hồi kịp.'],
  ['{program} did not finish in time', '{program} không chạy xong kịp thời gian.'],
  // Files and the game: the scan, the clean-up and the quarantine.
  ['An earlier task failed part way; restart the launcher.', 'Một tác vụ trước đã hỏng giữa chừng; hãy mở lại launcher.', 'poisoned lock: another task failed inside'],
  ['The file could not be written in full.', 'Không ghi được trọn vẹn file.', 'failed to write whole buffer'],
  ['The file is not UTF-8 text.', 'File không phải văn bản UTF-8.', 'stream did not contain valid UTF-8'],
  ['Missing / outside root: {path}', 'Thiếu hoặc nằm ngoài thư mục game: {path}'],
  ['Hash mismatch: {path}', 'Mã SHA-256 không khớp: {path}'],
  ['Manifest exceeds 20 MB', 'Manifest lớn hơn 20 MB.'],
  ['Manifest requires safe relative paths and SHA-256 hashes', 'Manifest cần đường dẫn tương đối an toàn và mã SHA-256.'],
  ['Cache folder escapes data directory', 'Thư mục cache nằm ngoài thư mục dữ liệu.'],
  ['Log folder escapes game directory', 'Thư mục log nằm ngoài thư mục game.'],
  [
    'Moved {count} file(s); remaining operation failed: {reason}. Restore is available.',
    'Đã chuyển {count} file; phần còn lại không thực hiện được: {reason}. Có thể khôi phục.',
  ],
  ['File changed during backup; original retained', 'File đã thay đổi trong lúc sao lưu; file gốc được giữ nguyên.'],
  ['Invalid backup location', 'Vị trí bản sao không hợp lệ.'],
  ['Invalid original path', 'Đường dẫn gốc không hợp lệ.'],
  ['Original location is no longer an allowed cleanup directory', 'Vị trí gốc không còn là thư mục được phép dọn dữ liệu.'],
  // The engine bridge, feeds and the launcher's update.
  ['Missing download URL', 'Thiếu địa chỉ tải bản cập nhật.'],
  ['Missing update checksum', 'Thiếu mã kiểm tra của bản cập nhật.'],
  ['Invalid update size', 'Kích thước bản cập nhật không hợp lệ.'],
  ['Missing update signature', 'Thiếu chữ ký của bản cập nhật.'],
  ['Missing install directory', 'Không xác định được thư mục cài đặt launcher.'],
  ['Invalid update signature', 'Chữ ký bản cập nhật không hợp lệ.'],
  [
    'The launcher cannot update itself: its install folder cannot be written: {reason}',
    'Launcher không tự cập nhật được: không ghi được vào thư mục cài đặt: {reason}',
  ],
  [
    'The launcher cannot update itself: not enough free space in {folder} ({needed} needed, {free} free)',
    'Launcher không tự cập nhật được: không đủ dung lượng trống trong {folder} (cần {needed}, còn trống {free})',
  ],
  // Refusals of what is not the player's own name the folder or file; its path stays as it came.
  ['Other accounts can write {path}; nothing was changed', 'Tài khoản khác trên máy có thể ghi vào {path}; không có gì bị thay đổi.'],
  ['{path} is not a plain file of your own; nothing was changed', '{path} không phải là file thường của riêng bạn; không có gì bị thay đổi.'],
  ['{path} is not a plain folder of your own; nothing was changed', '{path} không phải là thư mục thường của riêng bạn; không có gì bị thay đổi.'],
  // Why an entry of the player's data was set aside, after where it lay and where it lies now.
  ['Another account owns it.', 'Nó thuộc về tài khoản khác.'],
  ['Other accounts can change it.', 'Tài khoản khác có thể sửa nó.'],
  ['Root owns it and you cannot read it.', 'Nó thuộc về root và bạn không đọc được.'],
  ['Root owns it and you cannot write into it.', 'Nó thuộc về root và bạn không ghi vào được.'],
  ['It has more than one link: another name points at the same file.', 'Nó có nhiều liên kết: một tên khác cũng trỏ tới file này.'],
  ['It is a link.', 'Nó là một liên kết.'],
  ['It is not a regular file.', 'Nó không phải file thường.'],
  ['It is not a folder.', 'Nó không phải thư mục.'],
  ['This launcher did not make it.', 'Launcher này không tạo ra nó.'],
  // Which of the player's things it was, and what the player has now in its place.
  ['Your settings', 'Cài đặt của bạn'],
  ["Your settings' backup copy", 'Bản sao lưu cài đặt'],
  ["The launcher's log", 'Nhật ký launcher'],
  ["The log's earlier part", 'Phần cũ của nhật ký'],
  ['Your play sessions', 'Các phiên chơi của bạn'],
  ['Your launch history', 'Lịch sử mở game'],
  ['The list of your last cleanup', 'Danh sách của lần dọn gần nhất'],
  ['The recovery folder', 'Vùng khôi phục'],
  ['A file in recovery', 'Một file trong vùng khôi phục'],
  ["The game service's folder, with your Steam sign-in", 'Thư mục dịch vụ game, chứa đăng nhập Steam'],
  ['Your Steam sign-in', 'Đăng nhập Steam của bạn'],
  ['You now have the settings of the backup copy.', 'Giờ bạn dùng cài đặt từ bản sao lưu.'],
  ['You now have the default settings: set yours again in Settings.', 'Giờ bạn dùng cài đặt mặc định: hãy chọn lại trong Cài đặt.'],
  ['You keep the settings shown in Settings.', 'Bạn giữ các cài đặt đang hiện trong Cài đặt.'],
  ['A new one is made when you change a setting.', 'Bản mới sẽ được tạo khi bạn đổi cài đặt.'],
  ['A new log was started.', 'Đã bắt đầu nhật ký mới.'],
  ['The log goes on.', 'Nhật ký vẫn ghi tiếp.'],
  ['Play time is counted afresh from now on.', 'Thời gian chơi được tính lại từ bây giờ.'],
  ['It starts again with your next launch.', 'Lịch sử bắt đầu lại từ lần mở game tới.'],
  ['Restore has nothing to put back; the files stay in recovery.', 'Khôi phục không còn gì để trả về; file vẫn ở vùng khôi phục.'],
  ['Restore cannot put it back.', 'Khôi phục không trả lại được.'],
  ['You are signed out of Steam: sign in again.', 'Bạn đã bị đăng xuất Steam: hãy đăng nhập lại.'],
  ['If you are signed out of Steam, sign in again.', 'Nếu bạn bị đăng xuất Steam, hãy đăng nhập lại.'],
];
