// Pure helpers of the receiver card: how sound modes are grouped, which modes pass the page's
// 5.1 through unchanged, and how a receiver's address is shown.
import type { SoundFields } from "../types";

/** The receiver's own Dolby and DTS upmixers. */
export const dolbySurround = "dolbySurround";
export const neuralX = "neuralX";

/** Modes in which the receiver plays the page's six channels as they are, in order of choice. */
export const passThroughModes = ["afd", "direct", "multiChStereo"] as const;

export const soundModeGroups = ["Dolby & DTS", "Direct & Stereo", "Other modes"] as const;
export type SoundModeGroup = (typeof soundModeGroups)[number];

export function soundModeGroup(value: string): SoundModeGroup {
  const v = value.toLowerCase();
  if (["dolby", "neural", "dts", "plii", "pl2"].some((w) => v.includes(w))) return "Dolby & DTS";
  if (["direct", "stereo", "afd"].some((w) => v.includes(w))) return "Direct & Stereo";
  return "Other modes";
}

/** "192.168.1.20" for http://192.168.1.20:10000/sony; another port or path stays. */
export function shortAddress(baseUrl: string): string {
  return baseUrl.replace(/^http:\/\//, "").replace(/:\d+\/sony$/, "");
}

/** The title the receiver gives a mode, else the mode itself, else a dash. */
export function modeTitle(fields: SoundFields | null, value: string | null): string {
  if (value === null) return "—";
  return fields?.options.find((o) => o.value === value)?.title ?? value;
}

/** The pass-through mode to choose for the page's own upmix: the first one offered and available. */
export function passThroughChoice(fields: SoundFields): string | null {
  return passThroughModes.find((m) => fields.options.some((o) => o.value === m && o.available)) ?? null;
}

/** The options in each group that has any, groups in their fixed order, options in the receiver's. */
export function groupedModes(fields: SoundFields): { group: SoundModeGroup; options: SoundFields["options"] }[] {
  return soundModeGroups
    .map((group) => ({ group, options: fields.options.filter((o) => soundModeGroup(o.value) === group) }))
    .filter((g) => g.options.length > 0);
}
