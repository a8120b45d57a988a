// Drives brisvane-mcp with the official MCP TypeScript SDK over its stdio client transport:
// handshake, tool listing, a read, a search, a send the user approves and one the user refuses.
// The SDK checks every result against the protocol's schemas; any failure (a schema error
// included) ends the script with status 1. On success it prints one JSON object of what it saw.
//
// Usage: node client.mjs <path of brisvane-mcp>   (BRISVANE_SOCKET and BRISVANE_MCP_TOKEN are
// passed on to the program; the token never appears on a command line)

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { CallToolResultSchema } from "@modelcontextprotocol/sdk/types.js";

const program = process.argv[2];
const env = {
  PATH: process.env.PATH ?? "/usr/bin:/bin",
  HOME: process.env.HOME ?? "/",
  BRISVANE_SOCKET: process.env.BRISVANE_SOCKET,
  BRISVANE_MCP_TOKEN: process.env.BRISVANE_MCP_TOKEN,
};
for (const name of ["ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"])
  if (process.env[name]) env[name] = process.env[name];

const transport = new StdioClientTransport({ command: program, args: [], env, stderr: "inherit" });
const client = new Client({ name: "brisvane-test-client", version: "1.0.0" });

function textOf(result) {
  CallToolResultSchema.parse(result);
  return { isError: result.isError === true, text: result.content.map((c) => c.text).join("") };
}

try {
  await client.connect(transport);
  const server = client.getServerVersion();
  const tools = await client.listTools();
  const read = await client.callTool({ name: "read_message", arguments: { message_id: "msg_1" } });
  const search = await client.callTool({
    name: "search_messages",
    arguments: { query: "invoice", limit: 5 },
  });
  const send = {
    name: "send_message",
    arguments: { account: "work@example.com", to: ["ann@example.com"], subject: "Hi", body: "Hello" },
  };
  const approved = await client.callTool(send);
  const refused = await client.callTool(send);
  await client.close();
  process.stdout.write(
    JSON.stringify({
      server,
      protocolVersion: transport._protocolVersion ?? null,
      tools: tools.tools.map((t) => t.name),
      read: textOf(read),
      search: textOf(search),
      approved: textOf(approved),
      refused: textOf(refused),
    }) + "\n",
  );
} catch (error) {
  process.stderr.write(`MCP client failed: ${error?.stack ?? error}\n`);
  try {
    await client.close();
  } catch {}
  process.exit(1);
}
