// Scales the screen canvas to its frame: with "fit" on, the whole picture is
// shown, never larger than its own pixels; off, it is shown pixel for pixel
// and the frame scrolls. Only the canvas's CSS size changes, so its bounding
// box stays the picture and pointer positions map back exactly
// (input_events.js pointerPosition).

export class ScreenFit {
  constructor(wrap, canvas) {
    this.wrap = wrap;
    this.canvas = canvas;
    this.fit = true;
    this.observer = new ResizeObserver(() => this.layout());
    this.observer.observe(wrap);
  }

  setFit(on) {
    this.fit = on;
    this.wrap.classList.toggle('native-size', !on);
    this.layout();
  }

  layout() {
    const { width, height } = this.canvas;
    if (!this.fit) {
      this.canvas.style.width = `${width}px`;
      this.canvas.style.height = `${height}px`;
      return;
    }
    const box = this.wrap.getBoundingClientRect();
    const scale = Math.min(box.width / width, box.height / height, 1);
    if (!(scale > 0)) return;
    this.canvas.style.width = `${Math.floor(width * scale)}px`;
    this.canvas.style.height = `${Math.floor(height * scale)}px`;
  }

  detach() {
    this.observer.disconnect();
  }
}
