// Drives the OrvoMediaMCP program with the official MCP TypeScript SDK client over stdio.
// Usage: node MCPClientTest.mjs <path to OrvoMediaMCP>
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';

const home = mkdtempSync(join(tmpdir(), 'orvo-mcp-client-'));
let passed = 0;
let failed = 0;

async function check(name, body) {
    try {
        await body();
        passed += 1;
        console.log(`ok - ${name}`);
    } catch (error) {
        failed += 1;
        console.log(`not ok - ${name}\n${error.stack}`);
    }
}

// The SDK passes only a few variables to the child: HOME is given explicitly so the
// server never looks at the real user's folders.
const transport = new StdioClientTransport({
    command: process.argv[2],
    args: [],
    env: { HOME: home, PATH: process.env.PATH ?? '/usr/bin:/bin' },
    stderr: 'inherit',
});
let negotiated;
transport.setProtocolVersion = (version) => { negotiated = version; };
const client = new Client({ name: 'orvo-test-client', version: '1.0.0' });

try {
    await check('connect and handshake', async () => {
        await client.connect(transport);
        assert.deepEqual(client.getServerVersion(), { name: 'orvo-media', version: '1.0.0' });
        assert.deepEqual(client.getServerCapabilities(), { tools: {} });
        assert.equal(negotiated, '2024-11-05');
    });
    await check('ping', async () => {
        assert.deepEqual(await client.ping(), {});
    });
    await check('listTools', async () => {
        const listed = await client.listTools();
        assert.ok(Array.isArray(listed.tools));
        assert.equal(listed.nextCursor, undefined);
    });
    await check('callTool of an unknown tool is refused', async () => {
        await assert.rejects(client.callTool({ name: 'no_such_tool', arguments: {} }), (error) => {
            assert.ok(error instanceof McpError, String(error));
            assert.equal(error.code, -32000);
            assert.match(error.message, /Unknown tool: no_such_tool$/);
            return true;
        });
    });
} finally {
    await client.close();
    rmSync(home, { recursive: true, force: true });
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
