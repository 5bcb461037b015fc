// @vitest-environment happy-dom
// The live recording page, the start dialog and the recording limits, over a test live adapter
// and the fake service on loopback.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { ServiceProvider, createAssistantStream, type ServiceClient } from "@zuvo/api-client";
import type { FakeService } from "@zuvo/fake-service";
import { currentToasts, resetToasts } from "@zuvo/ui";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  AppFrame,
  AppPlatform,
  LIMIT_TOAST_ID,
  Link,
  RouterProvider,
  Shell,
  cutPicked,
  describeRefusal,
  quoteMessage,
  requestConfirmFinish,
  requestConfirmStart,
  unreachableText,
  useFrame,
  usePathname,
  useRouter,
  type AppRouter,
  type PickedLine,
  type PlatformAdapter,
} from "../src/index";
import { testLive, turn, type TestLive } from "./live-adapter";
import { loopbackService } from "./loopback";

const service = loopbackService({ settleMs: 300 });
let fake: FakeService;
let client: ServiceClient;

beforeEach(() => {
  ({ fake, client } = service);
  fake.state.workspaces = [{ organizationId: null, name: "Personal", role: null, seat: false, active: true }];
  resetToasts();
  localStorage.clear();
  setWidth(1400);
  vi.spyOn(console, "error").mockImplementation(() => {});
});

/** The window's width as the media queries see it. */
function setWidth(px: number) {
  (window as unknown as { happyDOM: { setViewport(v: { width: number; height: number }): void } }).happyDOM.setViewport({ width: px, height: 900 });
}
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const useTheme = () => ({ theme: "light" as const, resolvedTheme: "light" as const, setTheme: () => {} });
let router!: AppRouter;
function RouterProbe() {
  router = useRouter();
  return null;
}

function platform(live: TestLive): PlatformAdapter {
  return { Link, usePathname, useRouter, useTheme, client, live, reportError: vi.fn() };
}

function mount(live: TestLive, path = "/app", withAssistant = false) {
  const adapter = withAssistant ? { ...platform(live), assistant: createAssistantStream({ baseUrl: fake.url }) } : platform(live);
  render(
    // as the page runs: effects and state makers twice
    <StrictMode>
      <RouterProvider initial={path}>
        <RouterProbe />
        <AppPlatform value={adapter}>
          <ServiceProvider client={client} describeRefusal={describeRefusal} unreachableText={unreachableText}>
            <Shell chrome={{ drag: false, controls: null }} />
          </ServiceProvider>
        </AppPlatform>
      </RouterProvider>
    </StrictMode>,
  );
}

// The texts keep short words to the next with no-break spaces.
const named = (text: string) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&").replace(/ /g, "[ \u00a0]")}$`);
const plain = (s: string | null | undefined) => (s ?? "").replace(/\u00a0/g, " ");
const toasts = () => currentToasts().map((t) => ({ id: t.id, title: plain(t.title), body: plain(t.body) }));
const words = (n: number) => Array.from({ length: n }, (_, i) => `w${String(i).padStart(3, "0")}`).join(" ");

describe("picked words going with a question", () => {
  const line = (text: string, at = "01:05", who = "Ana"): PickedLine => ({ at, who, text });

  it.each([
    ["nothing to cut", [line("a b c")], ["a b c"], false],
    ["exactly the limit", [line("x".repeat(2000))], ["x".repeat(2000)], false],
    // 3,000 characters of words: cut at the last space, within the limit, with the ellipsis
    ["one long line", [line(words(600))], [words(399) + "…"], true],
    ["a word with no space to cut at", [line("y".repeat(3000))], ["y".repeat(1999) + "…"], true],
    ["a space too early keeps the room", [line("a " + "z".repeat(2500))], ["a " + "z".repeat(1997) + "…"], true],
    ["the line that overflows is cut, later ones dropped", [line("q".repeat(1500)), line(words(200)), line("never")], ["q".repeat(1500), words(99) + "…"], true],
  ])("%s", (_, lines, want, cut) => {
    const out = cutPicked(lines);
    expect(out.lines.map((l) => l.text)).toEqual(want);
    expect(out.cut).toBe(cut);
    expect(out.lines.reduce((n, l) => n + l.text.length, 0)).toBeLessThanOrEqual(2000);
  });

  it("quotes each line with its ASCII time and a cleaned speaker, then the question", () => {
    const message = quoteMessage(
      [line("first words", "۱:۰۵", "Ana: the host\nof it"), line("line\nbreak", "1:02:03", "  "), line("x", "0:07", "S".repeat(100))],
      "What did they decide?",
    );
    expect(message).toBe(
      [
        "> [1:05] Ana  the host of it: first words",
        "> [1:02:03] ?: line break",
        `> [0:07] ${"S".repeat(80)}: x`,
        "",
        "What did they decide?",
      ].join("\n"),
    );
  });

  it("keeps the question first within 8,000 characters and fills the rest with quote lines", () => {
    const question = "?".repeat(7_900);
    const lines = [line("a".repeat(60)), line("b".repeat(60))];
    const message = quoteMessage(lines, question);
    expect(message.length).toBe(8_000);
    expect(message.endsWith(`\n\n${question}`)).toBe(true);
    const [first, second] = message.slice(0, -question.length - 2).split("\n");
    expect(first).toBe(`> [01:05] Ana: ${"a".repeat(60)}`);
    expect(second!.endsWith("…")).toBe(true);
    expect(quoteMessage(lines, "!".repeat(9_000))).toBe("!".repeat(8_000));
    expect(quoteMessage(lines, "")).toBe(`> [01:05] Ana: ${"a".repeat(60)}\n> [01:05] Ana: ${"b".repeat(60)}`);
  });
});

describe("start dialog", () => {
  const startFromSidebar = async () => {
    fireEvent.click(await screen.findByRole("button", { name: named("New recording") }));
    return screen.findByRole("alertdialog");
  };

  it.each([
    ["0", false, "Microphone", "For a meeting in the room."],
    [null, true, "Microphone + computer sound", "For an online meeting in any app, or anything the computer plays: it's recorded with your voice, headphones or not."],
    ["1", true, "Microphone + computer sound", "For an online meeting in any app, or anything the computer plays: it's recorded with your voice, headphones or not."],
  ])("stored %s starts with meeting %s", async (stored, meeting, checked, hint) => {
    if (stored !== null) localStorage.setItem("zuvo:record-meeting", stored);
    const live = testLive({ active: false });
    mount(live);
    const dialog = await startFromSidebar();
    expect(plain(within(dialog).getByRole("heading").textContent)).toBe("Start recording?");
    expect(plain(within(dialog).getByRole("radio", { checked: true }).getAttribute("aria-label"))).toBe(checked);
    expect(plain(dialog.querySelector("[data-source-hint]")!.textContent)).toBe(hint);
    fireEvent.click(within(dialog).getByRole("button", { name: named("Start recording") }));
    await waitFor(() => expect(router.pathname).toBe("/app/record"));
    expect(live.started).toEqual([{ organizationId: null, meeting }]);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("stores the switch at once and shows the workspace and place", async () => {
    fake.state.workspaces = [
      { organizationId: null, name: "Personal", role: null, seat: false, active: false },
      { organizationId: "0190a3b4-0000-7000-8000-00000000000a", name: "Acme", role: "member", seat: true, active: true },
    ];
    const live = testLive({ active: false });
    mount(live);
    await screen.findByText("Acme");
    const dialog = await startFromSidebar();
    expect(plain(dialog.querySelector("[data-start-facts]")!.textContent)).toBe("WorkspaceAcmePlaceNot set");
    fireEvent.click(within(dialog).getByRole("radio", { name: named("Microphone") }));
    expect(localStorage.getItem("zuvo:record-meeting")).toBe("0");
    fireEvent.click(within(dialog).getByRole("radio", { name: named("Microphone + computer sound") }));
    expect(localStorage.getItem("zuvo:record-meeting")).toBe("1");
    fireEvent.click(within(dialog).getByRole("radio", { name: named("Microphone") }));
    fireEvent.click(within(dialog).getByRole("button", { name: named("Start recording") }));
    await waitFor(() => expect(live.started).toEqual([{ organizationId: "0190a3b4-0000-7000-8000-00000000000a", meeting: false }]));
  });

  it.each([
    [new Error("Already recording."), "Already recording."],
    [new Error(""), "Try again in a moment."],
    ["mic gone", "mic gone"],
  ])("shows a failed start (%s) and stays open", async (failure, body) => {
    const live = testLive({ active: false });
    live.startResult = () => Promise.reject(failure);
    mount(live);
    const dialog = await startFromSidebar();
    fireEvent.click(within(dialog).getByRole("button", { name: named("Start recording") }));
    await waitFor(() => expect(toasts()).toEqual([{ id: expect.any(String), title: "Couldn't start recording", body }]));
    expect(router.pathname).toBe("/app");
    expect(screen.getByRole("alertdialog")).toBeTruthy();
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: named("Cancel") }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("runs `then` instead of opening the live page, and opens on the host's ask", async () => {
    const live = testLive({ active: false });
    const then = vi.fn();
    function Asker() {
      const frame = useFrame();
      return (
        <button type="button" onClick={() => frame?.confirmStart(then)}>
          ask
        </button>
      );
    }
    render(
      <RouterProvider initial="/app">
        <RouterProbe />
        <AppPlatform value={platform(live)}>
          <ServiceProvider client={client} describeRefusal={describeRefusal} unreachableText={unreachableText}>
            <AppFrame chrome={{ drag: false, controls: null }}>
              <Asker />
            </AppFrame>
          </ServiceProvider>
        </AppPlatform>
      </RouterProvider>,
    );
    fireEvent.click(screen.getByRole("button", { name: "ask" }));
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: named("Start recording") }));
    await waitFor(() => expect(then).toHaveBeenCalledTimes(1));
    expect(router.pathname).toBe("/app");
    act(() => requestConfirmStart());
    expect(await screen.findByRole("alertdialog")).toBeTruthy();
  });
});

describe("recording limits", () => {
  const at = (live: TestLive, seconds: number) => act(() => live.set({ seconds }));

  it("warns once at 4:55:00, finishes once at 5:00:00 and opens the recording's page", async () => {
    const live = testLive({ seconds: 17_000 });
    mount(live, "/app");
    at(live, 17_699);
    expect(toasts()).toEqual([]);
    at(live, 17_700);
    at(live, 17_701);
    expect(toasts()).toEqual([
      {
        id: LIMIT_TOAST_ID,
        title: "This recording finishes by itself at 5 hours",
        body: "Its notes are written then, as when you finish it. To go on after that, start a new recording.",
      },
    ]);
    at(live, 18_000);
    await waitFor(() => expect(router.pathname).toBe(`/app/recordings/${live.state.recordingId}`));
    at(live, 18_001);
    expect(live.finishes).toBe(1);
    expect(toasts()).toEqual([
      { id: LIMIT_TOAST_ID, title: "Finished at 5 hours", body: "That's the longest one recording can be. Its notes are being written." },
    ]);
    act(() => live.set({ active: false }));
    expect(toasts()).toHaveLength(1);
  });

  it("tries a failed finish again at the next second", async () => {
    const live = testLive({ seconds: 18_000 });
    live.finishResult = () => Promise.reject(new Error("bridge gone"));
    mount(live, "/app");
    await waitFor(() => expect(live.finishes).toBe(1));
    await act(async () => {});
    live.finishResult = async () => "/app";
    at(live, 18_001);
    await waitFor(() => expect(live.finishes).toBe(2));
    at(live, 18_002);
    expect(live.finishes).toBe(2);
  });

  it("takes the warning away when the recording ends before the limit, and warns a new one again", () => {
    const live = testLive({ seconds: 17_800 });
    mount(live, "/app");
    expect(toasts().map((t) => t.id)).toEqual([LIMIT_TOAST_ID]);
    act(() => live.set({ active: false, seconds: 0 }));
    expect(toasts()).toEqual([]);
    act(() => live.set({ active: true, recordingId: "0190a3b4-c5d6-7e8f-9a0b-000000000002", seconds: 17_700 }));
    expect(toasts().map((t) => t.id)).toEqual([LIMIT_TOAST_ID]);
  });
});

describe("live page", () => {
  const TURNS = [turn("00:05", "Speaker 1", "Hello there, shall we begin?"), turn("00:12", "Ana", "Yes, the budget first.", "live-101")];

  it("shows the empty text alone, then the turns with the open turn's tail muted", () => {
    const live = testLive();
    mount(live, "/app/record");
    const heading = () => plain(document.querySelector("[data-transcript-heading]")!.textContent);
    expect(heading()).toBe("Live transcript");
    expect(plain(document.querySelector("[data-empty-transcript]")!.textContent)).toBe("Listening. The words appear here as they're said.");
    act(() =>
      live.set({
        turns: TURNS,
        // as the store gives it: the last turn's words, then those still being heard
        turn: { text: "Yes, the budget first. and then the plan", mutedFrom: "Yes, the budget first. and then ".length },
        info: { ...live.state.info, speakerCount: 2, language: "English", transcriptNote: "Offline" },
      }),
    );
    expect(heading()).toBe("Live transcript · 2 speakers · English · Offline");
    expect(document.querySelector("[data-empty-transcript]")).toBeNull();
    const turns = Array.from(document.querySelectorAll("[data-pick-at]"));
    expect(turns.map((t) => [t.getAttribute("data-pick-at"), t.getAttribute("data-pick-who")])).toEqual([
      ["00:05", "Speaker 1"],
      ["00:12", "Ana"],
    ]);
    const open = turns[1]!.querySelector("[data-open-turn]")!;
    expect(open.textContent).toBe("Yes, the budget first. and then the plan");
    // (each word is an element of its own, so that new words can fade in)
    expect(Array.from(open.querySelectorAll(".text-muted"), (w) => w.textContent).join(" ")).toBe("the plan");
    // the last turn's settled words show once
    expect(turns[1]!.querySelector("[data-pick-text]")!.textContent).toBe("Yes, the budget first. and then the plan");
  });

  it("names a speaker from the turn, and says so when it fails", async () => {
    const live = testLive({ turns: TURNS });
    mount(live, "/app/record");
    fireEvent.click(screen.getByRole("button", { name: named("Name Speaker 1") }));
    const field = screen.getByRole("textbox", { name: named("Name Speaker 1") });
    fireEvent.change(field, { target: { value: "  Sam " } });
    fireEvent.submit(field.closest("form")!);
    await waitFor(() => expect(live.named).toEqual([["live-100", "Sam"]]));
    await waitFor(() => expect(screen.queryByRole("textbox", { name: named("Name Speaker 1") })).toBeNull());
    expect(toasts()).toEqual([]);

    live.nameResult = async () => false;
    fireEvent.click(screen.getByRole("button", { name: named("Name Ana") }));
    const again = screen.getByRole("textbox", { name: named("Name Ana") });
    fireEvent.change(again, { target: { value: "Anna" } });
    fireEvent.submit(again.closest("form")!);
    await waitFor(() => expect(toasts()).toEqual([{ id: expect.any(String), title: "Couldn't name them", body: "Check the connection and try again." }]));
    expect(screen.getByRole("textbox", { name: named("Name Ana") })).toBeTruthy();
  });

  it("saves a note stamped with the recording's time, and marks a moment", () => {
    const live = testLive({ seconds: 3_725 });
    mount(live, "/app/record");
    const field = screen.getByRole("textbox", { name: named("Write a note or ask about what was said") });
    expect(plain(field.getAttribute("placeholder"))).toBe("Write a note, stamped at 1:02:05");
    fireEvent.change(field, { target: { value: "  ship   it\n on Friday " } });
    fireEvent.click(screen.getByRole("button", { name: named("Save note") }));
    expect(live.state.notes).toEqual(["1:02:05 ship it on Friday"]);
    expect(plain(document.querySelector("[data-composer-status]")!.textContent)).toBe("Note saved at 1:02:05");
    act(() => live.set({ seconds: 65 }));
    fireEvent.click(screen.getByRole("button", { name: named("Mark this moment") }));
    expect(live.state.notes[1]).toBe("1:05 Marked this moment");
    expect(plain(document.querySelector("[data-composer-status]")!.textContent)).toBe("Moment marked at 1:05");
    const notes = document.querySelector("[data-card=notes]")!;
    expect(plain(notes.textContent)).toBe("Your notes21:02:05ship it on Friday1:05Marked this moment");
  });

  it("shows the note's failure where notes can't be kept, and no moment button on narrower windows", () => {
    setWidth(1000);
    const live = testLive({ seconds: 10 });
    delete live.addNote;
    mount(live, "/app/record");
    expect(screen.queryByRole("button", { name: named("Mark this moment") })).toBeNull();
    const field = screen.getByRole("textbox", { name: named("Write a note or ask about what was said") });
    fireEvent.change(field, { target: { value: "kept?" } });
    fireEvent.click(screen.getByRole("button", { name: named("Save note") }));
    expect(toasts().map((t) => t.title)).toEqual(["Notes can't be kept here yet"]);
    expect((field as HTMLTextAreaElement).value).toBe("kept?");
    // the cards follow the transcript
    expect(screen.queryByRole("complementary", { name: named("While recording") })).toBeNull();
    expect(document.querySelector("[data-card=kept]")).toBeTruthy();
  });

  it("adds the key points not yet in the notes, then reads “In your notes”", () => {
    const live = testLive({
      notes: ["4:00 Budget is due Friday"],
      insights: {
        keyPoints: { updated: "4:00", items: ["Budget is due Friday", "Sam writes the plan", "Ana checks the numbers"] },
        talkShare: [
          { speaker: "live-100", name: "Speaker 1", share: 0.666 },
          { speaker: "live-101", name: "Ana", share: 0.334 },
        ],
      },
    });
    mount(live, "/app/record");
    const card = document.querySelector("[data-card=key-points]") as HTMLElement;
    fireEvent.click(within(card).getByRole("button", { name: named("Add to my notes") }));
    expect(live.state.notes).toEqual(["4:00 Budget is due Friday", "4:00 Sam writes the plan", "4:00 Ana checks the numbers"]);
    expect(toasts().map((t) => t.title)).toEqual(["2 points added to your notes"]);
    const done = within(card).getByRole("button", { name: named("In your notes") }) as HTMLButtonElement;
    expect(done.disabled).toBe(true);
    expect(plain(document.querySelector("[data-card=speakers]")!.textContent)).toBe("Who is speakingSpeaker 167%Ana33%");
    expect(plain(document.querySelector("[data-card=kept]")!.textContent)).toBe("Saved on this deviceEncryptedNot set");
  });

  it("finishes after the confirmation and opens the page it answers; a failed finish says the recording carries on", async () => {
    const live = testLive({ seconds: 125 });
    live.finishResult = () => Promise.reject(new Error("Not recording."));
    mount(live, "/app/record");
    expect(plain(document.querySelector("[data-live-time]")!.textContent)).toBe("2:05");
    fireEvent.click(screen.getByRole("button", { name: named("Finish recording") }));
    const dialog = screen.getByRole("alertdialog");
    expect(plain(within(dialog).getByRole("heading").textContent)).toBe("Finish recording?");
    expect(plain(dialog.textContent)).toContain("Your notes are written next.Length2:05");
    fireEvent.click(within(dialog).getByRole("button", { name: named("Finish") }));
    await waitFor(() => expect(toasts()).toEqual([{ id: "failure", title: "Something went wrong.", body: "Your recording carries on." }]));
    expect(router.pathname).toBe("/app/record");

    live.finishResult = async () => "/app/recordings/r-1";
    fireEvent.click(document.querySelector("[data-finish-area]")!);
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: named("Finish") }));
    await waitFor(() => expect(router.pathname).toBe("/app/recordings/r-1"));
    expect(live.finishes).toBe(2);
  });

  it("under reduced motion shows the level on the finish control as it comes, asking the page for no frames and writing no change too fine to see", async () => {
    document.documentElement.dataset.reducedMotion = "true";
    const frames = vi.spyOn(window, "requestAnimationFrame");
    try {
      const live = testLive();
      let level = 0.2;
      live.voiceLevel = () => level;
      mount(live, "/app/record");
      const ring = () => {
        const el = document.querySelector<HTMLElement>("[data-finish-area] span.rounded-full[aria-hidden]");
        return Number(/scale\((.*)\)/.exec(el?.style.transform ?? "")?.[1]);
      };
      await waitFor(() => expect(ring()).toBeCloseTo(1.07));
      level = 0.6;
      await waitFor(() => expect(ring()).toBeCloseTo(1.21));
      // A steady sound moves the level in its sixth decimal: nothing visible, so nothing is written
      // (each write would start the ring's transition).
      const el = document.querySelector<HTMLElement>("[data-finish-area] span.rounded-full[aria-hidden]")!;
      const writes: string[] = [];
      const observer = new MutationObserver(() => writes.push(el.style.transform));
      observer.observe(el, { attributes: true });
      let reads = 0;
      live.voiceLevel = () => {
        reads += 1;
        return reads % 2 ? 0.6000013 : 0.5999991;
      };
      await waitFor(() => expect(reads).toBeGreaterThanOrEqual(3));
      expect(writes).toEqual([]);
      live.voiceLevel = () => 0.65;
      await waitFor(() => expect(ring()).toBeCloseTo(1.2275));
      observer.disconnect();
      expect(frames).not.toHaveBeenCalled();
    } finally {
      frames.mockRestore();
      delete document.documentElement.dataset.reducedMotion;
    }
  });

  it("brings the page forward with the finish confirmation on the host's ask, and pauses", () => {
    const live = testLive();
    mount(live, "/app");
    act(() => requestConfirmFinish());
    expect(router.pathname).toBe("/app/record");
    const dialog = screen.getByRole("alertdialog");
    fireEvent.click(within(dialog).getByRole("button", { name: named("Keep recording") }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(live.finishes).toBe(0);
    fireEvent.click(screen.getByRole("button", { name: named("Pause") }));
    expect(plain(document.querySelector("[data-live-status]")!.textContent)).toBe("Paused0:00");
    fireEvent.click(screen.getByRole("button", { name: named("Resume") }));
    expect(live.state.paused).toBe(false);
  });

  it("asks nothing when the host's ask to finish comes with nothing recording", () => {
    const live = testLive({ active: false });
    mount(live, "/app");
    act(() => requestConfirmFinish());
    expect(router.pathname).toBe("/app/record");
    expect(document.querySelector("[data-live-empty]")).toBeTruthy();
    act(() => live.set({ active: true }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("shows the empty state with a start button when nothing records", async () => {
    const live = testLive({ active: false });
    mount(live, "/app/record");
    expect(plain(document.querySelector("[data-live-empty] h1")!.textContent)).toBe("Nothing is recording");
    fireEvent.click(screen.getByRole("button", { name: named("Start recording") }));
    expect(await screen.findByRole("alertdialog")).toBeTruthy();
  });

  it("picks words into the toolbar: adds them to the notes, cuts 3,000 characters to 2,000 with one toast", async () => {
    const long = words(600);
    const live = testLive({ turns: [turn("00:05", "Speaker 1", "Hello there, shall we begin?"), turn("00:12", "Ana", long, "live-101")] });
    mount(live, "/app/record");
    const texts = Array.from(document.querySelectorAll("[data-pick-text]"));
    const select = (from: Node, fromOffset: number, to: Node, toOffset: number) => {
      const range = document.createRange();
      range.setStart(from, fromOffset);
      range.setEnd(to, toOffset);
      const selection = window.getSelection()!;
      selection.removeAllRanges();
      selection.addRange(range);
    };
    select(texts[0]!.firstChild!, 6, texts[0]!.firstChild!, 11);
    fireEvent.mouseUp(texts[0]!);
    const bar = await screen.findByRole("toolbar", { name: named("The words you picked") });
    fireEvent.click(within(bar).getByRole("button", { name: named("Add to notes") }));
    expect(live.state.notes).toEqual(["00:05 “there”"]);
    expect(within(bar).getByRole("button", { name: named("In your notes") })).toBeTruthy();
    expect(localStorage.getItem("zuvo.pickTip")).toBe("1");
    // the toolbar closes by itself after a moment; the next pick comes after that
    await waitFor(() => expect(screen.queryByRole("toolbar")).toBeNull());

    select(texts[0]!.firstChild!, 0, texts[1]!, texts[1]!.childNodes.length);
    fireEvent.mouseUp(texts[1]!);
    fireEvent.keyUp(texts[1]!, { key: "ArrowRight", shiftKey: true });
    await waitFor(() => expect(toasts().map((t) => t.title)).toEqual(["That was a lot: only the first part goes with the question."]));
    const { currentPicked } = await import("../src/live/picked");
    const picked = currentPicked()!;
    expect(picked.lines.map((l) => l.at)).toEqual(["00:05", "00:12"]);
    const total = picked.lines.reduce((n, l) => n + l.text.length, 0);
    expect(total).toBeLessThanOrEqual(2_000);
    expect(total).toBeGreaterThan(1_990);
    // cut at a word: what is kept is followed by a space in the turn
    const kept = picked.lines[1]!.text.slice(0, -1);
    expect(picked.lines[1]!.text.endsWith("…")).toBe(true);
    expect(long.startsWith(kept) && long[kept.length]).toBe(" ");
    fireEvent.keyDown(document, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("toolbar")).toBeNull());
    expect(currentPicked()).toBeNull();
  });
});

describe("heard while recording", () => {
  const eid = (n: number) => `0190a3b4-0000-7000-8000-0000000001${String(n).padStart(2, "0")}`;
  const event = (n: number, over: Record<string, unknown> = {}) => ({
    id: eid(n),
    title: `Event ${n}`,
    day: "2026-03-10",
    start: "10:00",
    end: "11:00",
    category: "meeting" as const,
    notes: null,
    recurrence: null,
    alerts: [],
    travelMinutes: 0,
    organizationId: null,
    placeId: null,
    seriesId: null,
    source: "recording" as const,
    recordingId: null,
    saidAtMs: null,
    suggested: false,
    updatedAt: new Date("2026-03-01T00:00:00Z"),
    ...over,
  });
  const plan = (n: number, over: Partial<import("@zuvo/recorder").HeardPlan> = {}) => ({
    eventId: eid(n),
    title: `Plan ${n}`,
    day: "2026-03-10",
    time: "10:00",
    saidAtMs: n * 1000,
    added: false,
    calledOff: false,
    ...over,
  });
  const questions = () => Array.from(document.querySelectorAll("[data-heard]")).map((q) => [q.getAttribute("data-heard"), plain(q.querySelector("p")!.textContent)]);
  const posted = (path: string) => fake.log.filter((r) => r.method === "POST" && r.path === path);
  const list = () => posted("/rpc/calendar/list");
  const button = (row: number, name: string) =>
    within(document.querySelectorAll("[data-heard]")[row] as HTMLElement).getByRole("button", { name: named(name) });

  afterEach(() => {
    fake.state.calendar = [];
  });

  it("asks the last two open questions; “Not now” lets the next one in", async () => {
    fake.state.calendar = [
      event(2, { suggested: true, title: "Plan 2" }),
      event(9, { title: "Standup", start: "09:30", end: "10:30" }),
      event(3, { day: "2026-03-11", start: "15:00", end: "16:00" }),
      event(4),
      // no question: on the calendar as planned, and a called-off plan that is not on it
      event(5, { start: "12:00", end: "13:00" }),
    ];
    const live = testLive({
      heard: [
        plan(1, { title: "Kick-off" }),
        plan(2),
        plan(3, { title: "Review", time: "14:00" }),
        plan(4, { title: "Retro", calledOff: true }),
        plan(5, { time: "12:00" }),
        plan(6, { calledOff: true }),
        plan(7, { eventId: null }),
      ],
    });
    mount(live, "/app/record");
    await waitFor(() => expect(questions()).toHaveLength(2));
    // (a home screen of the test before may have asked for its own days)
    expect(list().map((r) => r.input)).toContainEqual({ from: "2026-02-24", to: "2026-03-24", organizationId: "all" });
    expect(questions()).toEqual([
      ["moved", "Review moved to Tue 10 Mar at 14:00?"],
      ["calledOff", "Called off: take Retro, Tue 10 Mar at 10:00 off your calendar?"],
    ]);
    fireEvent.click(button(0, "Not now"));
    expect(questions().map((q) => q[0])).toEqual(["add", "calledOff"]);
    fireEvent.click(button(1, "Keep it"));
    const left = [
      ["add", "Add Kick-off, Tue 10 Mar at 10:00 to your calendar?"],
      ["add", "Add Plan 2, Tue 10 Mar at 10:00 to your calendar?"],
    ];
    expect(questions()).toEqual(left);
    // Put off for the page's life: leaving the live page and coming back does not ask again.
    cleanup();
    mount(live, "/app/record");
    await waitFor(() => expect(questions()).toHaveLength(2));
    expect(questions()).toEqual(left);
    const clash = document.querySelectorAll("[data-heard]")[1]!;
    expect(plain(clash.textContent)).toContain("You already have Standup at 09:30");
    fireEvent.click(button(1, "Add anyway"));
    await waitFor(() => expect(fake.state.calendar.find((e) => e.id === eid(2))!.suggested).toBe(false));
  });

  it("moves an event keeping its length up to 23:59, and takes a series off with an undo", async () => {
    fake.state.calendar = [
      event(1, { start: "09:00", end: "11:30" }),
      event(2, { recurrence: { freq: "weekly", interval: 1, until: null } }),
    ];
    const live = testLive({ heard: [plan(1, { time: "22:30" }), plan(2, { calledOff: true })] });
    mount(live, "/app/record");
    await waitFor(() => expect(questions()).toHaveLength(2));
    fireEvent.click(button(0, "Move it"));
    await waitFor(() => expect(toasts().map((t) => t.title)).toEqual(["Event saved"]));
    expect(fake.state.calendar.find((e) => e.id === eid(1))).toMatchObject({ day: "2026-03-10", start: "22:30", end: "23:59" });
    await waitFor(() => expect(questions().map((q) => q[0])).toEqual(["calledOff"]));
    fireEvent.click(button(0, "Take it off"));
    await waitFor(() => expect(fake.state.calendar.map((e) => e.id)).toEqual([eid(1)]));
    expect(posted("/rpc/calendar/delete").map((r) => r.input)).toEqual([{ id: eid(2), scope: "series" }]);
    // The toast follows the delete's answer, which the fake has already stored by now.
    const taken = await waitFor(() => {
      const found = currentToasts().find((t) => plain(t.title) === "Taken off your calendar");
      expect(found).toBeDefined();
      return found!;
    });
    act(() => taken.action!.onClick());
    await waitFor(() => expect(fake.state.calendar.map((e) => e.id)).toEqual([eid(1), eid(2)]));
    expect(fake.state.calendar[1]).toMatchObject({ title: "Event 2", recurrence: { freq: "weekly", interval: 1, until: null } });
  });

  it("says when the calendar refuses", async () => {
    fake.state.calendar = [event(1, { suggested: true })];
    fake.script("calendar.decide", { answer: { error: "forbidden" } });
    const live = testLive({ heard: [plan(1)] });
    mount(live, "/app/record");
    await waitFor(() => expect(questions()).toHaveLength(1));
    fireEvent.click(button(0, "Add to calendar"));
    await waitFor(() => expect(toasts()).toEqual([{ id: expect.any(String), title: "Couldn't add it", body: "Only owners and admins can do that" }]));
  });
});

describe("asking from the live page", () => {
  // (a request is logged as it comes in, and its body once read)
  const asks = () => fake.log.filter((r) => r.path === "/assistant/chat" && r.input !== undefined).map((r) => r.input as Record<string, unknown>);
  const field = () => screen.getByRole<HTMLTextAreaElement>("textbox", { name: named("Write a note or ask about what was said") });
  const type = (text: string) => {
    fireEvent.change(field(), { target: { value: text } });
    fireEvent.submit(field().closest("form")!);
  };
  /** Picks the words of `node` (from `from` to `to` of a plain text) as a mouse would, and answers the toolbar. */
  const pick = async (node: Element, from?: number, to?: number) => {
    const range = document.createRange();
    if (from === undefined || to === undefined) range.selectNodeContents(node);
    else {
      range.setStart(node.firstChild!, from);
      range.setEnd(node.firstChild!, to);
    }
    window.getSelection()!.removeAllRanges();
    window.getSelection()!.addRange(range);
    fireEvent.mouseUp(node);
    return screen.findByRole("toolbar", { name: named("The words you picked") });
  };
  // an answer that takes a few seconds, so that a second question comes while it streams
  const slowAnswer = () => fake.scriptStream({ events: [{ type: "text", text: "Still thinking about it" }, { type: "done" }], chunks: [4], delayMs: 150 });
  /** The transcript's turns, once the page's chunk is in. */
  const shownTurns = async (n: number) => {
    await waitFor(() => expect(document.querySelectorAll("[data-pick-text]")).toHaveLength(n));
    return Array.from(document.querySelectorAll("[data-pick-text]"));
  };
  const twoTurns = () => testLive({ turns: [turn("00:05", "Speaker 1", "Hello there, shall we begin?"), turn("00:12", "Ana", "Launch in March", "live-101")] });

  it("asks about the held words and the recording so far, and keeps a question the store doesn't take", async () => {
    slowAnswer();
    const live = twoTurns();
    mount(live, "/app/record", true);
    const texts = await shownTurns(2);
    expect(document.querySelector("[data-pick-tip]")).not.toBeNull();
    // (the last turn is the open turn's streaming words: picked whole)
    const bar = await pick(texts[1]!);
    fireEvent.click(within(bar).getByRole("button", { name: named("Ask about it") }));

    // the words wait above the composer, now in Ask mode, instead of the tip
    await waitFor(() => expect(document.querySelector("[data-held-words]")).not.toBeNull());
    expect(plain(document.querySelector("[data-held-words]")!.textContent)).toBe("Asking about · Ana · 00:12Launch in March");
    expect(document.querySelector("[data-pick-tip]")).toBeNull();
    expect(screen.getByRole("radio", { name: named("Ask") }).getAttribute("aria-checked")).toBe("true");
    expect(plain(field().placeholder)).toBe("Ask about these words, or just send");

    type("When exactly?");
    await waitFor(() => expect(asks()).toHaveLength(1));
    expect(asks()[0]).toMatchObject({ message: "> [00:12] Ana: Launch in March\n\nWhen exactly?", recordingId: live.state.recordingId, citations: true });
    expect(field().value).toBe("");
    expect(document.querySelector("[data-held-words]")).toBeNull();
    expect(plain(field().placeholder)).toBe("Ask about this recording so far");
    // the assistant panel opened beside the page
    await screen.findByRole("button", { name: named("Close the assistant") });

    // while that answer comes, the next question of this recording's chat is not taken
    type("And the venue?");
    expect(field().value).toBe("And the venue?");
    await new Promise((r) => setTimeout(r, 200));
    expect(asks()).toHaveLength(1);
  });

  it("“Ask” on picked words asks at once, or holds them with a toast while an answer still comes", async () => {
    slowAnswer();
    const live = twoTurns();
    mount(live, "/app/record", true);
    const texts = await shownTurns(2);
    fireEvent.click(within(await pick(texts[0]!, 0, 11)).getByRole("button", { name: named("Ask") }));
    await waitFor(() => expect(asks()).toHaveLength(1));
    expect(asks()[0]).toMatchObject({ message: "> [00:05] Speaker 1: Hello there", recordingId: live.state.recordingId });

    fireEvent.click(within(await pick(texts[1]!)).getByRole("button", { name: named("Ask") }));
    await waitFor(() => expect(toasts().map((t) => t.title)).toContain("Still answering. Your words are in the box for when it's done."));
    expect(plain(document.querySelector("[data-held-words]")?.textContent)).toContain("Launch in March");
    expect(asks()).toHaveLength(1);

    // once the answer is in, the held words go with an empty question
    fake.scriptStream({ events: [{ type: "done" }] });
    await waitFor(() => expect(document.querySelector("[data-answer-state=done]")).not.toBeNull(), { timeout: 30_000 });
    // (the answer shows done with its last event, a moment before its stream has closed and the
    // chat takes another question; a question sent in between comes back to the box)
    await waitFor(() => {
      if (asks().length < 2) fireEvent.submit(field().closest("form")!);
      expect(asks()).toHaveLength(2);
    }, { timeout: 10_000 });
    expect(asks()[1]!.message).toBe("> [00:12] Ana: Launch in March");
  });

  it("asks across the recordings while the recording has no id yet", async () => {
    fake.scriptStream({ events: [{ type: "done" }] });
    const live = testLive({ recordingId: null, turns: [turn("00:05", "Speaker 1", "Hello")] });
    mount(live, "/app/record", true);
    await shownTurns(1);
    fireEvent.click(screen.getByRole("radio", { name: named("Ask") }));
    expect(plain(field().placeholder)).toBe("Ask about your recordings");
    type("What did we say last week?");
    await waitFor(() => expect(asks()).toHaveLength(1));
    expect(asks()[0]).toMatchObject({ message: "What did we say last week?", recordingId: null });
  });
});
