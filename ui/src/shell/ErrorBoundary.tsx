// A part of the window that keeps a fault in its own drawing to itself: when something inside
// throws while rendering, the part shows a short notice with "Try Again" in its place, the
// fault goes to the program's log, and the rest of the window (and the music, which plays
// outside the page's components) carries on.
import { Component, Fragment, type ErrorInfo, type ReactNode } from "react";
import { Button } from "../ui/Button";
import { joinClasses } from "../ui/format";

export interface ErrorBoundaryProps {
  /** The part's name in the log, e.g. "sidebar". */
  part: string;
  /** A new value draws the part afresh after a fault: the view area's route. */
  resetKey?: unknown;
  /** The notice's words; by default "Something went wrong here." */
  message?: string;
  /** Classes of the notice's box, so it takes the part's place in the layout. */
  className?: string;
  /** Puts the notice in a frame of the part's own (a dialog's box); without one it stands alone. */
  frame?: (notice: ReactNode) => ReactNode;
  children?: ReactNode;
}

interface State {
  failed: boolean;
  /** Counts the tries: the children are keyed by it, so a try draws them from scratch. */
  attempt: number;
}

/** The line written to the log for a fault: the part, the error's stack and the components'. */
export function faultReport(part: string, error: unknown, componentStack: string | null | undefined): string {
  const stack = error instanceof Error ? error.stack || `${error.name}: ${error.message}` : String(error);
  return `The ${part} failed to draw: ${stack}${componentStack ? `\nIn components:${componentStack}` : ""}`;
}

export interface FailureNoticeProps {
  message: string;
  /** A second, smaller line: what the failure said, when it says something the user can act on. */
  detail?: string;
  onRetry: () => void;
  className?: string;
}

/** What a part shows in its place when it could not be drawn or its data not loaded: a word and "Try Again". */
export function FailureNotice({ message, detail, onRetry, className }: FailureNoticeProps) {
  return (
    <div role="alert" className={joinClasses("flex flex-wrap items-center justify-center gap-3 p-4 text-center", className)}>
      <p className="text-sm text-muted">
        {message}
        {detail && <span className="block text-xs text-dim">{detail}</span>}
      </p>
      <Button variant="outline" onClick={onRetry}>
        Try Again
      </Button>
    </div>
  );
}

export class ErrorBoundary extends Component<ErrorBoundaryProps, State> {
  state: State = { failed: false, attempt: 0 };

  static getDerivedStateFromError(): Partial<State> {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    // The web view writes the page's console errors to the program's log.
    console.error(faultReport(this.props.part, error, info.componentStack));
  }

  componentDidUpdate(previous: ErrorBoundaryProps): void {
    if (this.state.failed && !Object.is(previous.resetKey, this.props.resetKey)) this.retry();
  }

  retry = (): void => this.setState((s) => ({ failed: false, attempt: s.attempt + 1 }));

  render(): ReactNode {
    if (!this.state.failed) return <Fragment key={this.state.attempt}>{this.props.children}</Fragment>;
    const notice = (
      <FailureNotice message={this.props.message ?? "Something went wrong here."} onRetry={this.retry} className={this.props.className} />
    );
    return this.props.frame ? this.props.frame(notice) : notice;
  }
}
