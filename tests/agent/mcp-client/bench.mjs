// Latency of a read tool call (list_accounts), in milliseconds per call, four ways:
//   "sdk"       the official MCP client through brisvane-mcp to the app: what an agent sees;
//   "socket"    the same request over one kept-open socket to the app: the floor, the app's own
//               work and one socket round trip;
//   "helper"    the same tool call written as JSON-RPC lines to brisvane-mcp, without the SDK:
//               what the helper and the app take without the client's own work;
//   "sdk_alone" the SDK's call to a stdio server that answers at once (this script, run with
//               --answer-at-once): the client's own cost, which no server can go below.
// Calls run one after another, after a warm-up.
//
// Usage: node bench.mjs <path of brisvane-mcp> [calls, default 200]
//   BRISVANE_SOCKET and BRISVANE_MCP_TOKEN name a running app (or a stand-in) that accepts the
//   token; they are passed on to the program.
// Prints one JSON object: {"calls", "sdk": {p50, p90, p99, mean}, "socket": {...},
// "helper": {...}, "sdk_alone": {...}, "ratio_p50"} (sdk over socket).
//
// The helper's tests run it against a stand-in app (BrisvaneMCPBench in StdioProgramTests.cpp);
// for figures, run that test from an optimised tree with BRISVANE_MCP_BENCH_CALLS=200.

import { spawn } from "node:child_process";
import { createHash, randomUUID } from "node:crypto";
import { once } from "node:events";
import net from "node:net";
import { performance } from "node:perf_hooks";
import { fileURLToPath } from "node:url";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const warmUp = 50;
const clientInfo = { name: "brisvane-bench", version: "1.0.0" };
const tool = { name: "list_accounts", arguments: {} };

function summary(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const round = (ms) => Math.round(ms * 1000) / 1000;
  return {
    p50: round(at(0.5)),
    p90: round(at(0.9)),
    p99: round(at(0.99)),
    mean: round(sorted.reduce((a, b) => a + b, 0) / sorted.length),
  };
}

async function timed(count, call) {
  for (let i = 0; i < warmUp; ++i) await call();
  const times = [];
  for (let i = 0; i < count; ++i) {
    const start = performance.now();
    await call();
    times.push(performance.now() - start);
  }
  return times;
}

// Calls `each` with every complete line that arrives on the stream.
function onLines(readable, each) {
  readable.setEncoding("utf8");
  let buffer = "";
  readable.on("data", (chunk) => {
    buffer += chunk;
    let end;
    while ((end = buffer.indexOf("\n")) >= 0) {
      const line = buffer.slice(0, end);
      buffer = buffer.slice(end + 1);
      each(JSON.parse(line));
    }
  });
}

// One request at a time: writes a message as a line and waits for the next line that comes back.
function lineExchange(readable, write) {
  let waiting = null;
  onLines(readable, (message) => {
    const resolve = waiting;
    waiting = null;
    resolve?.(message);
  });
  return (message) =>
    new Promise((resolve) => {
      waiting = resolve;
      write(JSON.stringify(message) + "\n");
    });
}

function answerAtOnce() {
  const answers = {
    initialize: {
      protocolVersion: "2025-06-18",
      capabilities: { tools: { listChanged: false } },
      serverInfo: { name: "instant", version: "1" },
    },
    "tools/call": { content: [{ type: "text", text: '{"accounts":[]}' }], isError: false },
  };
  onLines(process.stdin, (message) => {
    if (message.id === undefined) return;
    const result = answers[message.method] ?? {};
    process.stdout.write(JSON.stringify({ jsonrpc: "2.0", id: message.id, result }) + "\n");
  });
}

function helperEnvironment() {
  const env = { PATH: process.env.PATH ?? "/usr/bin:/bin", HOME: process.env.HOME ?? "/" };
  for (const name of ["BRISVANE_SOCKET", "BRISVANE_MCP_TOKEN", "ASAN_OPTIONS", "UBSAN_OPTIONS"])
    if (process.env[name]) env[name] = process.env[name];
  return env;
}

// The frames brisvane-mcp sends for this client: a hello, then the call, on one connection.
async function overSocket(calls) {
  const socket = net.createConnection(process.env.BRISVANE_SOCKET);
  await once(socket, "connect");
  const exchange = lineExchange(socket, (line) => socket.write(line));
  const session =
    "c" +
    createHash("sha256")
      .update(`${clientInfo.name}|${clientInfo.version}`)
      .digest("hex")
      .slice(0, 24);
  const base = {
    v: 1,
    token: process.env.BRISVANE_MCP_TOKEN,
    client: clientInfo,
    session,
    connection: randomUUID().toUpperCase(),
  };
  const hello = await exchange({ ...base, op: "hello" });
  if (hello.ok !== true) throw new Error(`hello refused: ${JSON.stringify(hello)}`);
  const frame = { ...base, op: "call", ...tool };
  const times = await timed(calls, async () => {
    const reply = await exchange(frame);
    if (reply.ok !== true || reply.isError === true)
      throw new Error(`call refused: ${JSON.stringify(reply)}`);
  });
  socket.end();
  return times;
}

async function helperWithoutSDK(program, calls) {
  const child = spawn(program, [], { env: helperEnvironment(), stdio: ["pipe", "pipe", "inherit"] });
  const ask = lineExchange(child.stdout, (line) => child.stdin.write(line));
  let id = 0;
  const request = (method, params) => ask({ jsonrpc: "2.0", id: ++id, method, params });
  const hello = await request("initialize", {
    protocolVersion: "2025-06-18",
    capabilities: {},
    clientInfo,
  });
  if (!hello.result) throw new Error(`initialize failed: ${JSON.stringify(hello)}`);
  const times = await timed(calls, async () => {
    const reply = await request("tools/call", tool);
    if (!reply.result || reply.result.isError === true)
      throw new Error(`call failed: ${JSON.stringify(reply)}`);
  });
  child.stdin.end();
  await once(child, "exit");
  return times;
}

async function throughSDK(command, args, calls) {
  const transport = new StdioClientTransport({ command, args, env: helperEnvironment(), stderr: "inherit" });
  const client = new Client(clientInfo);
  await client.connect(transport);
  const times = await timed(calls, async () => {
    const result = await client.callTool(tool);
    if (result.isError === true) throw new Error(`call failed: ${JSON.stringify(result)}`);
  });
  await client.close();
  return times;
}

async function main(program, calls) {
  const socket = summary(await overSocket(calls));
  const helper = summary(await helperWithoutSDK(program, calls));
  const sdk = summary(await throughSDK(program, [], calls));
  const self = fileURLToPath(import.meta.url);
  const sdkAlone = summary(await throughSDK(process.execPath, [self, "--answer-at-once"], calls));
  const ratio = Math.round((sdk.p50 / socket.p50) * 100) / 100;
  return { calls, sdk, socket, helper, sdk_alone: sdkAlone, ratio_p50: ratio };
}

if (process.argv[2] === "--answer-at-once") {
  answerAtOnce();
} else {
  try {
    const figures = await main(process.argv[2], Number(process.argv[3] ?? 200));
    process.stdout.write(JSON.stringify(figures) + "\n");
  } catch (error) {
    process.stderr.write(`bench failed: ${error?.stack ?? error}\n`);
    process.exit(1);
  }
}
