// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { createStatusLine, describeFailure, IDENTITY_REQUIRED_TEXT } from "./status-line";

class CodedError extends Error {
  constructor(
    readonly code: unknown,
    message: string,
  ) {
    super(message);
  }
}

describe("describeFailure", () => {
  it.each([
    ["a bare text", "Keystore write failed", "Keystore write failed"],
    ["code and message", new CodedError("WEAK_PASSWORD", "Use a password with at least 12 characters"), "WEAK_PASSWORD: Use a password with at least 12 characters"],
    ["identity required", new CodedError("NETWORK_IDENTITY_REQUIRED", "Choose an approved network identity before connecting"), IDENTITY_REQUIRED_TEXT],
    ["message equal to its code", new CodedError("NETWORK_TIMEOUT", "NETWORK_TIMEOUT"), "NETWORK_TIMEOUT"],
    ["message led by its code", new CodedError("NETWORK_IDENTITY_INVALID", "NETWORK_IDENTITY_INVALID: Unexpected fields"), "NETWORK_IDENTITY_INVALID: Unexpected fields"],
    ["numeric platform code", new DOMException("The operation was aborted.", "AbortError"), "The operation was aborted."],
    ["empty code", new CodedError("", "plain message"), "plain message"],
    ["plain error", new Error("boom"), "boom"],
  ])("%s", (_name, failure, text) => {
    expect(describeFailure(failure)).toBe(text);
  });
});

describe("status line", () => {
  it("writes the last text and the error class", () => {
    const output = document.createElement("output");
    const { setStatus, showError } = createStatusLine(output);
    showError(new CodedError("NO_WALLET", "No wallet has been created or imported"));
    expect(output.textContent).toBe("NO_WALLET: No wallet has been created or imported");
    expect(output.classList.contains("error")).toBe(true);
    setStatus("Wallet importiert und lokal verschlüsselt gespeichert.");
    expect(output.classList.contains("error")).toBe(false);
  });

  it("withBusy disables the button while the action runs and re-enables it on failure", async () => {
    const output = document.createElement("output");
    const button = document.createElement("button");
    button.disabled = true;
    const { withBusy } = createStatusLine(output);
    let seen: boolean | undefined;
    await expect(
      withBusy(button, async () => {
        seen = button.disabled;
        throw new Error("Keystore deletion failed");
      }),
    ).resolves.toBeUndefined();
    expect(seen).toBe(true);
    expect(button.disabled).toBe(false);
    expect(output.textContent).toBe("Keystore deletion failed");
    expect(output.classList.contains("error")).toBe(true);
  });

  it.each([
    ["focus dropped while disabled", () => undefined, "button"],
    ["focus moved by the action", (other: HTMLElement) => other.focus(), "other"],
    ["button hidden by the action", (_other: HTMLElement, section: HTMLElement) => void (section.hidden = true), "body"],
  ])("withBusy gives the focus back to its button: %s", async (_name, act, expected) => {
    document.body.innerHTML = `<section><button id="button"></button></section><input id="other" />`;
    const button = document.getElementById("button") as HTMLButtonElement;
    const other = document.getElementById("other")!;
    button.focus();
    const { withBusy } = createStatusLine(document.createElement("output"));
    await withBusy(button, async () => {
      // What WebKit does to a focused button when it is disabled (the test DOM keeps the focus there).
      button.disabled = false;
      button.blur();
      button.disabled = true;
      act(other, button.parentElement!);
    });
    expect(document.activeElement === document.body ? "body" : document.activeElement?.id).toBe(expected);
  });
});
