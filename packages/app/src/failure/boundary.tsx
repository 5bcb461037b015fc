import { Component, type ErrorInfo, type ReactNode } from "react";
import { useOptionalPlatform, type PlatformAdapter } from "../platform";
import { reportCaught } from "./report";
import { FailureView, type FailureKind } from "./views";

export type Fallback = FailureKind | "quiet" | ((props: { error: unknown; retry: () => void }) => ReactNode);

export interface ErrorBoundaryProps {
  name: string;
  fallback?: Fallback;
  className?: string;
  resetKey?: unknown;
  onCatch?: (error: unknown) => void;
  /** The frame fallback's window controls. */
  windowBar?: ReactNode;
  children?: ReactNode;
}

interface InnerProps extends ErrorBoundaryProps {
  platform: PlatformAdapter | null;
}
interface State {
  failed: boolean;
  error: unknown;
  resetKey: unknown;
}

class Boundary extends Component<InnerProps, State> {
  override state: State = { failed: false, error: undefined, resetKey: this.props.resetKey };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { failed: true, error };
  }

  static getDerivedStateFromProps(props: InnerProps, state: State): Partial<State> | null {
    if (props.resetKey !== state.resetKey) return { resetKey: props.resetKey, failed: false, error: undefined };
    return null;
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    const { platform, name, onCatch } = this.props;
    reportCaught(platform, error, name, { componentStack: info.componentStack ?? undefined });
    onCatch?.(error);
  }

  retry = () => this.setState({ failed: false, error: undefined });

  override render(): ReactNode {
    const { failed, error } = this.state;
    if (!failed) return this.props.children;
    // A host that claims the error lets it propagate past this boundary.
    if (this.props.platform?.rethrow?.(error)) throw error;
    const fallback = this.props.fallback ?? "section";
    let view: ReactNode;
    if (fallback === "quiet") view = null;
    else if (typeof fallback === "function") view = fallback({ error, retry: this.retry });
    else view = <FailureView kind={fallback} error={error} retry={this.retry} windowBar={this.props.windowBar} />;
    return this.props.className ? <div className={this.props.className}>{view}</div> : view;
  }
}

/** A named part of the window: a failure inside it replaces only this part and is reported once. */
export function ErrorBoundary(props: ErrorBoundaryProps) {
  const platform = useOptionalPlatform();
  return <Boundary {...props} platform={platform} />;
}
