// @vitest-environment happy-dom
// The assistant in the frame against the fake service on loopback: the top bar's button and
// Ctrl+J open the side panel beside a screen, a question there streams its answer, Escape closes
// it and gives focus back; on pages with their own ask box the shortcut focuses that box; the
// sidebar lists recent chats.
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { ServiceProvider, createAssistantStream, type ServiceClient } from "@zuvo/api-client";
import type { Chat } from "@zuvo/contract";
import type { FakeService } from "@zuvo/fake-service";
import { resetToasts } from "@zuvo/ui";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppPlatform, Link, RouterProvider, Shell, describeRefusal, unreachableText, usePathname, useRouter, type PlatformAdapter } from "../src/index";
import { loopbackService } from "./loopback";

const service = loopbackService({ settleMs: 200 });
let fake: FakeService;
let client: ServiceClient;

beforeEach(() => {
  ({ fake, client } = service);
  fake.state.chats = [];
  fake.scriptStream({ events: [{ type: "text", text: "It was **Tuesday**." }, { type: "done" }] });
  resetToasts();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const useTheme = () => ({ theme: "light" as const, resolvedTheme: "light" as const, setTheme: () => {} });

function mount(path: string) {
  const adapter: PlatformAdapter = { Link, usePathname, useRouter, useTheme, client, assistant: createAssistantStream({ baseUrl: fake.url }) };
  render(
    <RouterProvider initial={path}>
      <AppPlatform value={adapter}>
        <ServiceProvider client={client} describeRefusal={describeRefusal} unreachableText={unreachableText}>
          <Shell chrome={{ drag: false, controls: null }} />
        </ServiceProvider>
      </AppPlatform>
    </RouterProvider>,
  );
}

/** A name as the translator writes it (short runs of words are held together by no-break spaces). */
const named = (text: string) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&").replace(/ /g, "[ \u00a0]")}$`);
const textOf = (el: Element | null) => (el?.textContent ?? "").replace(/\u00a0/g, " ");
const ctrlJ = () => fireEvent.keyDown(document, { key: "j", ctrlKey: true });
const at = new Date("2026-12-15T09:30:00Z");
const summary = (n: number): Chat => ({
  id: `0190a6c2-4b1e-7000-8000-0000000c50${String(n).padStart(2, "0")}`,
  title: `Chat ${n}`,
  recordingId: null,
  scope: { organizationId: "all", placeId: null },
  answering: false,
  createdAt: at,
  updatedAt: at,
  messages: [],
});

describe("the assistant panel", () => {
  it("opens beside a screen from the button and Ctrl+J, answers there, and closes on Escape", async () => {
    mount("/app/recordings");
    const button = await screen.findByRole("button", { name: named("Assistant") });
    fireEvent.click(button);
    const panel = await screen.findByRole("complementary", { name: named("Assistant") });
    expect(textOf(panel)).toContain("Ask about anything you recorded.");

    fireEvent.click(within(panel).getByRole("button", { name: named("Close the assistant") }));
    await waitFor(() => expect(screen.queryByRole("complementary", { name: named("Assistant") })).toBeNull());
    ctrlJ();
    const again = await screen.findByRole("complementary", { name: named("Assistant") });
    const box = within(again).getByRole("textbox", { name: named("Ask the assistant") });
    fireEvent.change(box, { target: { value: "When is the review?" } });
    fireEvent.keyDown(box, { key: "Enter" });
    await waitFor(() => expect(again.querySelector("[data-answer-state=done] strong")?.textContent).toBe("Tuesday"), { timeout: 15_000 });
    expect(fake.log.filter((r) => r.method === "POST" && r.path === "/assistant/chat").map((r) => (r.input as { message: string }).message)).toEqual(["When is the review?"]);

    fireEvent.keyDown(again, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("complementary", { name: named("Assistant") })).toBeNull());
    expect(document.activeElement).toBe(screen.getByRole("button", { name: named("Assistant") }));
  });

  it("focuses the home page's ask box instead, with no button there", async () => {
    mount("/app");
    const field = await screen.findByRole("textbox", { name: named("Ask about your recordings") }, { timeout: 15_000 });
    expect(screen.queryByRole("button", { name: named("Assistant") })).toBeNull();
    ctrlJ();
    expect(document.activeElement).toBe(field);
    expect(screen.queryByRole("complementary", { name: named("Assistant") })).toBeNull();
  });

  it("lists the five most recent chats in the sidebar", async () => {
    fake.state.chats = [1, 2, 3, 4, 5, 6].map(summary);
    mount("/app/recordings");
    const section = await screen.findByRole("region", { name: named("Chats") }, { timeout: 15_000 });
    expect(within(section).getAllByRole("link").map(textOf)).toEqual(["Chat 1", "Chat 2", "Chat 3", "Chat 4", "Chat 5"]);
  });
});
