// @vitest-environment happy-dom
// MarkdownView as the screens use it: links, citations, math, direction and the points' controls.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  AppPlatform,
  CitationPlayer,
  MarkdownView,
  setLanguage,
  useCitationPlayer,
  type AppRouter,
  type CitationPlayback,
  type PlatformAdapter,
} from "../src/index";
import { loadMath } from "../src/markdown/math";

const ID = "018bcfe5-6800-745c-b58c-edad021b883d";

function platform(extra: Partial<PlatformAdapter> = {}) {
  const router: AppRouter = {
    pathname: "/app",
    push: vi.fn(),
    replace: vi.fn(),
    back: vi.fn(),
    forward: vi.fn(),
    canGoBack: false,
    canGoForward: false,
  };
  const value: PlatformAdapter = {
    Link: (p) => <a {...p} />,
    usePathname: () => router.pathname,
    useRouter: () => router,
    useTheme: () => ({ theme: "light", resolvedTheme: "light", setTheme: () => undefined }),
    ...extra,
  };
  return { value, router };
}

afterEach(() => {
  cleanup();
  setLanguage("en");
});

describe("MarkdownView", () => {
  it("opens allowed links outside the window and leaves others as text", () => {
    const openExternal = vi.fn();
    const { value } = platform({ openExternal });
    const { container } = render(
      <AppPlatform value={value}>
        <MarkdownView text={"[docs](https://example.com/d) and [bad](javascript:window.pwned=1) and [x](data:text/html,hi)"} />
      </AppPlatform>,
    );
    const links = container.querySelectorAll("a");
    expect([...links].map((a) => a.getAttribute("href"))).toEqual(["https://example.com/d"]);
    fireEvent.click(links[0]!);
    expect(openExternal).toHaveBeenCalledWith("https://example.com/d");
    expect(container.textContent).toBe("docs and bad and x");
  });

  it("plays a citation through the open recording's player, else opens the recording", () => {
    const { value, router } = platform();
    render(
      <AppPlatform value={value}>
        <MarkdownView text={`Said at [[cite:${ID}:61000-75000]].`} />
      </AppPlatform>,
    );
    const button = screen.getByRole("button", { name: "Play from 1:01" });
    fireEvent.click(button);
    expect(router.push).toHaveBeenCalledWith(`/app/recordings/${ID}?play=61000-75000`);

    const play = vi.fn();
    const unregister = CitationPlayer.register(ID.toUpperCase(), { play });
    fireEvent.click(button);
    expect(play).toHaveBeenCalledWith(61000, 75000);
    expect(router.push).toHaveBeenCalledTimes(1);
    unregister();
  });

  it("shows math as its source until the library is there, then as whitelisted MathML", async () => {
    const { container } = render(<MarkdownView text={"Area $\\pi r^2$.\n\n$$\n\\frac{a}{b}\n$$"} />);
    expect([...container.querySelectorAll("[data-math-source]")].map((e) => e.textContent)).toEqual(["$\\pi r^2$", "$$\\frac{a}{b}$$"]);
    await act(() => loadMath());
    expect(container.querySelectorAll("[data-math-source]")).toHaveLength(0);
    const maths = container.querySelectorAll("math");
    expect(maths).toHaveLength(2);
    expect(maths[0]!.namespaceURI).toBe("http://www.w3.org/1998/Math/MathML");
    expect(maths[1]!.querySelector("mfrac")).not.toBeNull();
  });

  it("shows a formula the library refuses as code", async () => {
    await loadMath();
    const { container } = render(<MarkdownView text={"$\\href{javascript:alert(1)}{x}$ and $\\frac{$"} />);
    expect(container.querySelector("math")).toBeNull();
    expect([...container.querySelectorAll("code")].map((e) => e.textContent)).toEqual(["$\\href{javascript:alert(1)}{x}$", "$\\frac{$"]);
  });

  it("sets each block's direction and language by its words", () => {
    const text = ["این جلسه درباره‌ی بودجه بود", "", "The budget meeting", "", "- جلسه‌ی بعدی Monday", "- next steps with Ana"].join("\n");
    const { container } = render(<MarkdownView text={text} language="en" />);
    const shown = [...container.querySelectorAll("p, li")].map((e) => [e.getAttribute("dir"), e.getAttribute("lang")]);
    expect(shown).toEqual([
      ["rtl", "fa"],
      ["ltr", "en"],
      ["rtl", "fa"],
      ["ltr", "en"],
    ]);
    cleanup();
    const arabic = render(<MarkdownView text="اجتماع الميزانية" language="ar-EG" />);
    expect(arabic.container.querySelector("p")!.getAttribute("lang")).toBe("ar");
  });

  it.each([false, true])("appends a control after each top-level point only (strict mode %s)", (strict) => {
    const after = vi.fn((i: number) => <span data-after={i} />);
    const view = <MarkdownView text={"- one\n  - inner\n- two\n\ntext\n\n1. three"} after={after} />;
    // strict mode renders each component twice: the points are still numbered once
    const { container } = render(strict ? <StrictMode>{view}</StrictMode> : view);
    expect([...container.querySelectorAll("[data-after]")].map((e) => e.getAttribute("data-after"))).toEqual(["0", "1", "2"]);
  });

  it("renders lists, check items and tables as elements", () => {
    const { container } = render(<MarkdownView text={"3. c\n- [x] done\n\n| a | b |\n|:-|-:|\n| 1 | 2 |"} />);
    expect(container.querySelector("ol")!.getAttribute("start")).toBe("3");
    const box = container.querySelector<HTMLInputElement>("input[type=checkbox]")!;
    expect(box.checked).toBe(true);
    expect(box.disabled).toBe(true);
    expect([...container.querySelectorAll("td")].map((td) => td.style.textAlign)).toEqual(["left", "right"]);
  });

  it("fades words in one by one when asked", () => {
    const { container } = render(<MarkdownView text={"one **two** three"} words />);
    const words = [...container.querySelectorAll<HTMLElement>("[data-word]")];
    expect(words.map((w) => w.textContent)).toEqual(["one", "two", "three"]);
    const delays = words.map((w) => parseFloat(w.style.animationDelay));
    expect(delays[0]).toBe(0);
    expect(delays[1]).toBeGreaterThan(delays[0]!);
    expect(delays[2]).toBeGreaterThan(delays[1]!);
  });
});

describe("a recording page's citation player", () => {
  function Page({ router, player }: { router: AppRouter; player: CitationPlayback }) {
    useCitationPlayer(ID, player, router);
    return null;
  }

  it.each([
    [`/app/recordings/${ID}?play=61000-75000`, [61000, 75000]],
    [`/app/recordings/${ID}?play=75000-61000`, null],
    [`/app/recordings/${ID}?play=1e3-2e3`, null],
  ])("takes %s out of the address and plays a valid range once", (address, range) => {
    const { router } = platform();
    router.pathname = address;
    const player = { play: vi.fn() };
    const view = render(<Page router={router} player={player} />);
    expect(router.replace).toHaveBeenCalledWith(`/app/recordings/${ID}`);
    if (range) expect(player.play).toHaveBeenCalledWith(...range);
    else expect(player.play).not.toHaveBeenCalled();
    expect(player.play.mock.calls.length).toBeLessThanOrEqual(1);
    view.unmount();
  });

  it("plays citations while the page is open, and not after", () => {
    const { router } = platform();
    const player = { play: vi.fn() };
    const view = render(<Page router={router} player={player} />);
    expect(router.replace).not.toHaveBeenCalled();
    expect(CitationPlayer.play(ID, 1, 2)).toBe(true);
    expect(player.play).toHaveBeenCalledWith(1, 2);
    view.unmount();
    expect(CitationPlayer.play(ID, 1, 2)).toBe(false);
  });
});
