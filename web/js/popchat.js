// Page of the pop-out chat windows ("chat-{owner}-{n}"): shows what the owner bot window feeds
// it and sends the person's actions back. The only module of this page that talks to the shell.
import { emitTo, listen } from './shell/event.js';
import { getCurrentWebviewWindow } from './shell/webviewWindow.js';
import { LogicalSize } from './shell/dpi.js';
import { createPopPage } from './chat/popchat-page.js';

const me = getCurrentWebviewWindow();

async function copyText(text) {
  try {
    await navigator.clipboard.writeText(String(text));
  } catch {
    const area = document.createElement('textarea');
    area.value = String(text);
    document.body.append(area);
    area.select();
    document.execCommand('copy');
    area.remove();
  }
}

createPopPage({
  doc: document,
  win: window,
  label: me.label ?? '',
  emitTo,
  listen,
  timers: {
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (id) => clearTimeout(id),
  },
  close: () => me.close(),
  setTitle: (t) => me.setTitle(t),
  setAlwaysOnTop: (on) => me.setAlwaysOnTop(on),
  setSize: ({ width, height }) => me.setSize(new LogicalSize(width, height)),
  isMinimized: () => me.isMinimized(),
  scaleFactor: () => me.scaleFactor(),
  outerPosition: () => me.outerPosition(),
  innerSize: () => me.innerSize(),
  onMoved: (fn) => me.onMoved(fn),
  onResized: (fn) => me.onResized(fn),
  copyText,
});
