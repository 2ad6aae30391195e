// A frame source a test drives by hand: each `tick` runs the callbacks asked for since the
// last one, as the browser does once per display frame.
import type { FrameSource } from "../views/stageFrames";

export class ManualFrames implements FrameSource {
  now = 0;
  private waiting = new Map<number, (now: number) => void>();
  private next = 1;

  request(callback: (now: number) => void): number {
    const handle = this.next++;
    this.waiting.set(handle, callback);
    return handle;
  }

  cancel(handle: number): void {
    this.waiting.delete(handle);
  }

  /** Whether any loop waits for a frame. */
  get pending(): boolean {
    return this.waiting.size > 0;
  }

  /** One display frame, `ms` after the last one (60 Hz by default); `times` of them. */
  tick(ms = 1000 / 60, times = 1): void {
    for (let i = 0; i < times; i++) {
      this.now += ms;
      const due = [...this.waiting.values()];
      this.waiting.clear();
      for (const callback of due) callback(this.now);
    }
  }
}
