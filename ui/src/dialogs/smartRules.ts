// The vocabulary of smart playlist rules as the editor offers it, and the rule set it sends.
import type { SmartRule, SmartRules } from "../types";

export type SmartFieldType = "text" | "number" | "bool" | "date";

export interface SmartField {
  value: string;
  label: string;
  type: SmartFieldType;
}

export interface Choice {
  value: string;
  label: string;
}

export const smartFields: SmartField[] = [
  { value: "title", label: "Title", type: "text" },
  { value: "artist", label: "Artist", type: "text" },
  { value: "album", label: "Album", type: "text" },
  { value: "genre", label: "Genre", type: "text" },
  { value: "path", label: "File path", type: "text" },
  { value: "composer", label: "Music director", type: "text" },
  { value: "rating", label: "Rating (stars)", type: "number" },
  { value: "year", label: "Year", type: "number" },
  { value: "duration", label: "Length (seconds)", type: "number" },
  { value: "play_count", label: "Play count", type: "number" },
  { value: "favorite", label: "Favourite", type: "bool" },
  { value: "date_added", label: "Date added", type: "date" },
  { value: "last_played", label: "Last played", type: "date" },
];

export const smartOperators: Record<SmartFieldType, Choice[]> = {
  text: [
    { value: "is", label: "is" },
    { value: "is_not", label: "is not" },
    { value: "contains", label: "contains" },
    { value: "not_contains", label: "does not contain" },
    { value: "starts_with", label: "starts with" },
  ],
  number: [
    { value: "eq", label: "=" },
    { value: "neq", label: "≠" },
    { value: "gte", label: "≥" },
    { value: "lte", label: "≤" },
    { value: "gt", label: ">" },
    { value: "lt", label: "<" },
  ],
  bool: [{ value: "is", label: "is" }],
  date: [
    { value: "within_days", label: "in the last (days)" },
    { value: "not_within_days", label: "not in the last (days)" },
  ],
};

export const smartSorts: Choice[] = [
  { value: "album", label: "Album order" },
  { value: "title", label: "Title" },
  { value: "artist", label: "Artist" },
  { value: "year", label: "Year (newest first)" },
  { value: "date_added", label: "Recently added" },
  { value: "play_count", label: "Most played" },
  { value: "last_played", label: "Recently played" },
  { value: "rating", label: "Highest rated" },
  { value: "random", label: "Random" },
];

/** The type of a rule's field; a field the editor does not know counts as text. */
export function fieldType(field: string): SmartFieldType {
  return smartFields.find((f) => f.value === field)?.type ?? "text";
}

/** The operators offered for a field: its type's, except that "Date added" only looks back. */
export function operatorsFor(field: string): Choice[] {
  const ops = smartOperators[fieldType(field)];
  return field === "date_added" ? ops.slice(0, 1) : ops;
}

const startValues: Record<SmartFieldType, unknown> = { text: "", number: 1990, bool: true, date: 30 };

/** A fresh rule for `field`: its first operator and the start value of its type. */
export function newSmartRule(field = "year"): SmartRule {
  return { field, op: operatorsFor(field)[0].value, value: startValues[fieldType(field)] };
}

/** The rules a new smart playlist starts with: the songs of the 1990s in album order. */
export function startRules(): SmartRules {
  return {
    match: "all",
    rules: [
      { field: "year", op: "gte", value: 1990 },
      { field: "year", op: "lte", value: 1999 },
    ],
    sort: "album",
    limit: null,
  };
}

/**
 * Reads a playlist's stored rules text for editing. Missing keys take the core's defaults; text
 * that does not read as a rule set gives the start rules, so the dialog always opens.
 */
export function rulesFromText(text: string | null | undefined): SmartRules {
  if (text == null) return startRules();
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return startRules();
  }
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return startRules();
  const o = parsed as Record<string, unknown>;
  const rules = Array.isArray(o.rules)
    ? o.rules
        .filter((r): r is Record<string, unknown> => r !== null && typeof r === "object")
        .map((r) => ({ field: String(r.field ?? ""), op: String(r.op ?? ""), value: r.value }))
    : [];
  const out: SmartRules = {
    match: typeof o.match === "string" ? o.match : "all",
    rules,
    sort: typeof o.sort === "string" ? o.sort : null,
    limit: typeof o.limit === "number" ? o.limit : null,
  };
  // An absent sort stays absent, as the core stored it.
  if (!("sort" in o)) delete (out as Partial<SmartRules>).sort;
  return out;
}

/**
 * The rule set to send: text rules whose value is blank are dropped (kept values go as typed),
 * a limit counts only above 0.
 */
export function rulesToSave(rules: SmartRules): SmartRules {
  const kept = rules.rules.filter((r) => fieldType(r.field) !== "text" || String(r.value ?? "").trim() !== "");
  const limit = typeof rules.limit === "number" && rules.limit > 0 ? rules.limit : null;
  return { ...rules, rules: kept, limit };
}

/** A rule after its value box was typed into: text as typed for text fields, else a number (empty is 0). */
export function withTypedValue(rule: SmartRule, typed: string): SmartRule {
  if (fieldType(rule.field) === "text") return { ...rule, value: typed };
  const n = typed.trim() === "" ? 0 : Number(typed);
  return { ...rule, value: Number.isFinite(n) ? n : 0 };
}
