// The shell's script interface: this page's own window.
import { shellOp, windowLabel } from './core.js';
import { emit, emitTo, listen, once } from './event.js';
import { PhysicalPosition, PhysicalSize } from './dpi.js';

const MOVED = 'shell:moved';
const RESIZED = 'shell:resized';

export class WebviewWindow {
  constructor(label) { this.label = label; }

  listen(event, handler) { return listen(event, handler); }
  once(event, handler) { return once(event, handler); }
  emit(event, payload) { return emit(event, payload); }
  emitTo(target, event, payload) { return emitTo(target, event, payload); }

  scaleFactor() { return shellOp('window.scale_factor'); }
  async innerSize() { const s = await shellOp('window.inner_size'); return new PhysicalSize(s.width, s.height); }
  async outerSize() { const s = await shellOp('window.outer_size'); return new PhysicalSize(s.width, s.height); }
  async outerPosition() { const p = await shellOp('window.outer_position'); return new PhysicalPosition(p.x, p.y); }
  title() { return shellOp('window.title'); }
  isMinimized() { return shellOp('window.is_minimized'); }
  isMaximized() { return shellOp('window.is_maximized'); }
  isVisible() { return shellOp('window.is_visible'); }
  isFocused() { return shellOp('window.is_focused'); }
  toggleMaximize() { return shellOp('window.toggle_maximize'); }

  close() { return shellOp('window.close'); }
  setTitle(title) { return shellOp('window.set_title', { title: String(title) }); }
  setAlwaysOnTop(on) { return shellOp('window.set_always_on_top', { on: !!on }); }
  /** A LogicalSize or PhysicalSize (dpi.js). */
  setSize(size) {
    return shellOp('window.set_size', { width: size.width, height: size.height, physical: size.type === 'Physical' });
  }

  /** The handler receives {payload: PhysicalPosition}. */
  onMoved(handler) {
    return listen(MOVED, (e) => handler({ ...e, payload: new PhysicalPosition(e.payload.x, e.payload.y) }));
  }
  /** The handler receives {payload: PhysicalSize}. */
  onResized(handler) {
    return listen(RESIZED, (e) => handler({ ...e, payload: new PhysicalSize(e.payload.width, e.payload.height) }));
  }
}

const current = new WebviewWindow(windowLabel);

export function getCurrentWebviewWindow() { return current; }
export const getCurrentWindow = getCurrentWebviewWindow;
