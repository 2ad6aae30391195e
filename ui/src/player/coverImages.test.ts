import { describe, expect, it } from "vitest";
import { createCoverImages } from "./coverImages";

/** Reads that the test answers one by one, and the URLs made and revoked. */
function rig() {
  const reads: { source: string; answer: (ok: boolean) => void }[] = [];
  const live = new Set<string>();
  let made = 0;
  const covers = createCoverImages({
    readBlob: (source) =>
      new Promise((resolve, reject) =>
        reads.push({ source, answer: (ok) => (ok ? resolve(new Blob([source])) : reject(new Error("404"))) }),
      ),
    createUrl: () => {
      const url = `blob:cover-${++made}`;
      live.add(url);
      return url;
    },
    revokeUrl: (url) => {
      expect(live.delete(url)).toBe(true);
    },
  });
  return { covers, reads, live };
}

describe("cover images for the media session", () => {
  it("holds one blob URL: the next cover revokes the last, the same cover is not read again", async () => {
    const { covers, reads, live } = rig();
    const first = covers.image("zasset://localhost/art/a.jpg");
    reads[0].answer(true);
    expect(await first).toBe("blob:cover-1");
    expect(await covers.image("zasset://localhost/art/a.jpg")).toBe("blob:cover-1");
    expect(reads).toHaveLength(1);
    const second = covers.image("zasset://localhost/art/b.jpg");
    reads[1].answer(true);
    expect(await second).toBe("blob:cover-2");
    expect([...live]).toEqual(["blob:cover-2"]);
  });

  it("drops a read that a later cover overtook, and a read that fails", async () => {
    const { covers, reads, live } = rig();
    const slow = covers.image("zasset://localhost/art/a.jpg");
    const fast = covers.image("zasset://localhost/art/b.jpg");
    reads[1].answer(true);
    reads[0].answer(true);
    expect([await slow, await fast]).toEqual([null, "blob:cover-1"]);
    const failed = covers.image("zasset://localhost/art/c.jpg");
    reads[2].answer(false);
    expect(await failed).toBeNull();
    expect([...live]).toEqual(["blob:cover-1"]);
  });

  it("release revokes the held URL and drops a read under way", async () => {
    const { covers, reads, live } = rig();
    const first = covers.image("zasset://localhost/art/a.jpg");
    reads[0].answer(true);
    await first;
    const pending = covers.image("zasset://localhost/art/b.jpg");
    covers.release();
    reads[1].answer(true);
    expect(await pending).toBeNull();
    expect(live.size).toBe(0);
  });
});
