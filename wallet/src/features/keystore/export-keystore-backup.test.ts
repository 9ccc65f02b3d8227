// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { BACKUP_MISSING, BACKUP_NOT_CONFIRMED, exportKeystoreBackup } from "./export-keystore-backup.ts";

afterEach(() => vi.useRealTimers());

describe("exportKeystoreBackup", () => {
  it.each([[""], [undefined], [null], [5]])("refuses %j before any command or download", async (json) => {
    const invoke = vi.fn();
    const createObjectURL = vi.fn();
    await expect(
      exportKeystoreBackup(json, { native: false, invokeCommand: invoke, urlApi: { createObjectURL, revokeObjectURL: vi.fn() } }),
    ).rejects.toThrow(BACKUP_MISSING);
    await expect(exportKeystoreBackup(json, { native: true, invokeCommand: invoke })).rejects.toThrow(BACKUP_MISSING);
    expect(invoke).not.toHaveBeenCalled();
    expect(createObjectURL).not.toHaveBeenCalled();
  });

  it("on the desktop answers the command's flag and sends the text alone", async () => {
    const invoke = vi.fn().mockResolvedValueOnce(true).mockResolvedValueOnce(false);
    await expect(exportKeystoreBackup("{}", { native: true, invokeCommand: invoke, filename: "x.json" })).resolves.toBe(true);
    await expect(exportKeystoreBackup("{}", { native: true, invokeCommand: invoke })).resolves.toBe(false);
    expect(invoke).toHaveBeenNthCalledWith(1, "keystore_export", { json: "{}" });
  });

  it("on the desktop refuses an answer that is not a flag and passes rejections on", async () => {
    await expect(exportKeystoreBackup("{}", { native: true, invokeCommand: async () => "true" })).rejects.toThrow(
      BACKUP_NOT_CONFIRMED,
    );
    const text = "Backup konnte nicht erstellt werden. Bitte einen neuen Dateinamen wählen.";
    await expect(exportKeystoreBackup("{}", { native: true, invokeCommand: () => Promise.reject(text) })).rejects.toBe(text);
  });

  it("in a browser downloads the text under the file name and revokes the link after a second", async () => {
    vi.useFakeTimers();
    let blob: Blob | undefined;
    const urlApi = {
      createObjectURL: vi.fn((b: Blob) => {
        blob = b;
        return "blob:qor/1";
      }),
      revokeObjectURL: vi.fn(),
    };
    const clicked: HTMLAnchorElement[] = [];
    const documentRef = {
      createElement: (tag: string) => {
        const a = document.createElement(tag) as HTMLAnchorElement;
        a.click = () => void clicked.push(a);
        return a;
      },
    } as Pick<Document, "createElement">;
    const json = '{\n  "version": 3\n}';
    await expect(exportKeystoreBackup(json, { native: false, urlApi, documentRef, filename: "mine.json" })).resolves.toBe(true);
    expect(clicked).toHaveLength(1);
    expect(clicked[0]!.download).toBe("mine.json");
    expect(clicked[0]!.getAttribute("href")).toBe("blob:qor/1");
    expect(clicked[0]!.isConnected).toBe(false);
    expect(blob!.type).toBe("application/json");
    expect(await blob!.text()).toBe(json);
    vi.advanceTimersByTime(999);
    expect(urlApi.revokeObjectURL).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(urlApi.revokeObjectURL).toHaveBeenCalledWith("blob:qor/1");

    await exportKeystoreBackup(json, { native: false, urlApi, documentRef });
    expect(clicked[1]!.download).toBe("qor-keystore.json");
  });
});
