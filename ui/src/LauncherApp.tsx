import { useEffect, useLayoutEffect, useMemo, useReducer, useState } from 'preact/hooks';
import { AmbientClock, reducedMotionQuery, sceneOf } from './ambient';
import { ConfirmDialog } from './components/ConfirmDialog';
import { ErrorBoundary } from './components/ErrorBoundary';
import { SignInAddress } from './components/SignInAddress';
import { Toast } from './components/Toast';
import { HostContext, PageCtx, TranslateContext, type PageContext } from './context';
import { MaintenanceBanner, RuntimeOverlay, Sidebar, StatusBar, TitleBar, TopActions } from './frame/Frame';
import { realHost, type Host } from './host';
import { screenFor } from './screenRegistry';
import { sound } from './sound';
import { PageStore } from './store';

const PARTICLES = Array.from({ length: 10 }, (_, k) => k);

// Drawn after the screen, inside its error boundary, once the saved settings themselves are
// applied (not the defaults drawn when they are late): its effect runs after that render has been
// committed, and a screen that failed to draw never mounts it.
function FirstScreenShown({ store }: { store: PageStore }) {
  useEffect(() => store.firstScreenShown(), [store]);
  return null;
}

function useReducedMotion(): boolean {
  const query = useMemo(reducedMotionQuery, []);
  const [reduced, setReduced] = useState(query?.matches ?? false);
  useEffect(() => {
    if (!query) return;
    const update = () => setReduced(query.matches);
    query.addEventListener('change', update);
    return () => query.removeEventListener('change', update);
  }, [query]);
  return reduced;
}

export function LauncherApp({ host = realHost, store: given }: { host?: Host; store?: PageStore }) {
  const store = useMemo(
    () => given ?? new PageStore({ host, sound, signInBody: (handOver) => <SignInAddress {...handOver} /> }),
    [given, host],
  );
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const state = store.state;

  // Started before the browser draws: the first frame waits for the saved settings, so they are
  // asked for at once, not a frame later.
  useLayoutEffect(() => {
    const off = store.subscribe(() => rerender(undefined));
    store.start();
    return () => {
      off();
      store.stop();
    };
  }, [store]);

  // Root hooks for the style sheet, set before the browser draws the frame they belong to.
  const root = typeof document === 'undefined' ? null : document.documentElement;
  useLayoutEffect(() => {
    if (!root) return;
    root.setAttribute('lang', state.settings.language);
    root.setAttribute('data-theme', state.settings.theme);
    root.setAttribute('data-effects', state.settings.reducedEffects === true ? 'reduced' : 'full');
  }, [root, state.settings.language, state.settings.theme, state.settings.reducedEffects]);
  const gameRunning = state.client.running === true;
  useEffect(() => {
    root?.classList.toggle('game-running', gameRunning);
  }, [root, gameRunning]);
  const [idle, setIdle] = useState(false);
  useEffect(() => {
    if (!root) return;
    const update = () => {
      const now = document.hidden || !document.hasFocus();
      root.classList.toggle('app-idle', now);
      setIdle(now);
    };
    update();
    window.addEventListener('focus', update);
    window.addEventListener('blur', update);
    document.addEventListener('visibilitychange', update);
    return () => {
      window.removeEventListener('focus', update);
      window.removeEventListener('blur', update);
      document.removeEventListener('visibilitychange', update);
    };
  }, [root]);
  const reducedMotion = useReducedMotion();

  // The ambient effects move only while someone can see them: paused where they stand while the
  // window is idle or the game runs, and gone with reduced effects or reduced motion.
  const ambient = useMemo(() => (root ? new AmbientClock(sceneOf(root)) : null), [root]);
  useEffect(() => () => ambient?.stop(), [ambient]);
  // Page tests reach the clock to draw a given moment; the launcher never sets this hook.
  const hooks = typeof window === 'undefined' ? undefined : (window as { __ovTestHooks?: { ambient?: AmbientClock } }).__ovTestHooks;
  if (hooks && ambient) hooks.ambient = ambient;
  const effectsOn = !reducedMotion && state.settings.reducedEffects !== true;
  useEffect(() => {
    if (!ambient) return;
    if (effectsOn) ambient.setActive(!idle && !gameRunning);
    else ambient.clear();
  }, [ambient, effectsOn, idle, gameRunning]);
  // A new screen brings its own gold button; the pointer on one changes its glow.
  useEffect(() => ambient?.redraw(), [ambient, state.page]);
  useEffect(() => {
    if (!ambient) return;
    const onPointer = (e: Event) => {
      if (e.target instanceof Element && e.target.closest('.gold-button')) ambient.redrawGlow();
    };
    document.addEventListener('pointerover', onPointer);
    document.addEventListener('pointerout', onPointer);
    return () => {
      document.removeEventListener('pointerover', onPointer);
      document.removeEventListener('pointerout', onPointer);
    };
  }, [ambient]);

  const ctx: PageContext = {
    t: store.t,
    c: state.settings,
    page: state.page,
    go: store.go,
    save: (partial) => store.save(partial),
    sys: state.sys,
    game: state.game,
    servers: state.servers,
    steam: state.steam,
    scan: state.scan,
    scanning: state.scanning,
    busy: state.busy,
    dialog: store.dialog,
    toast: store.toast,
    act: store.act,
    refresh: store.refresh,
    probe: store.probe,
    chooseFolder: store.chooseFolder,
    launch: store.launch,
    startScan: store.startScan,
    cleanup: store.cleanup,
    performance: store.performance,
    news: state.news,
    client: state.client,
    fetchNews: store.fetchNews,
  };

  const drawn = state.settingsLoaded;

  // Nothing is drawn before the saved settings are in: the first frame is the player's own.
  if (!drawn) return null;

  const page = state.page;
  const steamPage = page === 'steam';
  const Screen = screenFor(page);
  const frame = { store, state, host };
  return (
    <HostContext.Provider value={store.pageHost}>
      <TranslateContext.Provider value={store.t}>
        <PageCtx.Provider value={ctx}>
          <div class={steamPage ? 'launcher steam-layout' : 'launcher'}>
            <TitleBar {...frame} />
            <div class="shell">
              {!steamPage && <Sidebar {...frame} />}
              <main class={`main page-${page}`}>
                <div class="environment" />
                <div class="fog" />
                <div class="particles" aria-hidden="true">
                  {PARTICLES.map((k) => (
                    <i key={k} style={{ left: `${6 + 9 * k}%` }} />
                  ))}
                </div>
                {!steamPage && <TopActions {...frame} />}
                <div class="page-scroll">
                  <ErrorBoundary key={page} message={store.t('Không hiển thị được màn hình này.', 'This screen could not be shown.')}>
                    <div class="page-content">
                      <Screen back={store.back} />
                    </div>
                    {state.savedSettingsApplied && <FirstScreenShown store={store} />}
                  </ErrorBoundary>
                </div>
                {(page === 'overview' || page === 'play') && <StatusBar {...frame} />}
              </main>
            </div>
            <RuntimeOverlay {...frame} />
            {state.dialogData && <ConfirmDialog key={state.dialogData.title} data={state.dialogData} onClose={store.closeDialog} />}
            <MaintenanceBanner state={state} />
            {state.toastText !== '' && <Toast text={state.toastText} onClose={store.closeToast} />}
          </div>
        </PageCtx.Provider>
      </TranslateContext.Provider>
    </HostContext.Provider>
  );
}
