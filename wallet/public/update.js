// The update page: after the user confirms, registers the wallet's service worker, asks the browser
// for an update check, follows the newest worker until it is the active one (sending it the
// activation message while it waits) and proves that. It runs no wallet code and touches no storage.
const ATTEMPT_MS = 45_000;
const POLL_MS = 100;
const ACTIVATE_MESSAGE = Object.freeze({ type: "QOR_ACTIVATE_UPDATE" });

const TEXTS = Object.freeze({
  unavailable:
    "Die Aktualisierung ist hier nicht verfügbar. Öffne diese Seite in einem aktuellen Browser über die sichere Wallet-Adresse.",
  searching: "Die aktuelle Wallet-Version wird gesucht und vorbereitet. Bitte warte einen Moment.",
  ready: "Die aktuelle Wallet-Version ist bereit. Du kannst die Wallet jetzt öffnen.",
  timedOut: "Die Aktualisierung wurde nach 45 Sekunden beendet. Prüfe deine Verbindung und versuche es erneut.",
  failed: "Die Aktualisierung konnte nicht abgeschlossen werden. Prüfe deine Verbindung und versuche es erneut.",
  retry: "Erneut versuchen",
  framed: "Die QOR Wallet läuft nur in einem eigenen Fenster. Öffne sie direkt über ihre Adresse.",
});

const scope = new URL("./", location.href).href;
const script = new URL("sw.js", scope).href;

let activeAttempt = null;
let complete = false;

const confirm = document.getElementById("update-confirm");
const confirmLabel = document.getElementById("update-confirm-label");
const start = document.getElementById("update-start");
const statusText = document.getElementById("update-status");
const openLink = document.getElementById("update-open");

export function showStatus(message, error = false) {
  statusText.textContent = message;
  statusText.classList.toggle("error", error);
}

export function checkAttempt(attempt) {
  if (activeAttempt !== attempt || attempt.signal.aborted || performance.now() >= attempt.deadline) {
    throw new Error("UPDATE_ATTEMPT_CLOSED");
  }
}

export function waitForActivation(registration, worker, attempt) {
  return new Promise((resolve, reject) => {
    let messageSent = false;
    let interval = null;
    const finish = (error) => {
      clearInterval(interval);
      worker.removeEventListener("statechange", inspect);
      attempt.signal.removeEventListener("abort", onAbort);
      if (error) reject(error);
      else resolve();
    };
    function onAbort() {
      finish(new Error("UPDATE_ATTEMPT_CLOSED"));
    }
    function inspect() {
      try {
        checkAttempt(attempt);
        if (worker.scriptURL !== script || worker.state === "redundant") throw new Error("UPDATE_WORKER_REPLACED");
        if (worker.state === "activated") {
          if (registration.active !== worker) throw new Error("UPDATE_ACTIVE_IDENTITY_CHANGED");
          finish(null);
          return;
        }
        if (!messageSent && worker.state === "installed" && registration.waiting === worker) {
          messageSent = true;
          worker.postMessage(ACTIVATE_MESSAGE);
        }
      } catch (error) {
        finish(error);
      }
    }
    if (attempt.signal.aborted) {
      reject(new Error("UPDATE_ATTEMPT_CLOSED"));
      return;
    }
    worker.addEventListener("statechange", inspect);
    attempt.signal.addEventListener("abort", onAbort);
    interval = setInterval(inspect, POLL_MS);
    inspect();
  });
}

export async function update(attempt) {
  const registration = await navigator.serviceWorker.register(script, { scope, updateViaCache: "none" });
  checkAttempt(attempt);
  if (registration.scope !== scope) throw new Error("UPDATE_SCOPE_MISMATCH");
  // A candidate once found is kept, even when its failed install empties the installing slot.
  let candidate = registration.installing ?? registration.waiting ?? null;
  const onUpdateFound = () => {
    candidate = registration.installing ?? registration.waiting ?? candidate;
  };
  const stopListening = () => {
    registration.removeEventListener("updatefound", onUpdateFound);
    attempt.signal.removeEventListener("abort", stopListening);
  };
  registration.addEventListener("updatefound", onUpdateFound);
  attempt.signal.addEventListener("abort", stopListening);
  try {
    await registration.update();
    checkAttempt(attempt);
    onUpdateFound();
    const worker = candidate ?? registration.active;
    if (!worker) throw new Error("UPDATE_WORKER_MISSING");
    await waitForActivation(registration, worker, attempt);
    checkAttempt(attempt);
    if (registration.active !== worker || worker.state !== "activated") throw new Error("UPDATE_ACTIVE_PROOF_MISSING");
  } finally {
    stopListening();
  }
}

function refreshButton() {
  start.disabled = !(confirm.checked && activeAttempt === null && !complete);
}

async function onStart() {
  if (!confirm.checked || activeAttempt !== null || complete) return;
  const controller = new AbortController();
  const attempt = { signal: controller.signal, deadline: performance.now() + ATTEMPT_MS };
  activeAttempt = attempt;
  start.disabled = true;
  confirm.disabled = true;
  openLink.hidden = true;
  showStatus(TEXTS.searching);
  let timer = null;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => {
      controller.abort();
      reject(new Error("UPDATE_TIMEOUT"));
    }, ATTEMPT_MS);
  });
  try {
    await Promise.race([update(attempt), timeout]);
    checkAttempt(attempt);
    complete = true;
    start.hidden = true;
    confirmLabel.hidden = true;
    showStatus(TEXTS.ready);
    openLink.hidden = false;
    openLink.focus();
  } catch {
    showStatus(controller.signal.aborted ? TEXTS.timedOut : TEXTS.failed, true);
    start.textContent = TEXTS.retry;
  } finally {
    clearTimeout(timer);
    controller.abort();
    activeAttempt = null;
    if (!complete) {
      confirm.disabled = false;
      refreshButton();
    }
  }
}

// Inside another page's frame the page shows a notice and wires nothing (the same rule as the
// wallet's pages; this page loads none of their code).
function framed() {
  try {
    return window.self !== window.top;
  } catch {
    return true;
  }
}

if (framed()) {
  const notice = document.createElement("p");
  notice.className = "status error";
  notice.setAttribute("role", "alert");
  notice.textContent = TEXTS.framed;
  document.body.replaceChildren(notice);
} else {
  confirm.addEventListener("change", refreshButton);
  start.addEventListener("click", () => void onStart());
  if (!("serviceWorker" in navigator) || !window.isSecureContext) {
    confirm.disabled = true;
    start.disabled = true;
    showStatus(TEXTS.unavailable, true);
  } else {
    confirm.checked = false;
    start.disabled = true;
    openLink.hidden = true;
  }
}
