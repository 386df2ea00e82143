import { useState } from 'preact/hooks';
import { copyText } from '../clipboard';
import {
  Activity,
  BookOpen,
  ChevronDown,
  ChevronRight,
  CircleCheck,
  CircleHelp,
  Copy,
  Cpu,
  Download,
  ExternalLink,
  FileText,
  Gamepad2,
  Headphones,
  Layers,
  MemoryStick,
  Microchip,
  Monitor,
  Puzzle,
  RefreshCw,
  Settings as Gear,
  ShieldCheck,
  SlidersHorizontal,
  Ticket,
} from 'lucide-preact';
import { Badge, Button, PageHeading, Panel, formatSize, openGuide, usePage } from './kit';
import {
  LAUNCHER_VERSION,
  faqEntries,
  gpuDetail,
  serviceLook,
  serviceRows,
  systemSummary,
  textOrDash,
  toggleFaq,
} from './supportLogic';

const GUIDES = [
  { Icon: Download, text: ['Hướng dẫn cài đặt', 'Installation guide'] },
  { Icon: Gamepad2, text: ['Hướng dẫn vào game', 'Joining a game'] },
  { Icon: SlidersHorizontal, text: ['Cấu hình & hiệu năng', 'Graphics & performance'] },
  { Icon: Puzzle, text: ['Hướng dẫn sử dụng Mod', 'Using mods'] },
] as const;

const FAQ_ICONS = [Gamepad2, Download, Gear, Layers];

const TICKET_TOPICS = [
  ['Lỗi game / không vào được', 'Game / connection issues'],
  ['Launcher / cập nhật', 'Launcher / updates'],
  ['Báo cáo lỗi trong game', 'Report game bugs'],
  ['Hỗ trợ kỹ thuật khác', 'Other technical support'],
] as const;


export function SupportPage() {
  const page = usePage();
  const { t, servers, sys, busy, act, toast, probe } = page;
  const [openFaq, setOpenFaq] = useState<number | null>(null);

  const exportLog = async () => {
    const path = await act('export', 'export_logs');
    if (typeof path === 'string' && path !== '') toast(`${t('Đã xuất log: ', 'Log exported: ')}${path}`);
  };

  const details = [
    { Icon: Cpu, label: t('Phiên bản Launcher', 'Launcher version'), value: `v${LAUNCHER_VERSION}` },
    { Icon: Monitor, label: 'OS', value: textOrDash(sys?.os) },
    { Icon: Microchip, label: 'GPU', value: gpuDetail(sys) },
    { Icon: Cpu, label: 'CPU', value: textOrDash(sys?.cpuName) },
    { Icon: MemoryStick, label: 'RAM', value: formatSize(sys?.ramTotal ?? null) },
  ];

  return (
    <>
      <PageHeading icon={Headphones} title={t('HỖ TRỢ', 'SUPPORT')} />
      <div class="support-grid content-pad">
        <div class="stack">
          <Panel icon={Headphones} title={t('LIÊN HỆ & HỖ TRỢ NHANH', 'CONTACT & QUICK SUPPORT')}>
            <div class="discord-banner">
              <Headphones class="discord-icon" />
              <div class="discord-copy">
                <h3>Discord</h3>
                <p>{t('Hỗ trợ · Cập nhật · Thông báo · Sự kiện', 'Support · Updates · News · Events')}</p>
              </div>
              <Button id="join-discord" icon={ExternalLink} onClick={() => act('discord', 'open_link', { kind: 'discord' })}>
                {t('Tham gia Discord', 'Join Discord')}
                <ChevronRight />
              </Button>
            </div>
          </Panel>
          <Panel icon={Ticket} title={t('GỬI YÊU CẦU HỖ TRỢ (TICKET)', 'SUBMIT A SUPPORT TICKET')} class="ticket-panel">
            <img class="ticket-rex" src="/assets/rex.png" alt="" />
            <div class="ticket-content">
              <ul>
                {TICKET_TOPICS.map((text) => (
                  <li key={text[1]}>
                    <CircleCheck />
                    <span>{t(text[0], text[1])}</span>
                  </li>
                ))}
              </ul>
              <Button
                id="create-ticket"
                class="purple-button"
                icon={Headphones}
                onClick={() => act('ticket', 'open_link', { kind: 'ticket' })}
              >
                {t('Tạo Ticket trên Discord', 'Create ticket on Discord')}
                <ChevronRight />
              </Button>
            </div>
          </Panel>
          <Panel icon={BookOpen} title={t('HƯỚNG DẪN & TÀI LIỆU', 'GUIDES & DOCUMENTATION')}>
            <div class="tile-grid guides">
              {GUIDES.map(({ Icon, text }, i) => (
                <Button key={i} id={`guide-${i}`} class="action-tile" icon={Icon} onClick={() => openGuide(page)(i)}>
                  <b>{t(text[0], text[1])}</b>
                </Button>
              ))}
            </div>
          </Panel>
        </div>
        <div class="stack">
          <Panel
            icon={Activity}
            title={t('TRẠNG THÁI DỊCH VỤ', 'SERVICE STATUS')}
            extra={
              <Button id="service-refresh" icon={RefreshCw} busy={busy.has('probe')} onClick={() => probe()}>
                {t('Làm mới', 'Refresh')}
              </Button>
            }
          >
            <div class="service-status">
              <ul class="service-list">
                {serviceRows.map((row, i) => {
                  const look = serviceLook(servers, row.key);
                  return (
                    <li key={row.key} class="service-row" data-service={String(i)}>
                      <span class={look.green ? 'dot green' : 'dot'} />
                      <span class="service-label">{t(row.label[0], row.label[1])}</span>
                      <Badge tone={look.tone}>{t(look.text[0], look.text[1])}</Badge>
                    </li>
                  );
                })}
              </ul>
              <div class="service-shield">
                <ShieldCheck />
                <span>{t('Trạng thái trực tiếp', 'Live status')}</span>
              </div>
            </div>
          </Panel>
          <Panel icon={CircleHelp} title={t('CÂU HỎI THƯỜNG GẶP (FAQ)', 'FREQUENTLY ASKED QUESTIONS')} class="faq-panel">
            <div class="faq-art" aria-hidden="true" />
            {faqEntries.map((entry, i) => {
              const open = openFaq === i;
              const Icon = FAQ_ICONS[i];
              return (
                <div key={i} class={open ? 'faq open' : 'faq'}>
                  <Button
                    id={`faq-${i}`}
                    icon={Icon}
                    aria-expanded={open ? 'true' : 'false'}
                    aria-controls={`faq-answer-${i}`}
                    onClick={() => setOpenFaq((current) => toggleFaq(current, i))}
                  >
                    <span class="faq-question">{t(entry.question[0], entry.question[1])}</span>
                    <ChevronDown class="faq-chevron" />
                  </Button>
                  <div class="answer" id={`faq-answer-${i}`} {...(open ? {} : { inert: true })}>
                    <div>
                      <p>{t(entry.answer[0], entry.answer[1])}</p>
                    </div>
                  </div>
                </div>
              );
            })}
          </Panel>
          <Panel icon={Monitor} title={t('THÔNG TIN HỆ THỐNG', 'SYSTEM INFORMATION')}>
            <div class="system-info-grid">
              <dl class="system-details">
                {details.map(({ Icon, label, value }) => (
                  <div key={label}>
                    <dt>
                      <Icon />
                      {label}
                    </dt>
                    <dd>{value}</dd>
                  </div>
                ))}
              </dl>
              <div class="stack">
                <Button id="export-log" icon={FileText} busy={busy.has('export')} onClick={exportLog}>
                  {t('Xuất file Log', 'Export log')}
                </Button>
                <Button
                  id="copy-system"
                  icon={Copy}
                  onClick={() =>
                    copyText(
                      systemSummary(sys, formatSize),
                      t('Đã sao chép thông tin hệ thống.', 'System information copied.'),
                      toast,
                    )
                  }
                >
                  {t('Sao chép thông tin', 'Copy information')}
                </Button>
              </div>
            </div>
          </Panel>
        </div>
      </div>
    </>
  );
}

export default SupportPage;
