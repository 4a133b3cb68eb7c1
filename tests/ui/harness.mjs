// Serves the three page files from 127.0.0.1 with the policy the agent sends, drives Debian's
// Chromium through playwright-core and stands in for the host's bridge with a scripted stub.
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, mkdirSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const uiDir = resolve(here, "../../ui");
export const artifactDir = process.env.CORVANE_UI_ARTIFACTS || join(here, "test-results");
export const CHROMIUM = "/usr/bin/chromium";

export const SCRIPT_PATH = "/assets/index-DfqbTNC0.js";
export const STYLE_PATH = "/assets/index-PQIsulZS.css";
const FILES = {
  "/index.html": ["index.html", "text/html"],
  [SCRIPT_PATH]: ["assets/index-DfqbTNC0.js", "text/javascript"],
  [STYLE_PATH]: ["assets/index-PQIsulZS.css", "text/css"],
};

// The same digest the build puts into the policy: SHA-256 of the file's bytes, in Base64.
export function scriptDigest() {
  const bytes = readFileSync(join(uiDir, FILES[SCRIPT_PATH][0]));
  return createHash("sha256").update(bytes).digest("base64");
}

export function policy() {
  return (
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; " +
    `script-src 'self' 'sha256-${scriptDigest()}'`
  );
}

// Every path asked for is kept, so a test can tell that the page fetched nothing else.
export async function startServer() {
  const requests = [];
  const csp = policy();
  const server = createServer((req, res) => {
    const path = new URL(req.url, "http://127.0.0.1").pathname;
    requests.push(path);
    const file = FILES[path];
    if (!file) {
      res.writeHead(404, { "Content-Type": "text/plain" });
      res.end("not found");
      return;
    }
    const headers = { "Content-Type": file[1], "X-Content-Type-Options": "nosniff" };
    if (file[1] === "text/html") headers["Content-Security-Policy"] = csp;
    res.writeHead(200, headers);
    res.end(readFileSync(join(uiDir, file[0])));
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/index.html`,
    requests,
    close: () => new Promise((ok) => server.close(ok)),
  };
}

export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "corvane-ui-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    viewport: { width: 720, height: 640 },
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Runs in the page before any of its scripts. Each command answers from its list in turn (the
// last answer repeats): {value} resolves, {error} rejects with an Error, {hold} stays pending
// until the test settles it through window.__test.held.
function installBridge(replies) {
  const queues = {};
  for (const [cmd, answers] of Object.entries(replies)) queues[cmd] = answers.slice();
  const test = { calls: [], held: [], violations: [] };
  window.__test = test;
  document.addEventListener("securitypolicyviolation", (e) =>
    test.violations.push(`${e.effectiveDirective} ${e.blockedURI}`),
  );
  // Keeps the markup the page writes, so a test can read how values were escaped in it.
  const inner = Object.getOwnPropertyDescriptor(Element.prototype, "innerHTML");
  test.markup = [];
  Object.defineProperty(Element.prototype, "innerHTML", {
    ...inner,
    set(html) {
      test.markup.push(String(html));
      inner.set.call(this, html);
    },
  });
  window.__native__ = {
    invoke(cmd, args, options) {
      test.calls.push({ cmd, args: JSON.stringify(args), options: options !== undefined });
      const q = queues[cmd] || [];
      const answer = q.length > 1 ? q.shift() : q[0];
      if (!answer) return Promise.reject(new Error(`Command ${cmd} not found`));
      if (answer.hold) return new Promise((resolve, reject) => test.held.push({ cmd, resolve, reject }));
      if ("error" in answer) return Promise.reject(new Error(answer.error));
      return Promise.resolve(answer.value);
    },
  };
}

export class PageUnderTest {
  constructor(page, server) {
    this.page = page;
    this.server = server;
    this.problems = [];
    // The browser's own favicon fetch is not the page's doing; everything else logged as an
    // error is. (Warnings are expected: a stored time the time input rejects draws one.)
    page.on("console", (m) => {
      if (m.type() !== "error" || m.location().url.endsWith("/favicon.ico")) return;
      this.problems.push(`console error: ${m.text()} (${m.location().url})`);
    });
    page.on("pageerror", (e) => this.problems.push(`page error: ${e.message}`));
  }

  static async open(context, server, replies) {
    const page = await context.newPage();
    await page.addInitScript(installBridge, replies);
    const p = new PageUnderTest(page, server);
    await page.goto(server.url);
    await p.settle();
    return p;
  }

  // Lets queued promise reactions run: every stub answer is already settled, so one task later
  // the page has done all it will do with it.
  async settle() {
    await this.page.evaluate(() => new Promise((ok) => setTimeout(ok, 0)));
  }

  async calls(cmd) {
    const all = await this.page.evaluate(() => window.__test.calls);
    return cmd ? all.filter((c) => c.cmd === cmd) : all;
  }

  async lastArgs(cmd) {
    const c = await this.calls(cmd);
    if (c.length === 0) throw new Error(`no call of ${cmd}`);
    return c[c.length - 1].args;
  }

  async answerHeld(index, outcome) {
    await this.page.evaluate(
      ([i, o]) => {
        const h = window.__test.held[i];
        if ("error" in o) h.reject(new Error(o.error));
        else h.resolve(o.value);
      },
      [index, outcome],
    );
    await this.settle();
  }

  async click(selector) {
    await this.page.click(selector);
    await this.settle();
  }

  status() {
    return this.page.evaluate(() => document.getElementById("watched-dir").textContent);
  }

  // What the form shows, read from the live controls.
  form() {
    return this.page.evaluate(() => {
      const v = (id) => document.getElementById(id).value;
      return {
        watched_dir: v("watched-dir-input"),
        sync_mode: v("sync-mode"),
        selected: [...document.querySelectorAll("#sync-mode option[selected]")].map((o) => o.value),
        quiet_hours_start: v("quiet-start"),
        quiet_hours_end: v("quiet-end"),
        autostart: document.getElementById("autostart").checked,
        blocklist: v("blocklist"),
      };
    });
  }

  // Console errors, uncaught errors, policy violations and fetches beyond the three files.
  async problemsSeen() {
    const violations = await this.page.evaluate(() => window.__test.violations);
    const extra = this.server.requests.filter(
      (p) => !["/index.html", SCRIPT_PATH, STYLE_PATH, "/favicon.ico"].includes(p),
    );
    return [
      ...this.problems,
      ...violations.map((v) => `policy violation: ${v}`),
      ...extra.map((p) => `unexpected request: ${p}`),
    ];
  }

  async close() {
    await this.page.close();
  }
}

export function ensureArtifactDir() {
  mkdirSync(artifactDir, { recursive: true });
  return artifactDir;
}
