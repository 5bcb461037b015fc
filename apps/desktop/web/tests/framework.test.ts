import { describe, expect, it } from "vitest";
import { createCurrentWindow, createKeyring, createOpener } from "../src/bridge/framework";
import { FakeTransport } from "./fake-transport";

describe("framework commands", () => {
  it("keyring calls carry service, user and password", async () => {
    const t = new FakeTransport();
    t.answers.set("plugin:keyring|get_password", "s3cret");
    const k = createKeyring(t);
    expect(await k.getPassword("app.zuvo", "session")).toBe("s3cret");
    await k.setPassword("app.zuvo", "device", "d");
    await k.deletePassword("app.zuvo", "session");
    expect(t.calls.map((c) => [c.command, c.args])).toEqual([
      ["plugin:keyring|get_password", { service: "app.zuvo", user: "session" }],
      ["plugin:keyring|set_password", { service: "app.zuvo", user: "device", password: "d" }],
      ["plugin:keyring|delete_password", { service: "app.zuvo", user: "session" }],
    ]);
  });

  it("a missing keyring entry reads as null", async () => {
    const t = new FakeTransport();
    t.answers.set("plugin:keyring|get_password", null);
    expect(await createKeyring(t).getPassword("app.zuvo", "session")).toBeNull();
  });

  it("open_url leaves `with` unset unless given; reveal sends a list", async () => {
    const t = new FakeTransport();
    const o = createOpener(t);
    await o.openUrl("https://zuvo.app/help");
    await o.openUrl("mailto:help@zuvo.app", "thunderbird");
    await o.revealItemInDir("/home/u/Downloads/a.txt");
    await o.revealItemInDir(["/a", "/b"]);
    expect(t.calls.map((c) => [c.command, c.args])).toEqual([
      ["plugin:opener|open_url", { url: "https://zuvo.app/help" }],
      ["plugin:opener|open_url", { url: "mailto:help@zuvo.app", with: "thunderbird" }],
      ["plugin:opener|reveal_item_in_dir", { paths: ["/home/u/Downloads/a.txt"] }],
      ["plugin:opener|reveal_item_in_dir", { paths: ["/a", "/b"] }],
    ]);
    expect(JSON.stringify(t.calls[0]?.args)).toBe('{"url":"https://zuvo.app/help"}');
  });

  it("the current window's commands act on the calling window", async () => {
    const t = new FakeTransport();
    t.answers.set("plugin:window|is_maximized", true);
    t.answers.set("plugin:window|is_decorated", false);
    const w = createCurrentWindow(t);
    expect(await w.isMaximized()).toBe(true);
    expect(await w.isDecorated()).toBe(false);
    expect(await w.isFullscreen()).toBe(false);
    await w.minimize();
    await w.toggleMaximize();
    await w.close();
    await w.startDragging();
    await w.setFocus();
    expect(t.calls.map((c) => c.command)).toEqual([
      "plugin:window|is_maximized",
      "plugin:window|is_decorated",
      "plugin:window|is_fullscreen",
      "plugin:window|minimize",
      "plugin:window|toggle_maximize",
      "plugin:window|close",
      "plugin:window|start_dragging",
      "plugin:window|set_focus",
    ]);
  });

  it("a refused grant reaches the caller as a failure", async () => {
    const t = new FakeTransport();
    t.failures.set("plugin:window|set_focus", "plugin:window|set_focus not allowed on window `main`");
    await expect(createCurrentWindow(t).setFocus()).rejects.toBe("plugin:window|set_focus not allowed on window `main`");
  });
});
