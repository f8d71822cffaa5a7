// The main window: renders the state the program sends ("ui:state") and sends back what the
// person does. It keeps nothing but what is on screen.
(function () {
  "use strict";

  const $ = (id) => document.getElementById(id);
  const el = {
    card: $("card"), mark: $("mark"), title: $("title"), lead: $("lead"),
    form: $("code-form"), codeLabel: $("code-label"), code: $("code"), go: $("continue"),
    phrase: $("phrase"), perms: $("perms"), screen: $("perm-screen"), input: $("perm-input"),
    wait: $("wait"), waitText: $("wait-text"), hint: $("hint"), error: $("error"),
    applications: $("applications"), again: $("again"), reopen: $("reopen"), close: $("close"),
  };

  let strings = {};
  let os = "";

  const text = (key) => (typeof strings[key] === "string" ? strings[key] : "");
  const str = (v) => (typeof v === "string" ? v : "");

  // Fills the placeholders the page knows; any other stays as written.
  function fill(s, values) {
    let out = s;
    for (const [name, value] of Object.entries(values)) out = out.split("{" + name + "}").join(value);
    return out;
  }

  function where() {
    const own = text("where." + os);
    return own !== "" ? own : text("where.windows");
  }

  function show(node, visible) {
    node.hidden = !visible;
  }

  function digits(value) {
    return String(value).replace(/\D/g, "").slice(0, 6);
  }

  function formatCode(d) {
    return d.length > 3 ? d.slice(0, 3) + " " + d.slice(3) : d;
  }

  function renderPermissions(p, reopen) {
    const ready = !!p.screen && !!p.input;
    el.title.textContent = text(ready ? "window.permReadyTitle" : "window.permTitle");
    el.lead.textContent = text(ready ? "window.permReadyLead" : "window.permLead");
    const rows = [
      { row: el.screen, key: "window.perm.screen", allowed: !!p.screen, pending: false },
      // The switch is on but macOS applies it only after a reopen.
      { row: el.input, key: "window.perm.input", allowed: !!p.input, pending: !!p.accessibility && !p.input },
    ];
    for (const r of rows) {
      r.row.querySelector(".perm-name").textContent = text(r.key);
      r.row.querySelector(".perm-explain").textContent = text(r.key + "Text");
      const open = r.row.querySelector(".perm-open");
      const status = r.row.querySelector(".perm-status");
      open.textContent = text("window.permOpen");
      show(open, !r.allowed && !r.pending);
      show(status, r.allowed || r.pending);
      status.textContent = r.pending ? text("window.permReopenNeeded") : text("window.permAllowed");
      status.classList.toggle("pending", r.pending);
      status.classList.toggle("allowed", !r.pending);
    }
    show(el.perms, true);
    show(el.close, true);
    show(el.hint, !ready);
    el.hint.textContent = text("window.permHint");
    show(el.reopen, !!reopen);
    if (!p.screen) return el.screen.querySelector(".perm-open");
    if (!p.input) return el.input.querySelector(".perm-open");
    return el.close;
  }

  function render(state) {
    const v = state.view && typeof state.view === "object" ? state.view : {};
    const view = str(v.view);
    const folder = str(v.folder);
    el.card.dataset.view = view;

    for (const node of [el.form, el.phrase, el.perms, el.wait, el.hint, el.error,
                        el.applications, el.again, el.reopen, el.close]) {
      show(node, false);
    }
    show(el.mark, view !== "permissions");
    el.codeLabel.textContent = text("window.codeLabel");
    el.go.textContent = text("window.continue");
    el.go.disabled = false;
    el.again.textContent = text("window.again");
    el.applications.textContent = text("window.moveOpen");
    el.close.textContent = text("window.close");
    el.reopen.textContent = text("window.permReopen");
    el.title.textContent = text("window.codeTitle");
    el.lead.textContent = text("window.codeLead");

    let focus = null;
    switch (view) {
      case "code":
        show(el.form, true);
        el.code.value = "";
        focus = el.code;
        break;
      case "working":
        show(el.form, true);
        el.go.disabled = true;
        show(el.wait, true);
        el.waitText.textContent = text("window.working");
        break;
      case "phrase":
        el.title.textContent = text("window.phraseTitle");
        el.lead.textContent = text("window.phraseLead");
        show(el.phrase, true);
        el.phrase.textContent = str(v.phrase);
        show(el.wait, true);
        el.waitText.textContent = text("window.phraseWait");
        break;
      case "done":
        el.title.textContent = text("window.doneTitle");
        el.lead.textContent = fill(text("window.doneLead"), { folder, where: where() });
        show(el.close, true);
        focus = el.close;
        break;
      case "status":
        el.title.textContent = text("window.statusTitle");
        el.lead.textContent = text(v.online === true ? "window.statusOnline" : "window.statusOffline");
        show(el.hint, true);
        el.hint.textContent = fill(text("window.statusHint"), { folder, where: where() });
        show(el.close, true);
        break;
      case "error":
        show(el.error, true);
        el.error.textContent = str(v.error);
        show(el.again, true);
        focus = el.again;
        break;
      case "move":
        el.title.textContent = text("window.moveTitle");
        el.lead.textContent = text("window.moveLead");
        show(el.applications, true);
        show(el.close, true);
        el.close.textContent = text("window.quit");
        focus = el.applications;
        break;
      case "permissions":
        focus = renderPermissions(v.perms && typeof v.perms === "object" ? v.perms : {}, v.reopen === true);
        break;
      default:
        break;
    }
    el.card.classList.toggle("online", v.online === true);
    if (focus) focus.focus();
  }

  shell.on("ui:state", (state) => {
    if (!state || typeof state !== "object") return;
    if (state.strings && typeof state.strings === "object") strings = state.strings;
    os = str(state.os);
    render(state);
  });

  el.code.addEventListener("input", () => {
    el.code.value = formatCode(digits(el.code.value));
  });

  el.form.addEventListener("submit", (event) => {
    event.preventDefault();
    const d = digits(el.code.value);
    el.code.value = formatCode(d);
    if (d.length !== 6) {
      el.code.focus();
      return;
    }
    shell.emit("pair:code", d);
  });

  el.again.addEventListener("click", () => shell.emit("ui:again"));
  el.applications.addEventListener("click", () => shell.emit("ui:applications"));
  el.screen.querySelector(".perm-open").addEventListener("click", () => shell.emit("perm:open", "screen"));
  el.input.querySelector(".perm-open").addEventListener("click", () => shell.emit("perm:open", "input"));
  el.reopen.addEventListener("click", () => shell.emit("perm:reopen"));
  el.close.addEventListener("click", () => shell.emit("ui:close"));
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape") shell.emit("ui:close");
  });

  shell.emit("ui:ready");
})();
