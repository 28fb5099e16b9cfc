// One session of the official MCP client with the server program, driven line by line
// by a test in another language: each line of standard input is a tool call
// {"name": ..., "arguments": {...}}, answered by one line on standard output, the
// result as the client got it ({"content": [...], "isError": ...}) or {"error": message}
// when the call was refused. The session ends with standard input.
// Usage: node MCPSession.mjs <path to OrvoMediaMCP>   (the server gets this environment)
import { createInterface } from 'node:readline';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const client = new Client({ name: 'orvo-test-session', version: '1.0.0' });
await client.connect(new StdioClientTransport({ command: process.argv[2], args: [], env: process.env, stderr: 'inherit' }));
console.log(JSON.stringify({ connected: true }));
for await (const line of createInterface({ input: process.stdin })) {
    if (line.trim() === '') {
        continue;
    }
    const { name, arguments: args } = JSON.parse(line);
    try {
        console.log(JSON.stringify(await client.callTool({ name, arguments: args })));
    } catch (error) {
        console.log(JSON.stringify({ error: String(error.message ?? error) }));
    }
}
await client.close();
