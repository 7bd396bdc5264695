// Mouse, wheel and keyboard on the screen canvas become the agent's input
// events. Keys go by physical key code, so the customer's keyboard layout
// decides what they type. Whatever is held down when the canvas loses the
// focus is released, so no key or button stays stuck at the customer's.

import { fromKeyboardEvent, fromMouseEvent, fromWheelEvent, keyUp, mouseUp } from './input_events.js';

export class InputCapture {
  // `send(ev)` sends one input event; `enabled()` says whether input may go
  // out now (the session runs and input is not paused).
  constructor(canvas, send, enabled = () => true) {
    this.canvas = canvas;
    this.send = send;
    this.enabled = enabled;
    this.keys = new Set();
    this.buttons = new Map(); // button -> last position
    this.last = null; // last position sent
    this.listeners = [];

    canvas.tabIndex = 0;
    this.listen('pointerdown', (e) => this.pointer(e), false);
    this.listen('pointerup', (e) => this.pointer(e), false);
    this.listen('pointermove', (e) => this.pointer(e), false);
    this.listen('wheel', (e) => this.wheel(e), false);
    this.listen('keydown', (e) => this.key(e), false);
    this.listen('keyup', (e) => this.key(e), false);
    this.listen('blur', () => this.releaseAll(), false);
    this.listen('contextmenu', (e) => e.preventDefault(), false);
  }

  listen(type, fn, passive) {
    this.canvas.addEventListener(type, fn, { passive });
    this.listeners.push([type, fn]);
  }

  pointer(event) {
    if (!this.enabled()) return;
    if (event.type === 'pointerdown') {
      this.canvas.focus();
      this.canvas.setPointerCapture?.(event.pointerId);
    }
    const ev = fromMouseEvent(event, this.canvas);
    if (!ev) return;
    event.preventDefault();
    if (ev.t === 'mm') {
      if (this.last && this.last.x === ev.x && this.last.y === ev.y) return;
    } else if (ev.t === 'md') {
      this.buttons.set(ev.b, { x: ev.x, y: ev.y });
    } else if (ev.t === 'mu') {
      this.buttons.delete(ev.b);
    }
    this.last = { x: ev.x, y: ev.y };
    this.send(ev);
  }

  wheel(event) {
    if (!this.enabled()) return;
    event.preventDefault();
    const ev = fromWheelEvent(event);
    if (ev) this.send(ev);
  }

  key(event) {
    if (!this.enabled()) return;
    const ev = fromKeyboardEvent(event);
    if (!ev) return;
    // The browser's own shortcuts stay off while the customer's keyboard is
    // being used.
    event.preventDefault();
    if (ev.t === 'kd') this.keys.add(ev.c);
    else this.keys.delete(ev.c);
    this.send(ev);
  }

  releaseAll() {
    if (!this.enabled()) {
      this.keys.clear();
      this.buttons.clear();
      return;
    }
    for (const code of this.keys) this.send(keyUp(code));
    this.keys.clear();
    for (const [b, at] of this.buttons) this.send(mouseUp(at.x, at.y, b));
    this.buttons.clear();
  }

  detach() {
    for (const [type, fn] of this.listeners) this.canvas.removeEventListener(type, fn);
    this.listeners = [];
  }
}
