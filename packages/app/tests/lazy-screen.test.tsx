// @vitest-environment happy-dom
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { Component, type ReactNode } from "react";
import { lazyScreen } from "../src/shell/lazy-screen";

afterEach(cleanup);

class Catch extends Component<{ children: ReactNode }, { error: string | null }> {
  override state = { error: null as string | null };
  static getDerivedStateFromError(error: Error) {
    return { error: error.message };
  }
  override render() {
    return this.state.error ? <p>failed: {this.state.error}</p> : this.props.children;
  }
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

describe("a screen in a chunk of its own", () => {
  it("is fetched once, shown as soon as it arrives, and at once on the next visit", async () => {
    let loads = 0;
    const chunk = deferred<(props: { who: string }) => ReactNode>();
    const Screen = lazyScreen(() => (loads++, chunk.promise));
    const first = render(<Screen who="first" />);
    render(<Screen who="second" />);
    expect(first.container.textContent).toBe("");
    await act(async () => chunk.resolve(({ who }) => <p>hello {who}</p>));
    expect(screen.getByText("hello first")).toBeTruthy();
    expect(screen.getByText("hello second")).toBeTruthy();
    cleanup();
    // Already here: shown in the same pass, nothing fetched again.
    render(<Screen who="again" />);
    expect(screen.getByText("hello again")).toBeTruthy();
    expect(loads).toBe(1);
  });

  it("hands a chunk that can't be fetched to the boundary around it, and fetches again on the next visit", async () => {
    const attempts = [deferred<() => ReactNode>(), deferred<() => ReactNode>()];
    let loads = 0;
    const Screen = lazyScreen(() => attempts[loads++]!.promise);
    render(
      <Catch>
        <Screen />
      </Catch>,
    );
    await act(async () => attempts[0]!.reject(new Error("chunk gone")));
    expect(screen.getByText("failed: chunk gone")).toBeTruthy();
    cleanup();
    render(<Screen />);
    await act(async () => attempts[1]!.resolve(() => <p>back</p>));
    expect(screen.getByText("back")).toBeTruthy();
    expect(loads).toBe(2);
  });
});
