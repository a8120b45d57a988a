// One agent session through the official MCP TypeScript SDK, driven line by line: the SDK's stdio
// client starts brisvane-mcp, which reaches the app over its socket. After the handshake the
// script prints {"ready": true, "tools": [...]}; then for every line on standard input, a JSON
// object {"name", "arguments"}, it calls that tool and prints one line {"isError", "text"} (the
// SDK has checked the result against the protocol's schemas), or {"failed": "<message>"} when the
// call itself failed. End of input closes the session. A test drives the app between the lines
// (confirming a send on screen, for example).
//
// Usage: node session.mjs <path of brisvane-mcp>   (BRISVANE_SOCKET and BRISVANE_MCP_TOKEN are
// passed on to the program; the token never appears on a command line). With BRISVANE_SESSION_ENTRY
// set to a server entry as an agent client's configuration holds it ({"command", "args", "env"}),
// the session starts that entry instead, with the SDK's own default environment and the entry's
// variables, as an agent client does. BRISVANE_SESSION_CLIENT names the client (default
// "brisvane-session").

import { createInterface } from "node:readline";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport, getDefaultEnvironment } from "@modelcontextprotocol/sdk/client/stdio.js";
import { CallToolResultSchema } from "@modelcontextprotocol/sdk/types.js";

const entry = process.env.BRISVANE_SESSION_ENTRY ? JSON.parse(process.env.BRISVANE_SESSION_ENTRY) : null;
const program = entry ? entry.command : process.argv[2];
const env = entry
  ? { ...getDefaultEnvironment(), ...(entry.env ?? {}) }
  : {
      PATH: process.env.PATH ?? "/usr/bin:/bin",
      HOME: process.env.HOME ?? "/",
      BRISVANE_SOCKET: process.env.BRISVANE_SOCKET,
      BRISVANE_MCP_TOKEN: process.env.BRISVANE_MCP_TOKEN,
    };
for (const name of ["ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"])
  if (process.env[name]) env[name] = process.env[name];

const print = (value) => process.stdout.write(JSON.stringify(value) + "\n");
const transport = new StdioClientTransport({ command: program, args: entry?.args ?? [], env, stderr: "inherit" });
const client = new Client({ name: process.env.BRISVANE_SESSION_CLIENT ?? "brisvane-session", version: "1.0.0" });

try {
  await client.connect(transport);
  const tools = await client.listTools();
  print({ ready: true, tools: tools.tools.map((t) => t.name) });
  // A confirmation may wait on screen for minutes: the SDK's own request time-out must not
  // end the call first.
  for await (const line of createInterface({ input: process.stdin })) {
    if (!line.trim()) continue;
    const call = JSON.parse(line);
    try {
      const result = await client.callTool(call, CallToolResultSchema, { timeout: 600000 });
      print({ isError: result.isError === true, text: result.content.map((c) => c.text).join("") });
    } catch (error) {
      print({ failed: String(error?.message ?? error) });
    }
  }
  await client.close();
} catch (error) {
  process.stderr.write(`MCP session failed: ${error?.stack ?? error}\n`);
  try {
    await client.close();
  } catch {}
  process.exit(1);
}
