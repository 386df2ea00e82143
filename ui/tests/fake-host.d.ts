export interface FakeHost {
  calls: Array<{ cmd: string; args: any }>;
  ops: Array<{ op: string; args: any }>;
  listeners: Record<string, number>;
  commands: Record<string, unknown>;
  emit(name: string, payload: unknown): void;
  names(): string[];
  count(cmd: string): number;
}
export function installFakeHost(win: Window, script?: { commands?: Record<string, unknown> }): FakeHost;
export function removeFakeHost(win: Window): void;
