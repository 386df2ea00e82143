import type { PageContext } from '../context';

export const guides: ReadonlyArray<{ title: [string, string]; text: [string, string] }> = [
  {
    title: ['Cài đặt & khởi động', 'Install & launch'],
    text: [
      'Cài Steam và The Isle (Evrima) từ nguồn chính thức. Chạy game một lần, sau đó dùng Cài đặt → Thư mục game để chọn thư mục chứa TheIsle.exe. Launcher sẽ chỉ báo đã tìm thấy game khi có executable thực tế.',
      'Install Steam and The Isle (Evrima) from official sources. Run the game once, then use Settings → Game folder to select the directory containing TheIsle.exe. The launcher reports detection only when an executable exists.',
    ],
  },
  {
    title: ['Kết nối máy chủ', 'Join a server'],
    text: [
      'Chọn Server Mod rồi bấm Chơi Game. Launcher kiểm tra client, phát video và kết nối server. Khi màn chọn loài cùng HUD đã sẵn sàng, bấm Vào game.',
      'Select Modded and press Play Game. The launcher verifies the client, plays the intro and connects to the server. Press Enter Game when the species screen and HUD are ready.',
    ],
  },
  {
    title: ['Hiệu suất & đồ họa', 'Performance & graphics'],
    text: [
      'Dùng Quản lý game → Tăng hiệu suất để xem và áp dụng preset Unreal có sao lưu. Hạ bóng đổ và hiệu ứng có thể giúp GPU. Giảm hiệu ứng launcher giúp giảm tải giao diện. Chỉ đóng ứng dụng nền mà bạn nhận biết; launcher không kết thúc tiến trình hay thay đổi thiết lập bảo mật của hệ thống.',
      'Use Manage game → Performance preset to review and apply a backed-up Unreal preset. Lowering shadows and effects may help GPU load. Reduced launcher effects lower UI overhead. Close only background apps you recognize; this launcher never kills processes or changes the system’s security settings.',
    ],
  },
  {
    title: ['Chơi với Mod', 'Playing with mods'],
    text: [
      'Chọn Quản lý game → Cập nhật client MOD để tải bản do máy chủ phát hành. Thoát game trước khi cập nhật.',
      'Choose Manage game → Update MOD client to install the release from the server. Close the game before updating.',
    ],
  },
];

// Gives a screen the function that opens guide 0 to 3 in the dialog.
export function openGuide({ t, dialog }: Pick<PageContext, 't' | 'dialog'>): (index: number) => void {
  return (index: number) => {
    const guide = guides[index];
    if (!guide) return;
    const picture = index === 3 ? '/assets/modded.png' : '/assets/environment.png';
    dialog({
      title: t(...guide.title),
      body: (
        <>
          <p>{t(...guide.text)}</p>
          <div class="guide-art" style={{ backgroundImage: `url("${picture}")` }} />
        </>
      ),
    });
  };
}
