// The product's server as the till's hub registration sees it: a loopback
// HTTP server that records each request and answers with what the test
// queued (or an empty object).
import { type IncomingHttpHeaders, type Server, createServer } from "node:http";
import type { AddressInfo } from "node:net";

export interface Received {
  method: string;
  url: string;
  headers: IncomingHttpHeaders;
  body: Record<string, unknown>;
}

export interface FakeServer {
  url: string;
  received: Received[];
  // Answers the next requests in order; then {}.
  answers: { status?: number; body: unknown }[];
  close(): Promise<void>;
}

export async function startFakeServer(host = "127.0.0.1"): Promise<FakeServer> {
  const received: Received[] = [];
  const answers: FakeServer["answers"] = [];
  const server: Server = createServer((request, response) => {
    const chunks: Buffer[] = [];
    request.on("data", (chunk: Buffer) => chunks.push(chunk));
    request.on("end", () => {
      let body: Record<string, unknown>;
      try {
        body = JSON.parse(Buffer.concat(chunks).toString("utf8")) as Record<string, unknown>;
      } catch {
        body = {};
      }
      received.push({ method: request.method ?? "", url: request.url ?? "", headers: request.headers, body });
      const answer = answers.shift() ?? { body: {} };
      response.writeHead(answer.status ?? 200, { "content-type": "application/json" });
      response.end(JSON.stringify(answer.body));
    });
  });
  await new Promise<void>((resolve) => server.listen(0, host, resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://${host}:${port}/api/lan-hub/register`,
    received,
    answers,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
