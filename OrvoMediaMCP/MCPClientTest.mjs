// Drives the OrvoMediaMCP program with the official MCP TypeScript SDK client over stdio,
// through the flows a user runs: discover the tools, browse a drive, search the catalog,
// plan and then make a move, read the journal, undo the move, and trash a clip.
// Usage: node MCPClientTest.mjs <path to OrvoMediaMCP>
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';

// The server writes only onto drives, the mount points in the volumes root, so the test
// mounts one: it runs itself again in a mount namespace of its own (root only), whose
// mounts no other process sees and which ends with it.
if (process.env.ORVO_MCP_TEST_NAMESPACE === undefined) {
    if (process.getuid() !== 0) {
        console.log('skipped: a private mount namespace needs root');
        process.exit(77);
    }
    const run = spawnSync('unshare', ['--mount', '--propagation', 'private', process.execPath, ...process.argv.slice(1)],
        { stdio: 'inherit', env: { ...process.env, ORVO_MCP_TEST_NAMESPACE: '1' } });
    process.exit(run.status ?? 1);
}

// Everything lives in one temporary folder: the home (with its support folder and
// catalog), the volumes root with one drive (a tmpfs) and a folder beside it that is no
// drive, and a projects folder named as an extra root.
const base = realpathSync(mkdtempSync(join(tmpdir(), 'orvo-mcp-client-')));
const home = join(base, 'home');
const volumes = join(base, 'Volumes');
const drive = join(volumes, 'Shuttle');
const archive = join(volumes, 'Archive');
const leftover = join(volumes, 'Leftover');
const projects = join(base, 'Projects');
const card = join(drive, 'card');
const scratch = join(projects, 'Scratch');
const mounted = [];
function mountTmpfs(point) {
    mkdirSync(point, { recursive: true });
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=16m', 'tmpfs', point]);
    mounted.unshift(point);
}
mountTmpfs(drive);
for (const folder of [home, leftover, projects, join(drive, 'clips'), join(drive, 'selects')]) {
    mkdirSync(folder, { recursive: true });
}
writeFileSync(join(drive, 'clips', 'A001_C002.mov'), 'frames of the first clip');
writeFileSync(join(drive, 'clips', 'B002_C001.mov'), 'frames of the second clip');
const catalogFile = join(home, '.local/share/STAVRA/file-catalog/orvo-catalog.sqlite');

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

// The SDK passes only the variables it is given to the child, so the server sees the
// temporary home and volumes root and never the real user's folders.
const transport = new StdioClientTransport({
    command: process.argv[2],
    args: [],
    env: { HOME: home, ORVO_VOLUMES_ROOT: volumes, ORVO_MCP_EXTRA_ROOTS: projects, PATH: process.env.PATH ?? '/usr/bin:/bin' },
    stderr: 'inherit',
});
let negotiated;
transport.setProtocolVersion = (version) => { negotiated = version; };
const client = new Client({ name: 'orvo-test-client', version: '1.0.0' });

// A tool's one text item, parsed as JSON.
async function call(name, args) {
    const result = await client.callTool({ name, arguments: args });
    assert.equal(result.content.length, 1);
    assert.equal(result.content[0].type, 'text');
    assert.equal(result.isError, undefined);
    return JSON.parse(result.content[0].text);
}

// As another program writing the catalog would, the shell waits for the server's own
// writes at open (the name index) instead of failing on a busy file.
function sqlite(sql) {
    execFileSync('sqlite3', ['-cmd', '.timeout 10000', catalogFile, sql]);
}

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
    await check('listTools names the twelve tools in order and every allowed root', async () => {
        const listed = await client.listTools();
        assert.deepEqual(listed.tools.map((tool) => tool.name), [
            'volumes', 'browse', 'catalog_search', 'catalog_drives', 'duplicates', 'transfer_state',
            'moves_audit', 'fs_rename', 'fs_mkdir', 'fs_move', 'fs_trash', 'fs_undo',
        ]);
        assert.equal(listed.nextCursor, undefined);
        const property = (tool, name) => listed.tools.find((each) => each.name === tool).inputSchema.properties[name];
        assert.equal(property('browse', 'dir').description, `Absolute directory path under ${volumes} or ${projects}.`);
        assert.equal(property('fs_move', 'sources').description,
            `Absolute source paths under ${volumes} or ${projects} (max 500).`);
    });
    await check('volumes lists the drive, not the folder beside it; browse', async () => {
        const found = await call('volumes', {});
        assert.deepEqual(found.volumes.map((volume) => [volume.name, volume.path, volume.totalBytes]),
            [['Shuttle', drive, 16 * 1024 * 1024]]);
        const page = await call('browse', { dir: join(drive, 'clips') });
        assert.equal(page.total, 2);
        assert.deepEqual(page.entries.map((entry) => [entry.name, entry.isDir, entry.size]),
            [['A001_C002.mov', false, 24], ['B002_C001.mov', false, 25]]);
    });
    await check('catalog_search on a fixture catalog', async () => {
        // The first catalog call makes the catalog; the sqlite3 shell then records the
        // drive and its files as the drive agent would.
        assert.deepEqual(await call('catalog_drives', {}), { drives: [] });
        const rows = [['clips', 'clips', '', null, 1], ['clips/A001_C002.mov', 'A001_C002.mov', 'clips', 24, 0],
            ['clips/B002_C001.mov', 'B002_C001.mov', 'clips', 25, 0]];
        sqlite(`INSERT INTO drives (drive_id, name, mount_path, is_connected) VALUES ('d-shuttle', 'Shuttle', '${drive}', 1);`
            + rows.map(([path, name, parent, size, folder]) =>
                `INSERT INTO files (drive_id, relative_path, file_name, parent_directory, file_size, is_directory, reachable)`
                + ` VALUES ('d-shuttle', '${path}', '${name}', '${parent}', ${size ?? 'NULL'}, ${folder}, 1);`
                + `INSERT INTO files_fts (drive_id, relative_path, file_name, path_text)`
                + ` VALUES ('d-shuttle', '${path}', '${name}', '${name} ${path} Shuttle');`).join(''));
        const found = await call('catalog_search', { query: 'A001' });
        assert.deepEqual(found.hits, [{
            drive: 'Shuttle', driveId: 'd-shuttle', relativePath: 'clips/A001_C002.mov', fileName: 'A001_C002.mov',
            size: 24, isDir: false, reachable: true, mounted: true,
        }]);
        await assert.rejects(client.callTool({ name: 'catalog_search', arguments: { query: ' a ' } }), (error) => {
            assert.ok(error instanceof McpError, String(error));
            assert.equal(error.code, -32000);
            assert.match(error.message, /Query needs at least 2 characters\.$/);
            return true;
        });
    });
    await check('a catalog that cannot be read is a tool error naming the file and the reason', async () => {
        // Each case has a home of its own, so a server of its own opens that catalog.
        const garbage = 'this is no catalog\n'.repeat(256);
        const cases = [
            { name: 'text', reason: 'is not a database', put: (file) => writeFileSync(file, garbage),
              mend: (file) => rmSync(file) },
            { name: 'folder', reason: 'is a folder, not a database file', put: (file) => mkdirSync(file) },
            { name: 'read-only folder', reason: 'cannot be created: Read-only file system',
              put: (file, folder) => {
                  execFileSync('mount', ['--bind', folder, folder]);
                  execFileSync('mount', ['-o', 'remount,bind,ro', folder]);
              },
              mend: (file, folder) => execFileSync('umount', [folder]) },
            { name: 'full disk', reason: 'cannot be written: no room left on its disk',
              put: (file, folder) => {
                  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64k', 'tmpfs', folder]);
                  spawnSync('dd', ['if=/dev/zero', `of=${join(folder, 'filler')}`, 'bs=4k']);
              } },
        ];
        const clip = join(drive, 'clips', 'A001_C002.mov');
        for (const { name, reason, put, mend } of cases) {
            const caseHome = join(base, `home for ${name}`);
            const folder = join(caseHome, '.local/share/STAVRA/file-catalog');
            const file = join(folder, 'orvo-catalog.sqlite');
            mkdirSync(folder, { recursive: true });
            put(file, folder);
            const other = new Client({ name: 'orvo-test-client', version: '1.0.0' });
            await other.connect(new StdioClientTransport({
                command: process.argv[2],
                args: [],
                env: { HOME: caseHome, ORVO_VOLUMES_ROOT: volumes, PATH: process.env.PATH ?? '/usr/bin:/bin' },
                stderr: 'inherit',
            }));
            try {
                for (const [tool, args] of [['catalog_drives', {}], ['catalog_search', { query: 'A001' }],
                    ['duplicates', { path: clip }]]) {
                    const result = await other.callTool({ name: tool, arguments: args });
                    assert.equal(result.isError, true, `${name}: ${tool} answered ${JSON.stringify(result)}`);
                    assert.deepEqual(result.content, [{ type: 'text', text: `The catalog ${file} ${reason}` }]);
                }
                if (name === 'text') {
                    assert.equal(readFileSync(file, 'utf8'), garbage, 'the file is left as it was');
                }
                // Mended while the server runs: the next call opens the catalog again.
                if (mend) {
                    mend(file, folder);
                    const result = await other.callTool({ name: 'catalog_drives', arguments: {} });
                    assert.equal(result.isError, undefined, `${name}: ${JSON.stringify(result)}`);
                    assert.deepEqual(JSON.parse(result.content[0].text), { drives: [] });
                }
            } finally {
                await other.close();
                spawnSync('umount', [folder]);
            }
        }
    });

    const clip = join(drive, 'clips', 'A001_C002.mov');
    const moved = join(drive, 'selects', 'A001_C002.mov');
    let moveId;
    await check('fs_move plans first, then moves', async () => {
        const plan = await call('fs_move', { sources: [clip], destDir: join(drive, 'selects') });
        assert.deepEqual(plan, { dryRun: true, planned: [`${clip} → ${moved}`], transferActive: false, wouldBlock: false });
        assert.ok(existsSync(clip), 'a dry run changes nothing');
        const done = await call('fs_move', { sources: [clip], destDir: join(drive, 'selects'), dryRun: false });
        assert.deepEqual(done, { moved: [{ from: clip, to: moved }], skipped: [] });
        assert.ok(!existsSync(clip));
        assert.equal(readFileSync(moved, 'utf8'), 'frames of the first clip');
    });
    await check('moves_audit shows the move', async () => {
        const audit = await call('moves_audit', { limit: 5 });
        assert.equal(audit.moves.length, 1);
        const [record] = audit.moves;
        assert.equal(record.source, clip);
        assert.equal(record.destination, moved);
        assert.equal(record.context, 'orvo-mcp:move');
        assert.equal(record.status, 'ok');
        moveId = record.id;
    });
    await check('fs_undo puts it back', async () => {
        const undone = await call('fs_undo', { moveId, dryRun: false });
        assert.deepEqual(undone, { from: moved, to: clip });
        assert.ok(existsSync(clip));
        assert.ok(!existsSync(moved));
        await assert.rejects(client.callTool({ name: 'fs_undo', arguments: { moveId } }), /Cannot undo: .* is gone\.$/);
    });
    await check('a folder in the volumes root that is no drive is never written; an extra root is', async () => {
        const clip = join(drive, 'clips', 'A001_C002.mov');
        for (const dryRun of [true, false]) {
            await assert.rejects(client.callTool({ name: 'fs_move', arguments: { sources: [clip], destDir: leftover, dryRun } }),
                (error) => {
                    assert.ok(error instanceof McpError, String(error));
                    assert.equal(error.code, -32000);
                    assert.match(error.message, new RegExp(`Refused: no drive is mounted at ${leftover} — `));
                    return true;
                });
        }
        assert.deepEqual(readdirSync(leftover), []);
        assert.ok(existsSync(clip));
        assert.deepEqual(await call('fs_mkdir', { dir: join(projects, 'Edit'), dryRun: false }),
            { path: join(projects, 'Edit'), created: true });
    });
    await check('a refused name shows its control characters', async () => {
        await assert.rejects(client.callTool({ name: 'fs_rename',
            arguments: { path: join(drive, 'clips', 'A001_C002.mov'), newName: 'a\u0000b' } }), (error) => {
            assert.ok(error instanceof McpError, String(error));
            assert.match(error.message, /Invalid name: a\\u0000b$/);
            return true;
        });
    });
    await check('fs_trash sends the clip to the Trash folder', async () => {
        const doomed = join(drive, 'clips', 'B002_C001.mov');
        assert.deepEqual(await call('fs_trash', { paths: [doomed], dryRun: false }), { trashed: [doomed] });
        assert.ok(!existsSync(doomed));
        // The freedesktop Trash on disk, at the top of the drive: an info file naming
        // where the item was on the drive, and the item under files/ with the same name.
        const trash = join(drive, `.Trash-${process.getuid()}`);
        const infos = readdirSync(join(trash, 'info')).filter((name) => name.endsWith('.trashinfo'));
        const entry = infos.find((name) => {
            const path = /^Path=(.*)$/m.exec(readFileSync(join(trash, 'info', name), 'utf8'))?.[1];
            return path !== undefined && decodeURIComponent(path) === 'clips/B002_C001.mov';
        });
        assert.ok(entry, `no trash info names ${doomed}: ${infos}`);
        const item = join(trash, 'files', entry.slice(0, -'.trashinfo'.length));
        assert.equal(readFileSync(item, 'utf8'), 'frames of the second clip');
        const audit = await call('moves_audit', { limit: 1 });
        assert.equal(audit.moves[0].source, doomed);
        assert.equal(audit.moves[0].context, 'orvo-mcp:trash');
    });
    await check('a mount point is never renamed, moved or trashed, not even planned', async () => {
        // A second drive, a card mounted in a folder of the first and a scratch disk in
        // the projects folder.
        mountTmpfs(archive);
        mountTmpfs(card);
        mountTmpfs(scratch);
        mkdirSync(join(archive, 'Day1'));
        for (const [folder, name] of [[join(archive, 'Day1'), 'old.mov'], [card, 'C0001.MP4'], [scratch, 'render.mov']]) {
            writeFileSync(join(folder, name), 'kept where it is');
        }
        // A folder of the first drive with a card mounted inside: moving or trashing it
        // would carry the mounted card along.
        const holder = join(drive, 'offload');
        const heldCard = join(holder, 'B001');
        mountTmpfs(heldCard);
        writeFileSync(join(heldCard, 'C0002.MP4'), 'kept where it is');
        const journaled = (await call('moves_audit', { limit: 100 })).moves.length;
        const clip = join(drive, 'clips', 'A001_C002.mov');
        const refusals = [[archive, 'is a mount point'], [card, 'is a mount point'], [scratch, 'is a mount point'],
            [holder, `holds the mount point ${heldCard}`]];
        for (const [point, why] of refusals) {
            for (const dryRun of [true, false]) {
                for (const [name, args] of [
                    ['fs_trash', { paths: [point], dryRun }],
                    ['fs_rename', { path: point, newName: 'Renamed', dryRun }],
                    // The clip listed first stays where it is: the call is refused as a whole.
                    ['fs_move', { sources: [clip, point], destDir: join(drive, 'selects'), dryRun }],
                ]) {
                    await assert.rejects(client.callTool({ name, arguments: args }), (error) => {
                        assert.ok(error instanceof McpError, String(error));
                        assert.equal(error.code, -32000);
                        assert.ok(error.message.endsWith(`Refused: ${point} ${why} — a mounted drive`
                            + ' cannot be renamed, moved or trashed.'), `${name} ${JSON.stringify(args)}: ${error.message}`);
                        return true;
                    });
                }
            }
        }
        const mountInfo = readFileSync('/proc/self/mountinfo', 'utf8').split('\n').map((line) => line.split(' ')[4]);
        for (const point of [archive, card, scratch, heldCard]) {
            assert.ok(mountInfo.includes(point), `${point} is still mounted`);
            assert.ok(!existsSync(join(drive, 'selects', basename(point))), `nothing of ${point} was copied`);
        }
        assert.deepEqual(readdirSync(archive).sort(), ['Day1']);
        assert.equal(readFileSync(join(archive, 'Day1', 'old.mov'), 'utf8'), 'kept where it is');
        assert.deepEqual(readdirSync(card), ['C0001.MP4']);
        assert.deepEqual(readdirSync(scratch), ['render.mov']);
        assert.deepEqual(readdirSync(heldCard), ['C0002.MP4']);
        assert.ok(!existsSync(join(drive, 'selects', 'offload')), 'nothing of the folder was copied');
        assert.ok(existsSync(clip));
        assert.ok(!existsSync(join(drive, 'selects', 'A001_C002.mov')));
        assert.equal((await call('moves_audit', { limit: 100 })).moves.length, journaled, 'no journal line');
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
    for (const point of mounted) {
        execFileSync('umount', [point]);
    }
    rmSync(base, { recursive: true, force: true });
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
