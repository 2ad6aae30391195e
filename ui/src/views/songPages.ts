// Paging of the whole-library song list: which 200-row pages a rendered range touches.
export const PAGE_SIZE = 200;

/** The page numbers the half-open row range [start, end) touches. */
export function pagesForRange(start: number, end: number): number[] {
  const first = Math.floor(start / PAGE_SIZE);
  const last = Math.floor(Math.max(start, end - 1) / PAGE_SIZE);
  const pages: number[] = [];
  for (let p = first; p <= last; p++) pages.push(p);
  return pages;
}

export const SONG_SORTS = [
  { value: "title", label: "Title" },
  { value: "artist", label: "Artist" },
  { value: "album", label: "Album" },
  { value: "year", label: "Year" },
  { value: "duration", label: "Length" },
  { value: "date_added", label: "Recently added" },
  { value: "play_count", label: "Most played" },
];

export const descendingSort = (sort: string) => sort === "date_added" || sort === "play_count";
