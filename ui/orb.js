// The orb: a small pill that shows what the assistant does here and offers the person's
// answers. It renders the state the program sends ("orb:state"), asks for the window width
// it needs ("orb:size") and sends back the buttons the person chooses.
(function () {
  "use strict";

  const $ = (id) => document.getElementById(id);
  const pill = $("pill");
  const dot = $("dot");
  const atom = $("atom");
  const line = $("line");
  const row = $("buttons");
  const buttons = {
    allow: $("allow"), carry: $("carry"), open: $("open"), deny: $("deny"),
    pause: $("pause"), resume: $("resume"), stop: $("stop"),
  };
  const events = {
    allow: "orb:allow", deny: "orb:deny", carry: "orb:continue", open: "orb:open",
    pause: "orb:pause", resume: "orb:resume", stop: "orb:stop",
  };
  const reducedMotion = window.matchMedia("(prefers-reduced-motion: reduce)");

  let s = { state: "hidden", line: "", link: false, busy: false, session: false };
  let t = {};
  let open = false;     // the person clicked the dot
  let until = 0;        // the words show until then
  let lastWidth = 0;
  let doneTimer = 0;
  let foldTimer = 0;
  let frame = 0;

  const text = (key) => (typeof t[key] === "string" ? t[key] : "");

  function normalise(o) {
    return {
      state: typeof o.state === "string" ? o.state : "hidden",
      line: typeof o.line === "string" ? o.line : "",
      link: o.link === true,
      busy: o.busy === true,
      session: o.session === true,
    };
  }

  function setLabels() {
    buttons.pause.textContent = text("orb.pause");
    buttons.resume.textContent = text("orb.resume");
    buttons.stop.textContent = text("orb.stop");
    buttons.open.textContent = text("orb.open");
    buttons.allow.textContent = text("orb.allow");
    buttons.deny.textContent = text("orb.notNow");
    buttons.carry.textContent = text("orb.continue");
  }

  function render() {
    const st = s.state;
    const shown = st !== "hidden" && st !== "done";
    const expanded = shown && (st === "ask" || st === "held" || open || Date.now() < until);
    const visible = {
      allow: st === "ask",
      deny: st === "ask",
      carry: st === "held",
      open: st === "waiting" && s.link,
      pause: expanded && open && st !== "ask" && st !== "paused",
      resume: expanded && st === "paused",
      stop: expanded && open && st !== "ask" && s.session,
    };
    let any = false;
    for (const [name, button] of Object.entries(buttons)) {
      button.hidden = !visible[name];
      any = any || visible[name];
    }
    row.hidden = !(expanded && any);
    line.textContent = shown ? s.line : "";
    pill.dataset.state = st;
    pill.classList.toggle("hidden", !shown && st !== "done");
    pill.classList.toggle("expanded", expanded);
    pill.classList.toggle("folded", !expanded);
    pill.classList.toggle("waiting-folded", st === "waiting" && !expanded);
    dot.setAttribute("aria-label", s.line || text("app") || "Orvane Link");
    dot.setAttribute("aria-expanded", expanded ? "true" : "false");
    const moving = s.busy && !reducedMotion.matches;
    if (moving) atom.unpauseAnimations(); else atom.pauseAnimations();
    pill.classList.toggle("busy", moving);
    cancelAnimationFrame(frame);
    frame = requestAnimationFrame(sendSize);
  }

  function sendSize() {
    const width = pill.offsetWidth + 24;
    if (width !== lastWidth) {
      lastWidth = width;
      shell.emit("orb:size", width);
    }
  }

  function fold() {
    open = false;
    clearTimeout(foldTimer);
    render();
  }

  function armFold() {
    clearTimeout(foldTimer);
    foldTimer = setTimeout(fold, 8000);
  }

  shell.on("orb:state", (event) => {
    if (!event || typeof event !== "object") return;
    const next = "data" in event && event.data && typeof event.data === "object" ? event.data : event;
    if (next.strings && typeof next.strings === "object") t = next.strings;
    setLabels();
    const prev = s;
    const incoming = normalise(next);
    if (incoming.state === "hidden" && (prev.state === "working" || prev.state === "session")) {
      // The work ended: the check mark shows briefly before the pill fades.
      s = { ...prev, state: "done", line: "" };
      open = false;
      render();
      clearTimeout(doneTimer);
      doneTimer = setTimeout(() => {
        if (s.state === "done") {
          s = { ...s, state: "hidden" };
          render();
        }
      }, 1500);
      return;
    }
    s = incoming;
    if (s.state === "hidden") open = false;
    const now = Date.now();
    if ((s.state === "working" || s.state === "session" || s.state === "paused") && s.state !== prev.state) {
      until = now + 4000;
      setTimeout(render, 4050);
    }
    if (s.state === "waiting" && (prev.state !== "waiting" || s.line !== prev.line)) {
      until = now + 8000;
      setTimeout(render, 8050);
    }
    render();
  });

  dot.addEventListener("click", () => {
    if (dragged) return;
    open = !open;
    if (open) armFold(); else clearTimeout(foldTimer);
    render();
  });

  pill.addEventListener("pointermove", () => {
    if (open) armFold();
  });

  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && open) fold();
  });

  for (const [name, button] of Object.entries(buttons)) {
    button.addEventListener("click", (event) => {
      event.stopPropagation();
      fold();
      shell.emit(events[name]);
    });
  }

  // The pill, buttons aside, moves the window: a press that travels a few pixels starts the
  // system's move, so a plain click on the dot still opens it.
  let press = null;
  let dragged = false;
  pill.addEventListener("pointerdown", (event) => {
    if (event.button !== 0 || event.target.closest(".b")) return;
    press = { x: event.screenX, y: event.screenY };
    dragged = false;
  });
  pill.addEventListener("pointermove", (event) => {
    if (!press || dragged) return;
    if (Math.abs(event.screenX - press.x) + Math.abs(event.screenY - press.y) > 3) {
      dragged = true;
      press = null;
      shell.drag();
    }
  });
  window.addEventListener("pointerup", () => {
    press = null;
    setTimeout(() => { dragged = false; }, 0);
  });

  render();
  shell.emit("orb:ready");
})();
