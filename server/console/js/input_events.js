// The technician's mouse and keyboard as the agent's input events: one JSON
// object per message on the "input" channel.
//
//   {t: "mm", x, y}        move the pointer to (x, y) of the shown monitor
//   {t: "md", x, y, b}     move there and press button b (0 left, 1 middle, 2 right)
//   {t: "mu", x, y, b}     move there and release button b
//   {t: "wh", dx, dy}      turn the wheels; 120 is one notch, positive dy scrolls down
//   {t: "kd", c}           press the physical key c (a KeyboardEvent.code)
//   {t: "ku", c}           release it
//
// Coordinates are pixels of the customer's monitor, relative to its top-left
// corner; every number is an integer.

export const BUTTON_LEFT = 0;
export const BUTTON_MIDDLE = 1;
export const BUTTON_RIGHT = 2;

// One wheel notch as the agent passes it on (Windows' WHEEL_DELTA).
export const WHEEL_NOTCH = 120;

const int = (v) => Math.trunc(Number(v) || 0);

export const mouseMove = (x, y) => ({ t: 'mm', x: int(x), y: int(y) });
export const mouseDown = (x, y, b = BUTTON_LEFT) => ({ t: 'md', x: int(x), y: int(y), b: int(b) });
export const mouseUp = (x, y, b = BUTTON_LEFT) => ({ t: 'mu', x: int(x), y: int(y), b: int(b) });
export const wheel = (dx, dy) => ({ t: 'wh', dx: int(dx), dy: int(dy) });
export const keyDown = (code) => ({ t: 'kd', c: String(code) });
export const keyUp = (code) => ({ t: 'ku', c: String(code) });

// The text of one "input" channel message.
export function encodeInputEvent(ev) {
  return JSON.stringify(ev);
}

// The position of a pointer event in the picture shown on `canvas`, in the
// picture's own pixels (the canvas may be scaled by CSS), kept inside it.
export function pointerPosition(event, canvas) {
  const box = canvas.getBoundingClientRect();
  const sx = box.width > 0 ? canvas.width / box.width : 1;
  const sy = box.height > 0 ? canvas.height / box.height : 1;
  const clamp = (v, max) => Math.min(Math.max(v, 0), Math.max(max - 1, 0));
  return {
    x: clamp(Math.floor((event.clientX - box.left) * sx), canvas.width),
    y: clamp(Math.floor((event.clientY - box.top) * sy), canvas.height),
  };
}

// The event for a DOM mouse or pointer event on `canvas`: mousemove,
// mousedown and mouseup (and their pointer forms); null for anything else
// and for buttons beyond the third.
export function fromMouseEvent(event, canvas) {
  const { x, y } = pointerPosition(event, canvas);
  switch (event.type) {
    case 'mousemove':
    case 'pointermove':
      return mouseMove(x, y);
    case 'mousedown':
    case 'pointerdown':
      return event.button <= BUTTON_RIGHT ? mouseDown(x, y, event.button) : null;
    case 'mouseup':
    case 'pointerup':
      return event.button <= BUTTON_RIGHT ? mouseUp(x, y, event.button) : null;
    default:
      return null;
  }
}

// The event for a DOM wheel event, scaled to notches of 120: browsers report
// pixels (about 100 per notch), lines (3 per notch) or pages.
export function fromWheelEvent(event) {
  const scale = event.deltaMode === 1 ? WHEEL_NOTCH / 3 : event.deltaMode === 2 ? WHEEL_NOTCH : WHEEL_NOTCH / 100;
  const ev = wheel(Math.round(event.deltaX * scale), Math.round(event.deltaY * scale));
  return ev.dx === 0 && ev.dy === 0 ? null : ev;
}

// The event for a DOM keydown or keyup: the physical key, whatever the
// technician's layout makes of it. Null without a key code.
export function fromKeyboardEvent(event) {
  if (!event.code) return null;
  if (event.type === 'keydown') return keyDown(event.code);
  if (event.type === 'keyup') return keyUp(event.code);
  return null;
}
