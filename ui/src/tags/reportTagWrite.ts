import { useUiStore } from "../stores/uiStore";
import type { WriteReport } from "../types";
import { writeReportToasts } from "./tagEdit";

/** Shows a tag write's report as toasts ("Saved", "Cleaned up"). */
export function reportTagWrite(report: WriteReport, verb: string): void {
  for (const t of writeReportToasts(report, verb)) useUiStore.getState().toast(t.text, t.kind);
}
