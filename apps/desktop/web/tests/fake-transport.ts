import type { BridgeEvent, InvokeArgs, InvokeOptions, Transport } from "../src/bridge/transport";

export interface Call {
  command: string;
  args: InvokeArgs | undefined;
  options: InvokeOptions | undefined;
}

// A transport that records calls and subscriptions; answers come from `answers` (a value, or a
// function of the call) and `failures` (rejection values), by command name.
export class FakeTransport implements Transport {
  calls: Call[] = [];
  answers = new Map<string, unknown>();
  failures = new Map<string, unknown>();
  listeners = new Map<string, Set<(event: BridgeEvent) => void>>();
  listenFailures = new Map<string, unknown>();
  unlistened: string[] = [];
  private nextId = 1;

  invoke(command: string, args?: InvokeArgs, options?: InvokeOptions): Promise<unknown> {
    const call = { command, args, options };
    this.calls.push(call);
    if (this.failures.has(command)) return Promise.reject(this.failures.get(command));
    const answer = this.answers.get(command);
    return Promise.resolve(typeof answer === "function" ? answer(call) : (answer ?? null));
  }

  async listen(event: string, handler: (event: BridgeEvent) => void) {
    if (this.listenFailures.has(event)) throw this.listenFailures.get(event);
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => {
      set.delete(handler);
      this.unlistened.push(event);
    };
  }

  emit(event: string, payload: unknown = null): void {
    for (const handler of this.listeners.get(event) ?? []) handler({ event, id: this.nextId++, payload });
  }

  listening(): string[] {
    return [...this.listeners].filter(([, set]) => set.size > 0).map(([event]) => event);
  }
}
