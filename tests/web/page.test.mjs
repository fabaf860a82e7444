// The page in a real browser, against the native tool: each row hands the
// page files, through its file chooser or by a drop, saves what it offers and
// requires the native tool's bytes, log and status, file for file.
//
// Run by ctest in the web build tree, which passes:
//   VELMORANE_PAGE      the assembled page
//   VELMORANE_NATIVE    the tool built for this machine
//   VELMORANE_CHROMIUM  the browser (Debian's /usr/bin/chromium)
//   VELMORANE_SCREENSHOT where to save a picture of the page after a run
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync, existsSync, ftruncateSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { chromium } from 'playwright-core';

const require = createRequire(import.meta.url);
const page_file = required_environment('VELMORANE_PAGE');
const native_tool = required_environment('VELMORANE_NATIVE');
const chromium_path = process.env.VELMORANE_CHROMIUM || '/usr/bin/chromium';
const screenshot_path = process.env.VELMORANE_SCREENSHOT || '';
const page_url = pathToFileURL(page_file).href;
const record_size = 128;
const size_limit = 1024 * 1024 * 1024;

function required_environment(name)
{
    const value = process.env[name];
    if (!value)
        throw new Error(`${name} is not set: run this through ctest in the web build tree`);
    return value;
}

// Byte builders: a record of text padded with spaces, and bytes with bit 7
// set on every one.
const ascii = (text) => Buffer.from(text, 'latin1');
const record = (text) => Buffer.concat([ascii(text), Buffer.alloc(record_size - text.length, ' ')]);
const high = (bytes) => Buffer.from(bytes.map((byte) => byte | 0x80));
const dirty_record = (text) => high(record(text));

// The same bytes on every run.
function random_bytes(size, seed)
{
    const bytes = Buffer.alloc(size);
    let state = seed >>> 0;
    for (let i = 0; i < size; ++i) {
        state ^= state << 13;
        state >>>= 0;
        state ^= state >>> 17;
        state ^= state << 5;
        state >>>= 0;
        bytes[i] = state & 0xff;
    }
    return bytes;
}

const file = (name, bytes) => ({ name, bytes });

// Each row: the files handed over together, how, and for each file a pattern
// its outcome's words must match.
const cases = [
    {
        name: 'a clean file', via: 'chooser',
        files: [file('clean.txt', Buffer.concat([record('Dear Sir,'), record('Yours faithfully')]))],
        words: [/Nothing to clean/],
    },
    {
        name: 'every record changed', via: 'drop',
        files: [file('all.txt', Buffer.concat([0, 1, 2, 3, 4].map((i) => dirty_record(`line ${i} of a letter`))))],
        words: [/^5 records were cleaned\.$/],
    },
    {
        // 0x9A begins the first record: cleaned to 0x1A, it is no stop.
        name: 'a stop at the end-of-text marker', via: 'chooser',
        files: [file('stop.txt', Buffer.concat([
            Buffer.concat([Buffer.from([0x9a]), dirty_record('x').subarray(1)]), dirty_record('two'),
            Buffer.concat([Buffer.from([0x1a]), dirty_record('after the end').subarray(1)]), dirty_record('four'),
        ]))],
        words: [/^2 records were cleaned\. The cleaning stopped at record 3, /],
    },
    {
        name: 'a short tail', via: 'drop',
        files: [file('tail.txt', Buffer.concat([dirty_record('one'), record('two'), high(ascii('tail of 13 b.'))]))],
        words: [/^1 record was cleaned\. The last 13 bytes make less than a whole record/],
    },
    {
        name: 'clean records before a dirty tail', via: 'chooser',
        files: [file('clean-tail.txt', Buffer.concat([record('one'), record('two'), high(ascii('tail'))]))],
        words: [/^No whole record needed a change\. The last 4 bytes make less than a whole record/],
    },
    {
        name: 'an empty file', via: 'chooser',
        files: [file('empty.txt', Buffer.alloc(0))],
        words: [/^The file is empty/],
    },
    {
        name: 'a name with spaces and letters beyond ASCII', via: 'chooser',
        files: [file('Brief an Jürgen – März 1987 (Entwurf).txt', Buffer.concat([dirty_record('Lieber Juergen'), record('x')]))],
        words: [/^1 record was cleaned\.$/],
    },
    {
        // 0x80 becomes a zero byte, which ends the record's log line early,
        // and a line feed inside the record splits it.
        name: 'a log line with a zero byte and a line feed', via: 'drop',
        files: [file('nul.txt', Buffer.concat([
            high(ascii('first\nsecond')), Buffer.from([0x80]), ascii('not logged'), record('').subarray(23),
            dirty_record('plain line'),
        ]))],
        words: [/^2 records were cleaned\.$/],
    },
    {
        // The log's own name: the tool opens the log first, empties it, and
        // then finds the file held, as natively.
        name: 'a file named as the run log', via: 'drop',
        files: [file('Velmorane.Log', dirty_record('not a log'))],
        words: [/^The cleaner could not open this file/],
    },
    {
        name: 'a 16 MiB random file', via: 'chooser',
        files: [file('random.bin', random_bytes(16 * 1024 * 1024 + 77, 0x5eed))],
        words: [/records? (was|were) cleaned\./],
    },
    {
        name: 'several files at once', via: 'chooser',
        files: [
            file('a.txt', Buffer.concat([dirty_record('a'), dirty_record('aa')])),
            file('b.txt', record('b')),
            file('c.txt', Buffer.concat([record('c'), dirty_record('cc'), dirty_record('ccc')])),
        ],
        words: [/^2 records/, /Nothing to clean/, /^2 records/],
    },
    {
        name: 'several files at once, dropped', via: 'drop',
        files: [
            file('d.txt', dirty_record('d')),
            file('e.txt', Buffer.concat([Buffer.from([0x1a]), dirty_record('e').subarray(1)])),
            file('f.txt', high(ascii('short'))),
        ],
        words: [/^1 record was cleaned/,
            /^No record before the end-of-text marker needed a change\. The cleaning stopped at record 1,/,
            /shorter than one record/],
    },
];

// What the native tool makes of the same bytes, in a folder of their own.
function run_native(work, { name, bytes })
{
    const folder = mkdtempSync(join(work, 'native-'));
    writeFileSync(join(folder, name), bytes);
    const run = spawnSync(native_tool, [name], { cwd: folder });
    assert.equal(run.error, undefined, `${native_tool} did not run`);
    const log_path = join(folder, 'Velmorane.Log');
    return {
        status: run.status,
        output: run.stdout.toString('utf8'),
        cleaned: readFileSync(join(folder, name)),
        log: existsSync(log_path) ? readFileSync(log_path) : null,
    };
}

let s_browser;
let s_work;

before(async () => {
    s_work = mkdtempSync(join(tmpdir(), 'velmorane-web-'));
    // Playwright gives each launch a fresh profile folder of its own.
    s_browser = await chromium.launch({
        executablePath: chromium_path,
        args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
            '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
});

after(async () => {
    await s_browser?.close();
    if (s_work)
        rmSync(s_work, { recursive: true, force: true });
});

// A fresh page that records every request it makes and every error it
// shows, its worker's included.
async function open_page(viewport = { width: 800, height: 800 }, url = page_url)
{
    const context = await s_browser.newContext({ acceptDownloads: true, viewport });
    const page = await context.newPage();
    const seen = { requests: [], errors: [] };
    page.on('request', (request) => seen.requests.push(request.url()));
    page.on('console', (message) => message.type() === 'error' && seen.errors.push(message.text()));
    page.on('pageerror', (error) => seen.errors.push(String(error)));
    page.on('worker', (worker) => worker.on('console',
        (message) => message.type() === 'error' && seen.errors.push(message.text())));
    await page.goto(url);
    return { context, page, seen, url };
}

// The page itself and the blob its worker starts from; nothing else.
function assert_quiet(seen, url = page_url)
{
    const others = seen.requests.filter((request) => request !== url && !request.startsWith('blob:'));
    assert.deepEqual(others, [], 'the page made requests');
    assert.deepEqual(seen.errors, [], 'the page showed errors');
}

async function hand_over(page, via, paths, files)
{
    if (via === 'chooser') {
        const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#files')]);
        await chooser.setFiles(paths);
        return;
    }
    await page.evaluate((dropped) => {
        const transfer = new DataTransfer();
        for (const { name, base64 } of dropped) {
            const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
            transfer.items.add(new File([bytes], name));
        }
        document.querySelector('#drop-zone')
            .dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, files.map(({ name, bytes }) => ({ name, base64: bytes.toString('base64') })));
}

async function wait_for_results(page, count)
{
    await page.waitForFunction((n) => {
        const items = document.querySelectorAll('#results .result');
        return items.length === n && [...items].every((item) => item.dataset.state === 'done');
    }, count, { timeout: 120 * 1000 });
}

async function save(page, button)
{
    const [download] = await Promise.all([page.waitForEvent('download'), button.click()]);
    return { name: download.suggestedFilename(), bytes: readFileSync(await download.path()) };
}

for (const row of cases) {
    test(`page cleans as the native tool: ${row.name}`, async () => {
        const work = mkdtempSync(join(s_work, 'case-'));
        const paths = row.files.map(({ name, bytes }) => {
            const folder = mkdtempSync(join(work, 'given-'));
            writeFileSync(join(folder, name), bytes);
            return join(folder, name);
        });
        const expected = row.files.map((given) => run_native(work, given));
        const { context, page, seen } = await open_page();
        try {
            await hand_over(page, row.via, paths, row.files);
            await wait_for_results(page, row.files.length);
            const items = page.locator('#results .result');
            for (const [i, given] of row.files.entries()) {
                const item = items.nth(i);
                const native = expected[i];
                assert.equal(await item.locator('.file-name').textContent(), given.name);
                assert.match(await item.locator('.outcome').textContent(), row.words[i], given.name);
                const technical = await item.locator('.technical-text').textContent();
                assert.match(technical, new RegExp(`^exit status: ${native.status}$`, 'm'), given.name);
                // The greeting, kept out of the way.
                assert.ok(technical.endsWith(`the cleaner's output:\n${native.output.trimEnd()}`), technical);

                // A file the tool could not open has no cleaned copy to offer.
                const save_cleaned = item.locator('.save-cleaned');
                if (native.status === 1 || native.cleaned.equals(given.bytes)) {
                    assert.equal(await save_cleaned.count(), 0, `${given.name}: not cleaned, yet offered`);
                } else {
                    const saved = await save(page, save_cleaned);
                    assert.equal(saved.name, given.name);
                    assert.ok(saved.bytes.equals(native.cleaned), `${given.name}: the cleaned bytes differ`);
                }

                assert.notEqual(native.log, null);
                const saved_log = await save(page, item.locator('.save-log'));
                assert.equal(saved_log.name, `Velmorane (${given.name}).Log`);
                assert.ok(saved_log.bytes.equals(native.log), `${given.name}: the run log differs`);
                // Shown as text, control bytes as symbols: no byte acts.
                const shown = await item.locator('.log-text').textContent();
                assert.doesNotMatch(shown, /[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/);
                const symbols_back = shown.replace(/[\u2400-\u241f]/g, (c) => String.fromCharCode(c.charCodeAt(0) - 0x2400))
                    .replace(/\u2421/g, '\u007f');
                assert.equal(symbols_back, native.log.subarray(0, 64 * 1024).toString('latin1'),
                    `${given.name}: the log shown differs`);
            }
            if (row.name.startsWith('several files at once') && screenshot_path && row.via === 'chooser') {
                await items.nth(0).locator('.log').evaluate((details) => { details.open = true; });
                await page.screenshot({ path: screenshot_path, fullPage: true });
            }
            assert_quiet(seen);
        } finally {
            await context.close();
        }
    });
}

test('served over HTTP, the page cleans the same and asks for nothing more', async () => {
    const server = createServer((request, response) => {
        response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
        response.end(readFileSync(page_file));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const work = mkdtempSync(join(s_work, 'served-'));
    const given = file('served.txt', Buffer.concat([dirty_record('over the wire'), record('plain')]));
    const path = join(work, given.name);
    writeFileSync(path, given.bytes);
    const native = run_native(work, given);
    const url = `http://127.0.0.1:${server.address().port}/velmorane.html`;
    const { context, page, seen } = await open_page(undefined, url);
    try {
        await page.setInputFiles('#files', [path]);
        await wait_for_results(page, 1);
        const item = page.locator('#results .result').nth(0);
        assert.ok((await save(page, item.locator('.save-cleaned'))).bytes.equals(native.cleaned));
        assert.ok((await save(page, item.locator('.save-log'))).bytes.equals(native.log));
        assert_quiet(seen, url);
    } finally {
        await context.close();
        server.close();
    }
});

test("the page's policy refuses every request and every script but its own", async () => {
    let asked = 0;
    const server = createServer((request, response) => {
        ++asked;
        response.end('x');
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const { context, page } = await open_page();
    try {
        const url = `http://127.0.0.1:${server.address().port}/`;
        const outcomes = await page.evaluate(async (target) => {
            const fetched = await fetch(target).then(() => 'fetched', () => 'refused');
            const image = await new Promise((resolve) => {
                const img = new Image();
                img.onload = () => resolve('loaded');
                img.onerror = () => resolve('refused');
                img.src = `${target}x.png`;
            });
            window.foreign_script_ran = false;
            const script = document.createElement('script');
            script.textContent = 'window.foreign_script_ran = true;';
            document.body.append(script);
            return { fetched, image, script: window.foreign_script_ran ? 'ran' : 'refused' };
        }, url);
        assert.deepEqual(outcomes, { fetched: 'refused', image: 'refused', script: 'refused' });
        assert.equal(asked, 0);
    } finally {
        await context.close();
        server.close();
    }
});

test('a file too large for the page is refused unread, and the page goes on', async () => {
    const work = mkdtempSync(join(s_work, 'large-'));
    // Sparse: it takes no room on the disk, and the page must not read it.
    const large = join(work, 'huge.dat');
    const fd = openSync(large, 'w');
    ftruncateSync(fd, size_limit + 1);
    closeSync(fd);
    const small = join(work, 'small.txt');
    writeFileSync(small, dirty_record('after the large one'));
    const { context, page, seen } = await open_page();
    try {
        await page.setInputFiles('#files', [large]);
        await wait_for_results(page, 1);
        const items = page.locator('#results .result');
        assert.match(await items.nth(0).locator('.outcome').textContent(), /too large .* up to 1 GiB/);
        assert.equal(await items.nth(0).locator('button').count(), 0);
        assert.match(await page.locator('#progress').textContent(), /^huge\.dat: This file is too large/);
        await page.setInputFiles('#files', [large, small]);
        await wait_for_results(page, 3);
        assert.match(await items.nth(1).locator('.outcome').textContent(), /too large/);
        assert.match(await items.nth(2).locator('.outcome').textContent(), /^1 record was cleaned\.$/);
        assert_quiet(seen);
    } finally {
        await context.close();
    }
});

test('a file gone before the cleaner reads it could not be read, and nothing is offered', async () => {
    const work = mkdtempSync(join(s_work, 'gone-'));
    const gone = join(work, 'gone.txt');
    writeFileSync(gone, dirty_record('soon gone'));
    const { context, page, seen } = await open_page();
    try {
        // The worker is held busy while the file is handed over and removed.
        const worker = page.workers()[0] ?? await page.waitForEvent('worker');
        const busy = worker.evaluate(() => {
            for (const end = Date.now() + 3000; Date.now() < end;);
        });
        const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#files')]);
        await chooser.setFiles([gone]);
        rmSync(gone);
        await busy;
        await wait_for_results(page, 1);
        const item = page.locator('#results .result').nth(0);
        assert.match(await item.locator('.outcome').textContent(), /^This file could not be read\./);
        assert.equal(await item.locator('button').count(), 0);
        assert_quiet(seen);
    } finally {
        await context.close();
    }
});

test('a run that fails, and a name no file can have, are said so, offer nothing, and the page goes on', async () => {
    const work = mkdtempSync(join(s_work, 'failed-'));
    const given = file('after.txt', dirty_record('after the failure'));
    const native = run_native(work, given);
    const { context, page, seen } = await open_page();
    try {
        // The cleaner's next instance can't be made, once, as when memory runs out.
        const worker = page.workers()[0] ?? await page.waitForEvent('worker');
        await worker.evaluate(() => {
            const instantiate = WebAssembly.instantiate;
            WebAssembly.instantiate = () => {
                WebAssembly.instantiate = instantiate;
                return Promise.reject(new Error('no memory for an instance'));
            };
        });
        await hand_over(page, 'drop', [], [file('refused.txt', dirty_record('x')), file('..', dirty_record('y')), given]);
        await wait_for_results(page, 3);
        const items = page.locator('#results .result');
        assert.match(await items.nth(0).locator('.outcome').textContent(), /^The cleaner failed unexpectedly/);
        assert.match(await items.nth(0).locator('.technical-text').textContent(), /no memory for an instance/);
        assert.match(await items.nth(1).locator('.outcome').textContent(), /cannot use this file's name/);
        for (const i of [0, 1])
            assert.equal(await items.nth(i).locator('button').count(), 0);
        assert.ok((await save(page, items.nth(2).locator('.save-cleaned'))).bytes.equals(native.cleaned));
        assert_quiet(seen);
    } finally {
        await context.close();
    }
});

test('keyboard alone reaches the chooser and saves a file, on a phone and a large screen', async () => {
    const work = mkdtempSync(join(s_work, 'keys-'));
    const path = join(work, 'keys.txt');
    writeFileSync(path, dirty_record('typed'));
    const native = run_native(work, file('keys.txt', dirty_record('typed')));
    for (const viewport of [{ width: 360, height: 740 }, { width: 1920, height: 1080 }]) {
        const { context, page, seen } = await open_page(viewport);
        try {
            await page.keyboard.press('Tab');
            assert.equal(await page.evaluate(() => document.activeElement.id), 'files');
            // The browser's own control opens its chooser from the keyboard,
            // which headless Chromium doesn't show; the files go in directly.
            await page.setInputFiles('#files', [path]);
            await wait_for_results(page, 1);
            // Tab on to the first button, which saves the cleaned copy.
            let label = '';
            for (let i = 0; i < 10 && label !== 'Save cleaned file'; ++i) {
                await page.keyboard.press('Tab');
                label = await page.evaluate(() => document.activeElement.textContent);
            }
            assert.equal(label, 'Save cleaned file');
            const [download] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
            assert.ok(readFileSync(await download.path()).equals(native.cleaned));
            // Nothing sticks out sideways.
            assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
            assert_quiet(seen);
        } finally {
            await context.close();
        }
    }
});

test('no serious or critical accessibility violations, before and after a run', async () => {
    const axe_source = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
    const work = mkdtempSync(join(s_work, 'axe-'));
    const path = join(work, 'letter.txt');
    writeFileSync(path, Buffer.concat([dirty_record('Dear Madam'), record('plain')]));
    const { context, page, seen } = await open_page();
    try {
        // Through the debugging protocol, which the page's policy does not govern.
        await page.evaluate(axe_source);
        const serious = async () => {
            const report = await page.evaluate(() => window.axe.run());
            return report.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
                .map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target).join(', ')})`);
        };
        assert.deepEqual(await serious(), []);
        const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#files')]);
        await chooser.setFiles([path]);
        await wait_for_results(page, 1);
        await page.locator('#results details').evaluateAll((all) => all.forEach((details) => { details.open = true; }));
        assert.deepEqual(await serious(), []);
        assert_quiet(seen);
    } finally {
        await context.close();
    }
});
