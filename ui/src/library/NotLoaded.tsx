// What a view draws while its data is not there: nothing while it loads, or why the load failed
// with a way to try again.
import { FailureNotice } from "../shell/ErrorBoundary";
import type { ViewData } from "./data";

export function NotLoaded({ failure, reload }: Pick<ViewData<unknown>, "failure" | "reload">) {
  if (failure === null) return null;
  return <FailureNotice message="This page couldn't be loaded." detail={failure} onRetry={reload} className="py-16" />;
}
