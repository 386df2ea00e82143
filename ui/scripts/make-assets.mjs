// Prepares the page's fixed-name files: pictures rendered from the vector sources in art/,
// the gold button frame, the Steam chip icon, and the fonts with their licences taken from
// their npm packages. Output goes to .generated/public, which the build copies as it is.
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, rmSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const out = join(root, '.generated', 'public');
const art = join(root, 'art');
const convert = existsSync('/usr/bin/convert') ? '/usr/bin/convert' : 'convert';

mkdirSync(join(out, 'assets'), { recursive: true });
mkdirSync(join(out, 'fonts'), { recursive: true });

const stale = (target, ...sources) =>
  !existsSync(target) || sources.some((s) => statSync(s).mtimeMs > statSync(target).mtimeMs);

function render(name, width, height, opaque) {
  const src = join(art, `${name}.svg`);
  const target = join(out, 'assets', `${name}.png`);
  if (!stale(target, src)) return;
  const tmp = `${target}.tmp.png`;
  execFileSync('rsvg-convert', ['-w', String(width), '-h', String(height), '-o', tmp, src]);
  // Opaque pictures carry no alpha channel; the creature keeps its transparency.
  execFileSync(convert, [tmp, ...(opaque ? ['-background', '#001018', '-alpha', 'remove', '-alpha', 'off'] : []), `PNG${opaque ? '24' : '32'}:${target}`]);
  rmSync(tmp);
}

render('environment', 1672, 941, true);
render('vanilla', 1672, 941, true);
render('modded', 1672, 941, true);
render('rex', 1536, 1024, false);

const icon = join(out, 'assets', 'steam.ico');
const iconSrc = join(art, 'steam-chip.svg');
if (stale(icon, iconSrc)) {
  const sizes = [16, 24, 32, 48, 256];
  const parts = sizes.map((s) => {
    const p = join(out, `steam-${s}.png`);
    execFileSync('rsvg-convert', ['-w', String(s), '-h', String(s), '-o', p, iconSrc]);
    return p;
  });
  execFileSync(convert, [...parts, icon]);
  for (const p of parts) rmSync(p);
}

copyFileSync(join(art, 'gold-button.svg'), join(out, 'assets', 'gold-button.svg'));

const fonts = [
  ['@expo-google-fonts/be-vietnam-pro/400Regular/BeVietnamPro_400Regular.ttf', 'BeVietnamPro-Regular.ttf'],
  ['@expo-google-fonts/be-vietnam-pro/600SemiBold/BeVietnamPro_600SemiBold.ttf', 'BeVietnamPro-SemiBold.ttf'],
  ['@expo-google-fonts/rajdhani/700Bold/Rajdhani_700Bold.ttf', 'Rajdhani-Bold.ttf'],
  // The packages' font licence files hold the ownership notice and the full OFL text.
  ['@expo-google-fonts/be-vietnam-pro/LICENSE_FONT', 'BeVietnamPro-LICENSE.txt'],
  ['@expo-google-fonts/rajdhani/LICENSE_FONT', 'Rajdhani-LICENSE.txt'],
];
for (const [from, to] of fonts) copyFileSync(join(root, 'node_modules', from), join(out, 'fonts', to));
