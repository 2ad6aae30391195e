// Cover images for the Media Session. The web view's media session takes only http(s), data:
// and blob: images (a cover under the program's own asset scheme is refused with a console
// warning, and desktop media widgets get no cover), so the cover's bytes are read and handed
// over as a blob: URL. One URL is held at a time and revoked when it is no longer shown.

export interface CoverImageDeps {
  /** The bytes behind a URL of the program's asset scheme. */
  readBlob(url: string): Promise<Blob>;
  createUrl(blob: Blob): string;
  revokeUrl(url: string): void;
}

export interface CoverImages {
  /**
   * A blob: URL of the cover at `url`; the URL held before is revoked. Resolves null when the
   * cover cannot be read or a later call (or `release`) has replaced this one.
   */
  image(url: string): Promise<string | null>;
  /** Revokes the URL held and drops any read under way (a song without a cover, radio). */
  release(): void;
}

/** Reads a URL's bytes with XMLHttpRequest: fetch() cannot read custom schemes in the web view. */
export function readBlob(url: string): Promise<Blob> {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open("GET", url);
    request.responseType = "blob";
    request.onload = () =>
      request.status >= 200 && request.status < 300
        ? resolve(request.response as Blob)
        : reject(new Error(`${url}: status ${request.status}`));
    request.onerror = () => reject(new Error(`${url} could not be read`));
    request.send();
  });
}

export function createCoverImages(deps: CoverImageDeps): CoverImages {
  let held: { source: string; url: string } | null = null;
  let asked = 0;

  const drop = () => {
    if (held) deps.revokeUrl(held.url);
    held = null;
  };

  return {
    async image(source) {
      const mine = ++asked;
      // Songs of one album share their cover: the image already held serves them all.
      if (held?.source === source) return held.url;
      let blob: Blob;
      try {
        blob = await deps.readBlob(source);
      } catch {
        return null;
      }
      if (mine !== asked) return null;
      drop();
      held = { source, url: deps.createUrl(blob) };
      return held.url;
    },
    release() {
      asked++;
      drop();
    },
  };
}
