// The MCP TypeScript SDK's client as a peer of the tool server: it starts the
// bridge (the command after "--") over stdio, initializes, lists the tools and
// makes the calls of PLAN.json in order, each result checked by the SDK's own
// schemas. Prints one line "RESULT <json>".
//   node sdk_client.mjs PLAN.json -- ovex-owner mcp ...
import { readFileSync } from "node:fs";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const argv = process.argv.slice(2);
const plan = JSON.parse(readFileSync(argv[0], "utf8"));
const bridge = argv.slice(argv.indexOf("--") + 1);
// The whole environment: an emulator of a cross build takes its settings from there.
const transport = new StdioClientTransport({
  command: bridge[0],
  args: bridge.slice(1),
  env: process.env,
  stderr: "inherit",
});
const client = new Client({ name: "ovex-sdk-peer", version: "1.0.0" });
const out = { calls: [] };
try {
  await client.connect(transport);
  out.server = client.getServerVersion();
  out.tools = (await client.listTools()).tools.map((tool) => tool.name);
  await client.ping();
  for (const call of plan) {
    try {
      const result = await client.callTool({ name: call.name, arguments: call.arguments ?? {} });
      out.calls.push({ name: call.name, result });
    } catch (error) {
      out.calls.push({ name: call.name, error: { code: error.code, message: String(error.message) } });
    }
  }
} catch (error) {
  out.failure = String(error && error.stack ? error.stack : error);
}
console.log("RESULT " + JSON.stringify(out));
await client.close().catch(() => {});
process.exit(0);
