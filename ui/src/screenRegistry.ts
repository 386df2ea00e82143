import type { ComponentType } from 'preact';
import type { ScreenProps } from './context';
import type { PageKey } from './types';
import Overview from './screens/Overview';
import Play from './screens/Play';
import Settings from './screens/Settings';
import ManageGame from './screens/ManageGame';
import Support from './screens/Support';
import SteamAccount from './screens/SteamAccount';

// The screen shown for each page key; any key not listed shows the Steam account screen.
export const screens: Record<PageKey, ComponentType<ScreenProps>> = {
  overview: Overview,
  play: Play,
  settings: Settings,
  manage: ManageGame,
  support: Support,
  steam: SteamAccount,
};

export function screenFor(page: string): ComponentType<ScreenProps> {
  return (screens as Record<string, ComponentType<ScreenProps>>)[page] ?? SteamAccount;
}
