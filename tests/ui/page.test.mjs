// The settings page in Chromium, served under its real content security policy, with the host's
// bridge replaced by a stub that records every call.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, afterEach, before, describe, test } from "node:test";
import { PageUnderTest, ensureArtifactDir, launchBrowser, startServer } from "./harness.mjs";

const STORED = {
  watched_dir: "/home/ada/Notes",
  sync_mode: "cloud",
  paused: false,
  quiet_hours_start: "22:00",
  quiet_hours_end: "07:30",
  blocklist: ["**/secrets/**", "D:/personal-journal"],
  autostart: true,
};
const with_ = (changes) => ({ ...STORED, ...changes });
const ok = (value) => ({ value });
const fail = (error) => ({ error });
const HOLD = { hold: true };

let server;
let browser;
let current;

async function open(replies) {
  current = await PageUnderTest.open(browser.context, server, replies);
  return current;
}

async function savedSettings(p) {
  return JSON.parse(await p.lastArgs("save_settings")).settings;
}

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// Every case must also leave the console clean and the policy unbroken.
afterEach(async () => {
  if (!current) return;
  const p = current;
  current = undefined;
  const problems = await p.problemsSeen();
  await p.close();
  assert.deepEqual(problems, []);
});

describe("document", () => {
  test("head, header and an empty section before the first reply", async () => {
    const p = await open({ get_settings: [HOLD] });
    const doc = await p.page.evaluate(() => ({
      lang: document.documentElement.lang,
      title: document.title,
      head: [...document.head.children].map((e) => [
        e.tagName.toLowerCase(),
        Object.fromEntries([...e.attributes].map((a) => [a.name, a.value])),
      ]),
      status: document.getElementById("status").outerHTML,
      section: document.getElementById("settings").innerHTML,
      root: document.querySelector("main#root > header > h1").textContent,
    }));
    assert.deepEqual(doc, {
      lang: "en",
      title: "Corvane",
      head: [
        ["meta", { charset: "UTF-8" }],
        ["meta", { name: "viewport", content: "width=device-width, initial-scale=1.0" }],
        ["title", {}],
        ["script", { type: "module", crossorigin: "", src: "/assets/index-DfqbTNC0.js" }],
        ["link", { rel: "stylesheet", crossorigin: "", href: "/assets/index-PQIsulZS.css" }],
      ],
      status: '<p id="status" class="status">Watching: <span id="watched-dir">…</span></p>',
      section: "",
      root: "Corvane",
    });
    assert.deepEqual(await p.calls(), [{ cmd: "get_settings", args: "{}", options: false }]);
  });

  test("rows, labels, help texts, buttons and the only inline styles", async () => {
    const p = await open({ get_settings: [ok(STORED)] });
    const shape = await p.page.evaluate(() => {
      const section = document.getElementById("settings");
      return {
        rows: [...section.querySelectorAll(":scope > .row")].map((row) => ({
          label: [row.children[0].tagName, row.children[0].htmlFor, row.children[0].textContent],
          controls: [...row.children[1].querySelectorAll("input,select,textarea,button")].map(
            (c) => `${c.tagName.toLowerCase()}#${c.id}${c.type && c.tagName === "INPUT" ? `[${c.type}]` : ""}`,
          ),
          help: [...row.querySelectorAll(".help")].map((h) => `${h.tagName.toLowerCase()}: ${h.innerHTML}`),
        })),
        options: [...section.querySelectorAll("#sync-mode option")].map((o) => [o.value, o.textContent]),
        pick: [document.getElementById("pick-dir").className, document.getElementById("pick-dir").textContent],
        readOnly: document.getElementById("watched-dir-input").readOnly,
        textarea: ["rows", "placeholder"].map((a) => document.getElementById("blocklist").getAttribute(a)),
        bar: [...section.lastElementChild.children].map((b) => [b.id, b.className, b.textContent]),
        styled: [...section.querySelectorAll("[style]")].map((e) => `${e.id || e.tagName.toLowerCase()}: ${e.getAttribute("style")}`),
        forms: document.querySelectorAll("form").length,
        quietText: document.getElementById("quiet-start").parentElement.childNodes[2].textContent.trim(),
      };
    });
    assert.deepEqual(shape, {
      rows: [
        {
          label: ["LABEL", "watched-dir-input", "Watched directory"],
          controls: ["input#watched-dir-input[text]", "button#pick-dir"],
          help: [],
        },
        {
          label: ["LABEL", "sync-mode", "Sync mode"],
          controls: ["select#sync-mode"],
          help: [
            "div: Local keeps every card on this machine. Cloud syncs cloud-marked cards to your Corvane web account.",
          ],
        },
        {
          label: ["LABEL", "quiet-start", "Quiet hours"],
          controls: ["input#quiet-start[time]", "input#quiet-end[time]"],
          help: ["div: No nudges fire between these times."],
        },
        {
          label: ["LABEL", "autostart", "Start on login"],
          controls: ["input#autostart[checkbox]"],
          help: ["span: Launch the agent automatically when you sign in."],
        },
        {
          label: ["LABEL", "blocklist", "Blocklist"],
          controls: ["textarea#blocklist"],
          help: [
            "div: Paths or globs the watcher ignores. Examples: <code>**/secrets/**</code>, <code>D:/personal-journal</code>.",
          ],
        },
      ],
      options: [
        ["local", "Local only"],
        ["cloud", "Cloud (web app)"],
        ["sovereign", "Sovereign (no cloud)"],
      ],
      pick: ["secondary", "Choose folder"],
      readOnly: true,
      textarea: ["4", "One path or glob per line"],
      bar: [
        ["save", "", "Save"],
        ["cancel", "secondary", "Cancel"],
      ],
      styled: [
        "pick-dir: margin-top: 6px",
        "span: margin-left: 6px",
        "blocklist: width: 100%; font-family: monospace; font-size: 13px",
        "div: display: flex; gap: 8px; margin-top: 8px",
      ],
      forms: 0,
      quietText: "to",
    });
  });

  test("the stylesheet applies and the look is kept as a screenshot", async () => {
    const p = await open({ get_settings: [ok(STORED)] });
    const look = await p.page.evaluate(() => {
      const css = (sel, prop) => getComputedStyle(document.querySelector(sel)).getPropertyValue(prop);
      return {
        bg: css("body", "background-color"),
        columns: css(".row", "grid-template-columns"),
        save: css("#save", "background-color"),
        muted: css(".status", "color"),
        area: css("#blocklist", "font-size"),
      };
    });
    assert.deepEqual(look, {
      bg: "rgb(250, 250, 250)",
      columns: "200px 376px",
      save: "rgb(31, 41, 55)",
      muted: "rgb(107, 114, 128)",
      area: "13px",
    });
    const dir = ensureArtifactDir();
    await p.page.screenshot({ path: join(dir, "ui-page.png"), fullPage: true });
    await p.page.emulateMedia({ colorScheme: "dark" });
    assert.equal(
      await p.page.evaluate(() => getComputedStyle(document.body).backgroundColor),
      "rgb(17, 24, 39)",
    );
    await p.page.screenshot({ path: join(dir, "ui-page-dark.png"), fullPage: true });
  });

  test("the policy is in force: an inline script is refused and reported", async () => {
    const p = await open({ get_settings: [ok(STORED)] });
    const ran = await p.page.evaluate(async () => {
      const s = document.createElement("script");
      s.textContent = "window.__inlineRan = true";
      document.head.append(s);
      await new Promise((done) => setTimeout(done, 0));
      return window.__inlineRan === true;
    });
    assert.equal(ran, false);
    const problems = await p.problemsSeen();
    assert.ok(problems.some((m) => m.startsWith("policy violation: script-src-elem inline")), problems.join("\n"));
    current = undefined; // this case expects the violation
    await p.close();
  });
});

describe("render", () => {
  const cases = [
    {
      name: "a folder, cloud, autostart and two patterns",
      reply: STORED,
      status: "/home/ada/Notes",
      form: {
        watched_dir: "/home/ada/Notes",
        sync_mode: "cloud",
        selected: ["cloud"],
        quiet_hours_start: "22:00",
        quiet_hours_end: "07:30",
        autostart: true,
        blocklist: "**/secrets/**\nD:/personal-journal",
      },
    },
    {
      name: "no folder, sovereign, no autostart, empty blocklist",
      reply: with_({ watched_dir: "", sync_mode: "sovereign", autostart: false, blocklist: [] }),
      status: "(none)",
      form: {
        watched_dir: "",
        sync_mode: "sovereign",
        selected: ["sovereign"],
        quiet_hours_start: "22:00",
        quiet_hours_end: "07:30",
        autostart: false,
        blocklist: "",
      },
    },
    {
      name: "an empty first entry and a quiet-hours text the time input rejects",
      reply: with_({ sync_mode: "local", quiet_hours_start: "25:99", quiet_hours_end: "", blocklist: ["", "x"] }),
      status: "/home/ada/Notes",
      form: {
        watched_dir: "/home/ada/Notes",
        sync_mode: "local",
        selected: ["local"],
        quiet_hours_start: "",
        quiet_hours_end: "",
        autostart: true,
        blocklist: "\nx",
      },
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const p = await open({ get_settings: [ok(c.reply)] });
      assert.equal(await p.status(), c.status);
      assert.deepEqual(await p.form(), c.form);
    });
  }

  const unusable = [
    ["a rejected get_settings", fail("could not resolve OS config dir")],
    ["a null reply", ok(null)],
    ["a reply without a blocklist", ok({ ...STORED, blocklist: undefined })],
  ];
  for (const [name, answer] of unusable) {
    test(`${name} at start leaves the ellipsis and an empty section`, async () => {
      const p = await open({ get_settings: [answer] });
      assert.equal(await p.status(), "…");
      assert.equal(await p.page.evaluate(() => document.getElementById("settings").innerHTML), "");
      assert.equal((await p.calls("get_settings")).length, 1);
    });
  }
});

describe("escaping", () => {
  const folder = `C:/a&b <i>x</i> "dq" 'sq' &amp; &lt;`;
  const entries = ["<b>&amp;</b>", `"quoted" and 'single'`, "&#39;ref&gt;", "a > b & c < d"];
  const hostile = `"><img src=x>`;

  test("stored texts show exactly, add no markup and are sent back unchanged", async () => {
    const p = await open({
      get_settings: [ok(with_({ watched_dir: folder, blocklist: entries, quiet_hours_start: hostile }))],
      save_settings: [ok(null)],
    });
    const form = await p.form();
    assert.equal(form.watched_dir, folder);
    assert.equal(form.blocklist, entries.join("\n"));
    assert.equal(form.quiet_hours_start, "");
    assert.equal(await p.status(), folder);
    assert.equal(await p.page.evaluate(() => document.querySelectorAll("#settings b, #settings i, #settings img").length), 0);
    const [markup] = await p.page.evaluate(() => window.__test.markup);
    assert.ok(
      markup.includes(`value="C:/a&amp;b &lt;i&gt;x&lt;/i&gt; &quot;dq&quot; &#39;sq&#39; &amp;amp; &amp;lt;"`),
      markup,
    );
    assert.ok(markup.includes(`value="&quot;&gt;&lt;img src=x&gt;"`), markup);
    assert.ok(
      markup.includes(
        "&lt;b&gt;&amp;amp;&lt;/b&gt;\n&quot;quoted&quot; and &#39;single&#39;\n&amp;#39;ref&amp;gt;\na &gt; b &amp; c &lt; d</textarea>",
      ),
      markup,
    );

    await p.click("#save");
    const sent = await savedSettings(p);
    assert.equal(sent.watched_dir, folder);
    assert.deepEqual(sent.blocklist, entries);
    assert.equal(sent.quiet_hours_start, "");
    assert.equal(sent.quiet_hours_end, "07:30");
  });
});

describe("save", () => {
  test("sends the seven keys in order, the folder untrimmed and paused as rendered", async () => {
    const p = await open({
      get_settings: [ok(with_({ watched_dir: "  /padded dir  ", paused: true }))],
      save_settings: [ok(null)],
    });
    await p.page.selectOption("#sync-mode", "sovereign");
    await p.page.fill("#quiet-start", "06:15");
    await p.page.fill("#quiet-end", "");
    await p.page.uncheck("#autostart");
    const typed = "  **/secrets/**  \n\n   \nbuild/**\nbuild/**\n";
    await p.page.fill("#blocklist", typed);
    await p.click("#save");

    const [call] = await p.calls("save_settings");
    assert.equal(
      call.args,
      JSON.stringify({
        settings: {
          watched_dir: "  /padded dir  ",
          sync_mode: "sovereign",
          paused: true,
          quiet_hours_start: "06:15",
          quiet_hours_end: "",
          blocklist: ["**/secrets/**", "build/**", "build/**"],
          autostart: false,
        },
      }),
    );
    assert.equal(call.options, false);
    assert.equal((await p.form()).blocklist, typed, "the text area keeps what was typed");
    assert.equal(await p.status(), "  /padded dir  ");
    assert.equal((await p.calls("get_settings")).length, 1, "no re-render after a save");
  });

  test("the blocklist is split at line feeds, trimmed and stripped of empty lines", async () => {
    const p = await open({ get_settings: [ok(STORED)], save_settings: [ok(null)] });
    const cases = [
      ["", []],
      ["  **/secrets/**  \n\n   \n", ["**/secrets/**"]],
      ["\t a b \t\nx\n x \nx", ["a b", "x", "x", "x"]],
      ["one\r\ntwo", ["one", "two"]],
    ];
    for (const [text, expected] of cases) {
      await p.page.fill("#blocklist", text);
      await p.click("#save");
      assert.deepEqual((await savedSettings(p)).blocklist, expected, JSON.stringify(text));
    }
  });

  test("stored entries with blanks at the ends or a line feed come back trimmed and split", async () => {
    const p = await open({
      get_settings: [ok(with_({ blocklist: [" padded ", "two\nlines", "\tkept as is"] }))],
      save_settings: [ok(null)],
    });
    await p.click("#save");
    assert.deepEqual((await savedSettings(p)).blocklist, ["padded", "two", "lines", "kept as is"]);
  });

  test("success shows the saved folder, an empty one as (none)", async () => {
    const p = await open({
      get_settings: [ok(STORED)],
      "plugin:dialog|open": [ok("/picked"), ok("")],
      save_settings: [ok(null)],
    });
    await p.click("#pick-dir");
    assert.equal(await p.status(), "/home/ada/Notes", "choosing alone saves nothing");
    await p.click("#save");
    assert.equal(await p.status(), "/picked");

    await p.click("#pick-dir");
    await p.click("#save");
    assert.equal((await savedSettings(p)).watched_dir, "");
    assert.equal(await p.status(), "(none)");
  });

  test("a rejected save changes neither the status line nor the form", async () => {
    const p = await open({
      get_settings: [ok(STORED)],
      "plugin:dialog|open": [ok("/picked")],
      save_settings: [fail('write "/root/.config/com.kelvard.corvane/settings.json"')],
    });
    await p.click("#pick-dir");
    await p.page.fill("#blocklist", "edited");
    const before = await p.form();
    await p.click("#save");
    assert.equal((await p.calls("save_settings")).length, 1);
    assert.equal(await p.status(), "/home/ada/Notes");
    assert.deepEqual(await p.form(), before);
  });

  test("a save answered after Cancel re-rendered still updates the status line", async () => {
    const p = await open({
      get_settings: [ok(STORED), ok(with_({ watched_dir: "/from/cancel" }))],
      "plugin:dialog|open": [ok("/picked")],
      save_settings: [HOLD],
    });
    await p.click("#pick-dir");
    await p.click("#save");
    await p.click("#cancel");
    assert.equal(await p.status(), "/from/cancel");
    await p.answerHeld(0, ok(null));
    assert.equal(await p.status(), "/picked");
    assert.equal((await p.form()).watched_dir, "/from/cancel");
  });
});

describe("cancel", () => {
  test("renders the settings again, discarding edits, and Save then carries the new paused", async () => {
    const fresh = with_({ watched_dir: "", sync_mode: "local", paused: true, blocklist: ["new/**"], autostart: false });
    const p = await open({
      get_settings: [ok(STORED), ok(fresh)],
      "plugin:dialog|open": [ok("/picked")],
      save_settings: [ok(null)],
    });
    await p.click("#pick-dir");
    await p.page.fill("#blocklist", "unsaved");
    await p.page.selectOption("#sync-mode", "sovereign");
    await p.click("#cancel");
    assert.equal((await p.calls("get_settings")).length, 2);
    assert.equal(await p.status(), "(none)");
    assert.deepEqual(await p.form(), {
      watched_dir: "",
      sync_mode: "local",
      selected: ["local"],
      quiet_hours_start: "22:00",
      quiet_hours_end: "07:30",
      autostart: false,
      blocklist: "new/**",
    });
    // The new form's buttons work and Save takes paused from this render.
    await p.click("#save");
    assert.equal((await savedSettings(p)).paused, true);
  });

  test("a rejected get_settings at Cancel keeps the form and its edits", async () => {
    const p = await open({
      get_settings: [ok(STORED), fail("boom")],
      "plugin:dialog|open": [ok("/picked")],
    });
    await p.click("#pick-dir");
    await p.page.fill("#blocklist", "unsaved");
    const before = await p.form();
    await p.click("#cancel");
    assert.equal((await p.calls("get_settings")).length, 2);
    assert.deepEqual(await p.form(), before);
    assert.equal(await p.status(), "/home/ada/Notes");
  });
});

describe("choose folder", () => {
  const cases = [
    ["a chosen folder fills the field", ok("/home/ada/Other & <Stuff>"), "/home/ada/Other & <Stuff>"],
    ["a cancelled picker changes nothing", ok(null), "/home/ada/Notes"],
    ["a result that is not a text is a cancel", ok(["/a", "/b"]), "/home/ada/Notes"],
    ["a rejected picker changes nothing", fail("dialog failed"), "/home/ada/Notes"],
  ];
  for (const [name, answer, shown] of cases) {
    test(name, async () => {
      const p = await open({ get_settings: [ok(STORED)], "plugin:dialog|open": [answer] });
      await p.click("#pick-dir");
      assert.deepEqual(await p.calls("plugin:dialog|open"), [
        { cmd: "plugin:dialog|open", args: '{"options":{"directory":true,"multiple":false}}', options: false },
      ]);
      assert.equal((await p.form()).watched_dir, shown);
      assert.equal(await p.status(), "/home/ada/Notes");
      assert.deepEqual(await p.calls("save_settings"), []);
    });
  }
});
