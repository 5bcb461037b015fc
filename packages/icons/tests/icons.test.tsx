// @vitest-environment happy-dom
import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import * as icons from "../src/index";
import { faceSize } from "../src/robot/element";

const WEIGHTS = ["thin", "light", "regular", "bold", "fill", "duotone"] as const;

describe("icon set", () => {
  it("has the 92 icons, each with six weights of path data and duotone's faint back layer", () => {
    expect(icons.ICON_NAMES).toHaveLength(92);
    for (const name of icons.ICON_NAMES) {
      const Icon = (icons as unknown as Record<string, icons.IconComponent>)[name]!;
      expect(Icon.iconName).toBe(name);
      const { container, unmount } = render(
        <>
          {WEIGHTS.map((w) => (
            <Icon key={w} weight={w} />
          ))}
        </>,
      );
      const svgs = container.querySelectorAll("svg");
      expect(svgs).toHaveLength(6);
      const d = Array.from(svgs, (s) => Array.from(s.querySelectorAll("path"), (p) => p.getAttribute("d")).join("|"));
      expect(new Set(d).size, name).toBe(6);
      expect(svgs[5]!.querySelector('path[opacity="0.2"]'), name).not.toBeNull();
      unmount();
    }
    // 552 renders in happy-dom: on a loaded machine this takes longer than the default 5 s
  }, 30_000);

  it("takes alt, colour, size and mirroring; without alt it is hidden from assistive technology", () => {
    const { container } = render(
      <>
        <icons.Bell alt="Notifications" color="red" size={20} mirrored />
        <icons.X />
      </>,
    );
    const [bell, x] = Array.from(container.querySelectorAll("svg"));
    expect(bell!.getAttribute("role")).toBe("img");
    expect(bell!.querySelector("title")!.textContent).toBe("Notifications");
    expect(bell!.getAttribute("fill")).toBe("red");
    expect(bell!.getAttribute("width")).toBe("20");
    expect(bell!.querySelector("g")!.getAttribute("transform")).toBe("matrix(-1 0 0 1 256 0)");
    expect(x!.getAttribute("aria-hidden")).toBe("true");
    expect(x!.getAttribute("width")).toBe("1em");
  });

  it("takes its defaults from the icon context", () => {
    const { container } = render(
      <icons.IconContext.Provider value={{ weight: "bold", size: 32 }}>
        <icons.Check />
      </icons.IconContext.Provider>,
    );
    const { container: bold } = render(<icons.Check weight="bold" size={32} />);
    expect(container.innerHTML.replace(/ data-[a-z-]+="[^"]*"/g, "")).toBe(bold.innerHTML.replace(/ data-[a-z-]+="[^"]*"/g, ""));
  });

  it("turns a track into transforms about its origin", () => {
    const frames = icons.trackKeyframes({ rotate: [0, 16, 0], origin: [128, 32], times: [0, 0.3, 1], ease: ["out", "soft"] });
    expect(frames.map((f) => f.offset)).toEqual([0, 0.3, 1]);
    expect(frames[1]!.transform).toBe("translate(128px, 32px) rotate(16deg) skewX(0deg) skewY(0deg) scale(1, 1) translate(-128px, -32px)");
    expect(frames[0]!.easing).toBe("cubic-bezier(.22, 1, .36, 1)");
  });

  it.each([
    ["12em", 112],
    ["64", 64],
    ["64px", 64],
    [" 80.5px ", 80.5],
    ["-4", 112],
    ["0", 112],
    [null, 112],
  ])("a robot size of %j is %d px", (attr, px) => {
    expect(faceSize(attr)).toBe(px);
  });
});
