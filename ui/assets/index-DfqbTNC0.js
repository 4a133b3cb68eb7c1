// The settings form: reads the live settings from the host, lets the user edit them and sends
// them back. The host is reached only through the bridge object the platform injects.

const SYNC_MODES = [
  ["local", "Local only"],
  ["cloud", "Cloud (web app)"],
  ["sovereign", "Sovereign (no cloud)"],
];

const ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

// Every stored text put into the markup goes through here, so a folder or a pattern can never
// become markup of its own.
function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

function invoke(cmd, args) {
  return window.__native__.invoke(cmd, args);
}

function byId(id) {
  return document.getElementById(id);
}

function showFolder(folder) {
  const status = byId("watched-dir");
  if (status) status.textContent = folder === "" ? "(none)" : folder;
}

function formMarkup(r) {
  const options = SYNC_MODES.map(
    ([value, label]) =>
      `<option value="${value}"${r.sync_mode === value ? " selected" : ""}>${label}</option>`,
  ).join("");
  // The parser drops one line feed right after <textarea>; the leading one keeps the first
  // entry intact whatever it starts with.
  const blocklist = r.blocklist.map(escapeHtml).join("\n");
  return `
<div class="row">
  <label for="watched-dir-input">Watched directory</label>
  <div>
    <input type="text" id="watched-dir-input" value="${escapeHtml(r.watched_dir)}" readonly />
    <button id="pick-dir" class="secondary" style="margin-top: 6px">Choose folder</button>
  </div>
</div>
<div class="row">
  <label for="sync-mode">Sync mode</label>
  <div>
    <select id="sync-mode">${options}</select>
    <div class="help">Local keeps every card on this machine. Cloud syncs cloud-marked cards to your Corvane web account.</div>
  </div>
</div>
<div class="row">
  <label for="quiet-start">Quiet hours</label>
  <div>
    <input type="time" id="quiet-start" value="${escapeHtml(r.quiet_hours_start)}" />
    to
    <input type="time" id="quiet-end" value="${escapeHtml(r.quiet_hours_end)}" />
    <div class="help">No nudges fire between these times.</div>
  </div>
</div>
<div class="row">
  <label for="autostart">Start on login</label>
  <div>
    <input type="checkbox" id="autostart"${r.autostart === true ? " checked" : ""} />
    <span class="help" style="margin-left: 6px">Launch the agent automatically when you sign in.</span>
  </div>
</div>
<div class="row">
  <label for="blocklist">Blocklist</label>
  <div>
    <textarea id="blocklist" rows="4" style="width: 100%; font-family: monospace; font-size: 13px" placeholder="One path or glob per line">
${blocklist}</textarea>
    <div class="help">Paths or globs the watcher ignores. Examples: <code>**/secrets/**</code>, <code>D:/personal-journal</code>.</div>
  </div>
</div>
<div style="display: flex; gap: 8px; margin-top: 8px">
  <button id="save">Save</button>
  <button id="cancel" class="secondary">Cancel</button>
</div>
`;
}

// Reads the form as it stands. `paused` has no control and goes back as the rendering reply had
// it; a control that has gone missing keeps the rendered value rather than losing it.
function saveObject(r) {
  const value = (id, fallback) => {
    const el = byId(id);
    return el ? el.value : fallback;
  };
  const autostart = byId("autostart");
  const blocklistArea = byId("blocklist");
  const blocklist = blocklistArea
    ? blocklistArea.value
        .split("\n")
        .map((line) => line.trim())
        .filter((line) => line !== "")
    : r.blocklist.slice();
  return {
    watched_dir: value("watched-dir-input", r.watched_dir),
    sync_mode: value("sync-mode", r.sync_mode),
    paused: r.paused,
    quiet_hours_start: value("quiet-start", r.quiet_hours_start),
    quiet_hours_end: value("quiet-end", r.quiet_hours_end),
    blocklist,
    autostart: autostart ? autostart.checked : r.autostart,
  };
}

async function chooseFolder() {
  let chosen;
  try {
    chosen = await invoke("plugin:dialog|open", { options: { directory: true, multiple: false } });
  } catch {
    return;
  }
  if (typeof chosen !== "string") return;
  const input = byId("watched-dir-input");
  if (input) input.value = chosen;
}

async function save(r) {
  const settings = saveObject(r);
  try {
    await invoke("save_settings", { settings });
  } catch {
    return; // the form keeps the user's edits; nothing to undo here
  }
  showFolder(settings.watched_dir);
}

async function render(section) {
  let r;
  let markup;
  try {
    r = await invoke("get_settings", {});
    markup = formMarkup(r);
  } catch {
    return; // a failed read leaves whatever is shown, unsaved edits included
  }
  showFolder(r.watched_dir);
  section.innerHTML = markup;
  byId("pick-dir")?.addEventListener("click", () => chooseFolder());
  byId("save")?.addEventListener("click", () => save(r));
  byId("cancel")?.addEventListener("click", () => render(section));
}

const section = byId("settings");
if (section) render(section);
