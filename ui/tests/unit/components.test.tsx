import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Badge, Button, ConfirmDialog, ErrorBoundary, GameFolderField, ServerRows, SystemMeters } from '../../src/components';
import { resetLastMeasurement } from '../../src/components/SystemMeters';
import { emptyPageContext, HostContext, PageCtx, type PageContext } from '../../src/context';
import type { Host } from '../../src/host';
import { UNCHECKED_SERVERS } from '../../src/serverStatus';
import type { DialogData } from '../../src/types';
import type { Servers } from '../../src/types';

let root: HTMLElement;
beforeEach(() => {
  root = document.createElement('div');
  document.body.appendChild(root);
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  vi.useRealTimers();
});

const vi_t = (vi: string) => vi;
const en_t = (_vi: string, en: string) => en;

function show(node: preact.ComponentChild, ctx: Partial<PageContext> = {}, host?: Host) {
  const page = { ...emptyPageContext, ...ctx };
  const tree = <PageCtx.Provider value={page}>{node}</PageCtx.Provider>;
  act(() => render(host ? <HostContext.Provider value={host}>{tree}</HostContext.Provider> : tree, root));
}

const $ = (sel: string) => root.querySelector(sel) as HTMLElement;

describe('Button', () => {
  it('carries its sound id and shows a busy spinner instead of its pictogram', () => {
    const onClick = vi.fn();
    show(
      <Button id="scan" busy onClick={onClick}>
        Scan
      </Button>,
    );
    const b = $('#scan') as HTMLButtonElement;
    expect(b.dataset.sound).toBe('scan');
    expect(b.className).toBe('button busy');
    expect(b.disabled).toBe(true);
    expect(b.getAttribute('aria-busy')).toBe('true');
    expect(b.querySelector('svg.spin')).not.toBeNull();
  });

  it('places a fresh ripple at each click and then runs its handler', () => {
    const onClick = vi.fn();
    show(<Button id="go" onClick={onClick} />);
    act(() => {
      $('#go').dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: 5, clientY: 6 }));
    });
    act(() => {
      $('#go').dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: 7, clientY: 8 }));
    });
    expect(onClick).toHaveBeenCalledTimes(2);
    const ripples = root.querySelectorAll('.ripple');
    expect(ripples).toHaveLength(1);
    expect((ripples[0] as HTMLElement).style.left).toBe('7px');
  });
});

describe('ServerRows and Badge', () => {
  const servers = (vanilla: object, modded: object) => ({ vanilla, modded }) as unknown as Servers;

  it.each([
    [{ status: 'reachable', latency: 23 }, 'green', 'Online', '23 ms'],
    [{ status: 'dns_error', latency: null }, 'red', 'Lỗi DNS', '—'],
    [{ status: 'unreachable' }, 'red', 'Offline', '—'],
    [{ status: 'unconfigured', latency: null }, 'muted', 'Chưa cấu hình', '—'],
    // After a check, a server it could not tell about cannot be reached.
    [{ status: 'unknown', latency: null }, 'red', 'Offline', '—'],
    [{ status: 7, latency: '12' }, 'red', 'Offline', '—'],
    [UNCHECKED_SERVERS, 'muted', 'Chưa kiểm tra', '—'],
  ])('shows %j', (entry, tone, label, value) => {
    const given = entry === UNCHECKED_SERVERS ? UNCHECKED_SERVERS : servers(entry, {});
    show(<ServerRows prefix="settings" />, { t: vi_t, servers: given });
    const row = $('.server-row.vanilla');
    expect(row.querySelector('.badge')!.className).toBe(`badge ${tone}`);
    expect(row.querySelector('.badge')!.textContent!.trim()).toBe(label);
    expect(row.querySelector('.server-value')!.textContent!.startsWith(value)).toBe(true);
    expect(row.textContent).toContain('The Isle · Evrima (Vanilla)');
    expect($('.sr-only').textContent).toBe('settings');
  });

  it('uses dots in the compact form', () => {
    show(<ServerRows prefix="play" compact />, { t: en_t, servers: servers({ status: 'reachable' }, { status: 'unreachable' }) });
    expect($('.server-rows').className).toBe('server-rows compact');
    expect($('.vanilla .dot').className).toBe('dot green');
    expect($('.modded .dot').className).toBe('dot');
    expect($('.modded').textContent).toContain('MODDED SERVER');
  });

  it('marks a green badge with a check', () => {
    show(<Badge tone="green">ok</Badge>);
    expect($('.badge svg')).not.toBeNull();
  });
});

describe('GameFolderField', () => {
  it('shows the folder or asks for one, busy while the picker runs', () => {
    show(<GameFolderField prefix="manage" />, { t: en_t, busy: new Set(['folder']) });
    expect($('.path-field span').textContent).toBe('No folder selected');
    expect(($('#manage-browse') as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('ConfirmDialog', () => {
  function open(data: DialogData) {
    const onClose = vi.fn();
    act(() => render(<ConfirmDialog data={data} onClose={onClose} />, root));
    return onClose;
  }

  it('focuses its close button and traps Tab inside', () => {
    open({ title: 'T', body: <p>b</p>, confirm: async () => undefined });
    expect(document.activeElement?.id).toBe('dialog-close');
    const box = $('[role="dialog"]');
    expect(box.getAttribute('aria-label')).toBe('T');
    ($('#dialog-confirm') as HTMLElement).focus();
    act(() => {
      box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true }));
    });
    expect(document.activeElement?.id).toBe('dialog-close');
    act(() => {
      box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', shiftKey: true, bubbles: true }));
    });
    expect(document.activeElement?.id).toBe('dialog-confirm');
  });

  it('ignores Escape and the backdrop while its confirmation runs, then closes itself', async () => {
    let finish!: () => void;
    const data: DialogData = { title: 'T', body: null, danger: true, label: 'Go', confirm: () => new Promise<void>((r) => (finish = r)) };
    const onClose = open(data);
    expect($('#dialog-confirm').className).toBe('button danger');
    expect($('#dialog-confirm').textContent).toBe('Go');
    act(() => {
      $('#dialog-confirm').click();
    });
    expect(($('#dialog-cancel') as HTMLButtonElement).disabled).toBe(true);
    act(() => {
      $('[role="dialog"]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    });
    act(() => {
      $('.modal-backdrop').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    });
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => finish());
    expect(onClose).toHaveBeenCalledWith(data);
  });

  it('closes on Escape or a press on the backdrop itself, not inside the box', () => {
    const onClose = open({ title: 'T', body: <p id="inside">b</p> });
    expect($('#dialog-confirm')).toBeNull();
    act(() => {
      $('#inside').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    });
    expect(onClose).not.toHaveBeenCalled();
    act(() => {
      $('.modal-backdrop').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    });
    act(() => {
      $('[role="dialog"]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    });
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

describe('ErrorBoundary', () => {
  it('shows a notice in place of a screen that throws', () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const Broken = () => {
      throw new Error('bad answer');
    };
    show(
      <ErrorBoundary message="This screen could not be shown.">
        <Broken />
      </ErrorBoundary>,
    );
    expect($('[role="alert"]').textContent).toBe('This screen could not be shown.');
    spy.mockRestore();
  });
});

describe('SystemMeters', () => {
  function meterHost(systemInfo: () => unknown) {
    const calls: string[] = [];
    const host: Host = {
      inApp: true,
      call: (async (cmd: string) => {
        calls.push(cmd);
        if (cmd === 'system_info') return systemInfo();
        if (cmd === 'measure_gpu') return { usage: 55.5 };
        throw 'unexpected';
      }) as Host['call'],
      listen: async () => () => undefined,
      windowOp: async () => null,
    };
    return { host, calls };
  }

  const text = () => [...root.querySelectorAll('.meter-row strong')].map((e) => e.textContent);

  it('measures five rounds on request, the first with a fresh GPU figure', async () => {
    resetLastMeasurement();
    vi.useFakeTimers();
    const { host, calls } = meterHost(() => ({ cpu: 12.5, ramUsed: 4, ramTotal: 16, gpu: { usage: 3 } }));
    show(<SystemMeters />, { t: en_t, sys: { diskFree: 1024 ** 3, diskTotal: 4 * 1024 ** 3 } }, host);
    expect(text()).toEqual(['—', '—', '—', '1.0 GB / 4.0 GB']);
    await act(async () => {
      $('#measure-system').click();
    });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(calls).toEqual(['system_info', 'measure_gpu']);
    expect(text()).toEqual(['13%', '25%', '56%', '1.0 GB / 4.0 GB']);
    expect($('#measure-system').textContent).toBe('Measuring… 4s');
    for (let i = 0; i < 4; i++) await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(calls.filter((c) => c === 'system_info')).toHaveLength(5);
    expect(calls.filter((c) => c === 'measure_gpu')).toHaveLength(1);
    expect(text()[2]).toBe('3%');
    expect(($('#measure-system') as HTMLButtonElement).disabled).toBe(false);
    expect($('#measure-system').textContent).toBe('Start measuring');
  });

  it('keeps the last measurement when every round fails', async () => {
    resetLastMeasurement();
    vi.useFakeTimers();
    const { host } = meterHost(() => {
      throw 'no system';
    });
    show(<SystemMeters />, { t: en_t }, host);
    await act(async () => {
      $('#measure-system').click();
    });
    for (let i = 0; i < 5; i++) await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(text()).toEqual(['—', '—', '—', '—']);
    expect(($('#measure-system') as HTMLButtonElement).disabled).toBe(false);
    expect(root.querySelector('.meter-actions small')!.textContent).toBe('Not measured — measures for 5 s on click.');
  });
});
