import './screens.css';
// The shared pieces the screens are built from, gathered in one place.
export { usePage, type PageContext as Page, type ScreenProps } from '../context';
export { Button } from '../components/Button';
export { Panel, PageHeading, BrandMark, Badge } from '../components/Panel';
export { SelectField, Toggle, ActionTile, GameFolderField } from '../components/fields';
export { ServerRows } from '../components/ServerRows';
export { SystemMeters } from '../components/SystemMeters';
export { openGuide } from '../components/guides';
export { formatSize, textOf } from '../format';
export type { PageKey } from '../types';
import { sound } from '../sound';

/** Asks the interface sound engine for a click sound. */
export const playSound = (id: string): void => sound.play(id);
