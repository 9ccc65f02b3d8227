// A fake network service on loopback HTTPS, with a certificate for 127.0.0.1 made by openssl for this
// run only. Browsers trust it through the launch flag `trustFlag` (its key's SPKI hash), given to the
// test's own browser; nothing in the wallet is told to accept it.
import { execFileSync } from "node:child_process";
import { X509Certificate, createHash } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import type { IncomingMessage, ServerResponse } from "node:http";
import { createServer, type Server } from "node:https";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

export interface TestCertificate {
  readonly key: string;
  readonly cert: string;
  /** The Chromium flag that trusts exactly this certificate's key. */
  readonly trustFlag: string;
}

export function makeTestCertificate(): TestCertificate {
  const dir = mkdtempSync(join(tmpdir(), "qor-test-cert-"));
  try {
    execFileSync(
      "openssl",
      [
        "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "1",
        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
        "-keyout", join(dir, "key.pem"), "-out", join(dir, "cert.pem"),
      ],
      { stdio: "ignore" },
    );
    const key = readFileSync(join(dir, "key.pem"), "utf8");
    const cert = readFileSync(join(dir, "cert.pem"), "utf8");
    const spki = new X509Certificate(cert).publicKey.export({ type: "spki", format: "der" });
    const hash = createHash("sha256").update(spki).digest("base64");
    return { key, cert, trustFlag: `--ignore-certificate-errors-spki-list=${hash}` };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export type ServiceHandler = (request: IncomingMessage, body: string) => Promise<{ status: number; body: unknown }>;

export interface HttpsService {
  readonly origin: string;
  readonly requests: string[];
  close(): Promise<void>;
}

export async function startHttpsService(certificate: TestCertificate, handle: ServiceHandler): Promise<HttpsService> {
  const requests: string[] = [];
  const cors = { "access-control-allow-origin": "*", "access-control-allow-headers": "content-type", "access-control-allow-methods": "GET, POST" };
  const server: Server = createServer({ key: certificate.key, cert: certificate.cert }, (request: IncomingMessage, response: ServerResponse) => {
    if (request.method === "OPTIONS") {
      response.writeHead(204, cors).end();
      return;
    }
    const chunks: Buffer[] = [];
    request.on("data", (chunk: Buffer) => chunks.push(chunk));
    request.on("end", () => {
      requests.push(`${request.method} ${request.url}`);
      handle(request, Buffer.concat(chunks).toString("utf8"))
        .catch((failure: unknown) => ({ status: 500, body: { error: "FAKE_SERVICE_FAILED", detail: String(failure) } }))
        .then(({ status, body }) => {
          response.writeHead(status, { ...cors, "content-type": "application/json" });
          response.end(JSON.stringify(body));
        });
    });
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  return {
    origin: `https://127.0.0.1:${(server.address() as AddressInfo).port}`,
    requests,
    close: () =>
      new Promise<void>((done, fail) => {
        server.closeAllConnections();
        server.close((error) => (error ? fail(error) : done()));
      }),
  };
}
