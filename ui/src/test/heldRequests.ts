// A stand-in for XMLHttpRequest whose reads of data: URLs wait until the test lets each one
// finish, in whatever order it chooses. Install with vi.stubGlobal("XMLHttpRequest", HeldRequest).

export class HeldRequest {
  /** Requests sent and not yet finished, in the order they were sent. */
  static held: HeldRequest[] = [];
  url = "";
  status = 0;
  responseText = "";
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;

  open(_method: string, url: string): void {
    this.url = url;
  }

  send(): void {
    HeldRequest.held.push(this);
  }

  /** Ends the read with the text of its data: URL. */
  finish(): void {
    this.leave();
    this.status = 200;
    this.responseText = decodeURIComponent(this.url.slice(this.url.indexOf(",") + 1));
    this.onload?.();
  }

  /** Ends the read as a failed one. */
  fail(): void {
    this.leave();
    this.onerror?.();
  }

  private leave(): void {
    HeldRequest.held = HeldRequest.held.filter((r) => r !== this);
  }
}
