// The page in a real browser, against the native tool: each row hands the
// page files, through its file chooser or by a drop, saves what it offers and
// requires the native tool's bytes, log and status, file for file. The same
// rows run in each engine; VELMORANE_ENGINE names it.
//
// Run by ctest in the web build tree, which passes:
//   VELMORANE_ENGINE     chromium, firefox or webkit
//   VELMORANE_PAGE       the assembled page
//   VELMORANE_NATIVE     the tool built for this machine
//   VELMORANE_SCREENSHOT where to save pictures of the page after a run
//                        (a folder; one picture an engine and size)
//   VELMORANE_CHROMIUM, VELMORANE_FIREFOX, VELMORANE_WEBKIT  the browsers,
//                        where they are not where Debian puts them
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { closeSync, existsSync, ftruncateSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, statSync,
    writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { after, before, test as node_test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { engines, launch } from './engines.mjs';

const require = createRequire(import.meta.url);
const engine = required_environment('VELMORANE_ENGINE');
const page_file = required_environment('VELMORANE_PAGE');
const native_tool = required_environment('VELMORANE_NATIVE');
const screenshot_folder = process.env.VELMORANE_SCREENSHOT || '';
const page_url = pathToFileURL(page_file).href;
const record_size = 128;
const size_limit = 1024 * 1024 * 1024;

if (!engines.includes(engine))
    throw new Error(`VELMORANE_ENGINE must be one of ${engines.join(', ')}`);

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
        // A log that outgrew the memory file system's first storage for it
        // is saved as the tool wrote it, with nothing behind its summary.
        name: '1 MiB with every record changed', via: 'chooser',
        files: [file('every.txt', Buffer.concat(Array.from({ length: 8192 }, (_, i) => dirty_record(`record ${i}`))))],
        words: [/^8,192 records were cleaned\.$/],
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

// Each file given in a folder of its own, as a chooser gives it.
function given_paths(work, files)
{
    return files.map(({ name, bytes }) => {
        const folder = mkdtempSync(join(work, 'given-'));
        writeFileSync(join(folder, name), bytes);
        return join(folder, name);
    });
}

let s_browser;
let s_work;

// A test that fails is tried once more in a new browser, and says so: under
// load, Firefox over BiDi was seen once to stop answering a navigation, and
// every test after it failed. A fault in the page fails both tries.
function test(name, body)
{
    node_test(name, async (context) => {
        try {
            await body(context);
        } catch (first) {
            context.diagnostic(`the first try failed, so a new browser tries again: ${first.message.split('\n')[0]}`);
            console.log(`# retried: ${name}: ${first.message.split('\n')[0]}`);
            await s_browser.close().catch(() => {});
            s_browser = await launch(engine);
            await body(context);
        }
    });
}

before(async () => {
    s_work = mkdtempSync(join(tmpdir(), `velmorane-web-${engine}-`));
    s_browser = await launch(engine);
    console.log(`# engine: ${engine}, ${s_browser.version}`);
});

after(async () => {
    await s_browser?.close();
    if (s_work)
        rmSync(s_work, { recursive: true, force: true });
});

// Runs in the page once it has loaded, the same in every engine: it keeps
// each file the page offers to save instead of letting the browser download
// it, so the bytes compared are the ones the page offers, and records the
// errors the page shows, the loads its policy refused and what it loaded.
function catch_in_page()
{
    const caught = { saved: [], errors: [], refused: [] };
    window.velmorane_caught = caught;
    const blobs = new Map();
    const create = URL.createObjectURL;
    URL.createObjectURL = (object) => {
        const url = create.call(URL, object);
        blobs.set(url, object);
        return url;
    };
    HTMLAnchorElement.prototype.click = function click() {
        caught.saved.push({ name: this.download, blob: blobs.get(this.href) });
    };
    addEventListener('error', (event) => caught.errors.push(String(event.message || event.error || event.target)), true);
    addEventListener('unhandledrejection', (event) => caught.errors.push(`unhandled: ${event.reason}`));
    document.addEventListener('securitypolicyviolation',
        (event) => caught.refused.push(`${event.violatedDirective} ${event.blockedURI}`));
    const error = console.error;
    console.error = (...args) => {
        caught.errors.push(args.join(' '));
        error.apply(console, args);
    };
}

async function open_page(viewport, url = page_url)
{
    const tab = await s_browser.open(url, viewport);
    await tab.evaluate(catch_in_page);
    // Started: the worker is ready for files.
    await wait_until(tab, () => s_ready === true, undefined, 60 * 1000, 'the cleaner never became ready');
    return tab;
}

// What the page loaded (its worker's blob and its own icon aside), the
// errors it showed and the loads its policy refused: none of them.
async function assert_quiet(tab, url = page_url)
{
    const local = (request) => request === url || request.startsWith('blob:') || request.startsWith('data:');
    const caught = await tab.evaluate(() => ({
        errors: window.velmorane_caught.errors,
        refused: window.velmorane_caught.refused,
        loaded: performance.getEntriesByType('resource').map((entry) => entry.name),
    }));
    assert.deepEqual(caught.loaded.filter((request) => !local(request)), [], 'the page loaded something');
    assert.deepEqual(caught.errors, [], 'the page showed errors');
    assert.deepEqual(caught.refused, [], "the page's policy refused a load");
    // Where the driver shows them, the requests and errors from before the
    // page's script ran too.
    if (tab.driver_seen) {
        assert.deepEqual(tab.driver_seen.requests.filter((request) => !local(request)), [], 'the page made requests');
        assert.deepEqual(tab.driver_seen.errors, [], 'the page showed errors');
    }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function wait_until(tab, condition, argument, timeout, what)
{
    const end = Date.now() + timeout;
    while (!await tab.evaluate(condition, argument ?? null)) {
        if (Date.now() > end)
            throw new Error(what);
        await sleep(100);
    }
}

async function wait_for_results(tab, count)
{
    await wait_until(tab, (n) => {
        const items = document.querySelectorAll('#results .result');
        return items.length === n && [...items].every((item) => item.dataset.state === 'done');
    }, count, 180 * 1000, `the page did not finish ${count} files`);
}

async function hand_over(tab, via, paths, files)
{
    if (via === 'chooser') {
        await tab.choose(paths);
        return;
    }
    await tab.evaluate((dropped) => {
        const transfer = new DataTransfer();
        for (const { name, base64 } of dropped) {
            const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
            transfer.items.add(new File([bytes], name));
        }
        document.querySelector('#drop-zone')
            .dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, files.map(({ name, bytes }) => ({ name, base64: bytes.toString('base64') })));
}

// What the page shows of each file.
function read_items(tab)
{
    return tab.evaluate(() => [...document.querySelectorAll('#results .result')].map((item) => ({
        name: item.querySelector('.file-name').textContent,
        outcome: item.querySelector('.outcome').textContent,
        technical: item.querySelector('.technical-text').textContent,
        buttons: item.querySelectorAll('button').length,
        offers_cleaned: item.querySelector('.save-cleaned') !== null,
        offers_log: item.querySelector('.save-log') !== null,
        log_shown: item.querySelector('.log-text').textContent,
    })));
}

// Presses a save button of item i and returns what the page offered.
async function save(tab, i, button)
{
    const before = await tab.evaluate(() => window.velmorane_caught.saved.length);
    await tab.evaluate((at, which) => document.querySelectorAll('#results .result')[at].querySelector(which).click(),
        i, button);
    return last_saved(tab, before);
}

// The file saved after the first count, read back in pieces small enough
// for every driver.
async function last_saved(tab, count)
{
    const saved = await tab.evaluate(() => window.velmorane_caught.saved.map(({ name, blob }) => ({ name, size: blob.size })));
    assert.equal(saved.length, count + 1, 'the page offered no file');
    const { name, size } = saved[count];
    const piece = 4 * 1024 * 1024;
    const pieces = [];
    for (let at = 0; at < size; at += piece) {
        const base64 = await tab.evaluate(async (index, start, end) => {
            const bytes = new Uint8Array(await window.velmorane_caught.saved[index].blob.slice(start, end).arrayBuffer());
            const letters = [];
            for (let i = 0; i < bytes.length; i += 0x8000)
                letters.push(String.fromCharCode(...bytes.subarray(i, i + 0x8000)));
            return btoa(letters.join(''));
        }, count, at, Math.min(size, at + piece));
        pieces.push(Buffer.from(base64, 'base64'));
    }
    return { name, bytes: Buffer.concat(pieces) };
}

async function screenshot(tab, what)
{
    if (screenshot_folder)
        await tab.screenshot(join(screenshot_folder, `screenshot-${engine}-${what}.png`));
}

for (const row of cases) {
    test(`${engine}: page cleans as the native tool: ${row.name}`, async () => {
        const work = mkdtempSync(join(s_work, 'case-'));
        const paths = given_paths(work, row.files);
        const expected = row.files.map((given) => run_native(work, given));
        const tab = await open_page();
        try {
            await hand_over(tab, row.via, paths, row.files);
            await wait_for_results(tab, row.files.length);
            const items = await read_items(tab);
            for (const [i, given] of row.files.entries()) {
                const item = items[i];
                const native = expected[i];
                assert.equal(item.name, given.name);
                assert.match(item.outcome, row.words[i], given.name);
                assert.match(item.technical, new RegExp(`^exit status: ${native.status}$`, 'm'), given.name);
                // The greeting, kept out of the way.
                assert.ok(item.technical.endsWith(`the cleaner's output:\n${native.output.trimEnd()}`), item.technical);

                // A file the tool could not open has no cleaned copy to offer.
                if (native.status === 1 || native.cleaned.equals(given.bytes)) {
                    assert.equal(item.offers_cleaned, false, `${given.name}: not cleaned, yet offered`);
                } else {
                    const saved = await save(tab, i, '.save-cleaned');
                    assert.equal(saved.name, given.name);
                    assert.ok(saved.bytes.equals(native.cleaned), `${given.name}: the cleaned bytes differ`);
                }

                assert.notEqual(native.log, null);
                const saved_log = await save(tab, i, '.save-log');
                assert.equal(saved_log.name, `Velmorane (${given.name}).Log`);
                assert.ok(saved_log.bytes.equals(native.log), `${given.name}: the run log differs`);
                // Shown as text, control bytes as symbols: no byte acts.
                assert.doesNotMatch(item.log_shown, /[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/);
                const symbols_back = item.log_shown
                    .replace(/[\u2400-\u241f]/g, (c) => String.fromCharCode(c.charCodeAt(0) - 0x2400))
                    .replace(/\u2421/g, '\u007f');
                assert.equal(symbols_back, native.log.subarray(0, 64 * 1024).toString('latin1'),
                    `${given.name}: the log shown differs`);
            }
            if (row.name === 'several files at once') {
                await tab.evaluate(() => { document.querySelector('#results .log').open = true; });
                await screenshot(tab, 'wide');
            }
            await assert_quiet(tab);
        } finally {
            await tab.close();
        }
    });
}

test(`${engine}: served over HTTP, the page cleans the same and asks for nothing more`, async () => {
    const asked = [];
    const server = createServer((request, response) => {
        asked.push(request.url);
        response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
        response.end(readFileSync(page_file));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const work = mkdtempSync(join(s_work, 'served-'));
    const given = file('served.txt', Buffer.concat([dirty_record('over the wire'), record('plain')]));
    const [path] = given_paths(work, [given]);
    const native = run_native(work, given);
    const url = `http://127.0.0.1:${server.address().port}/velmorane.html`;
    const tab = await open_page(undefined, url);
    try {
        await tab.choose([path]);
        await wait_for_results(tab, 1);
        assert.ok((await save(tab, 0, '.save-cleaned')).bytes.equals(native.cleaned));
        assert.ok((await save(tab, 0, '.save-log')).bytes.equals(native.log));
        await assert_quiet(tab, url);
        // No icon asked for, nor anything else.
        assert.deepEqual(asked, ['/velmorane.html']);
    } finally {
        await tab.close();
        server.close();
    }
});

test(`${engine}: the page's policy refuses every request and every script but its own`, async () => {
    let asked = 0;
    const server = createServer((request, response) => {
        ++asked;
        response.end('x');
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const tab = await open_page();
    try {
        const url = `http://127.0.0.1:${server.address().port}/`;
        const outcomes = await tab.evaluate(async (target) => {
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
        await tab.close();
        server.close();
    }
});

test(`${engine}: a file too large for the page is refused unread, and the page goes on`, async () => {
    const work = mkdtempSync(join(s_work, 'large-'));
    // Sparse: it takes no room on the disk, and the page must not read it.
    const large = join(work, 'huge.dat');
    const fd = openSync(large, 'w');
    ftruncateSync(fd, size_limit + 1);
    closeSync(fd);
    const [small] = given_paths(work, [file('small.txt', dirty_record('after the large one'))]);
    const tab = await open_page();
    try {
        await tab.choose([large]);
        await wait_for_results(tab, 1);
        let items = await read_items(tab);
        assert.match(items[0].outcome, /too large .* up to 1 GiB/);
        assert.equal(items[0].buttons, 0);
        assert.match(await tab.evaluate(() => document.getElementById('progress').textContent),
            /^huge\.dat: This file is too large/);
        await tab.choose([large, small]);
        await wait_for_results(tab, 3);
        items = await read_items(tab);
        assert.match(items[1].outcome, /too large/);
        assert.match(items[2].outcome, /^1 record was cleaned\.$/);
        await assert_quiet(tab);
    } finally {
        await tab.close();
    }
});

// The limits lowered, as the page's settings allow, so that small files
// show where each one falls.
async function lower(tab, settings)
{
    await tab.evaluate((lowered) => Object.assign(s_settings, lowered), settings);
}

test(`${engine}: a file of exactly the size limit is cleaned, and one byte more is refused`, async () => {
    const work = mkdtempSync(join(s_work, 'edge-'));
    const limit = 8 * record_size;
    const at_limit = file('at.txt', Buffer.concat(Array.from({ length: 8 }, () => dirty_record('at the limit'))));
    const past_limit = file('past.txt', Buffer.concat([at_limit.bytes, Buffer.from([0xc1])]));
    const tab = await open_page();
    try {
        await lower(tab, { size_limit: limit });
        await tab.choose(given_paths(work, [at_limit, past_limit]));
        await wait_for_results(tab, 2);
        const items = await read_items(tab);
        assert.match(items[0].outcome, /^8 records were cleaned\.$/);
        assert.match(items[1].outcome, /too large for the page: it cleans files of up to 1,024 bytes/);
        assert.equal(items[1].buttons, 0);
        await assert_quiet(tab);
    } finally {
        await tab.close();
    }
});

test(`${engine}: what the page holds counts every file kept, not only the last`, async () => {
    const work = mkdtempSync(join(s_work, 'held-'));
    const files = ['one', 'two', 'three'].map((name) => file(`${name}.txt`,
        Buffer.concat(Array.from({ length: 4 }, () => dirty_record(name)))));
    const native = run_native(work, files[0]);
    // Room for one file's copy and log, kept, and the next file's: the
    // third comes after two are kept.
    const kept = native.cleaned.length + native.log.length;
    const tab = await open_page();
    try {
        await lower(tab, { held_limit: kept + 2 * files[0].bytes.length });
        await tab.choose(given_paths(work, files));
        await wait_for_results(tab, 3);
        const items = await read_items(tab);
        assert.match(items[0].outcome, /^4 records were cleaned\.$/);
        assert.match(items[1].outcome, /^4 records were cleaned\.$/);
        assert.match(items[2].outcome, /has no room for this one as well, so it was not cleaned\./);
        assert.equal(items[2].buttons, 0);
        await assert_quiet(tab);
    } finally {
        await tab.close();
    }
});

test(`${engine}: a file gone before its turn could not be read, and nothing is offered`, async () => {
    const work = mkdtempSync(join(s_work, 'gone-'));
    const [gone] = given_paths(work, [file('gone.txt', dirty_record('soon gone'))]);
    const tab = await open_page();
    try {
        // The page holds its queue while the file is handed over and removed.
        await tab.evaluate(() => { s_busy = true; });
        await tab.choose([gone]);
        rmSync(gone);
        await tab.evaluate(() => {
            s_busy = false;
            run_next();
        });
        await wait_for_results(tab, 1);
        const [item] = await read_items(tab);
        assert.match(item.outcome, /^This file could not be read\./);
        assert.equal(item.buttons, 0);
        await assert_quiet(tab);
    } finally {
        await tab.close();
    }
});

// A new worker from the page's worker script with code added at its end.
async function restart_worker_with(tab, code)
{
    await tab.evaluate((added) => {
        const source = document.getElementById('worker-source');
        source.textContent += `\n${added}\n`;
        s_worker.terminate();
        start_worker();
    }, code);
    await wait_until(tab, () => s_ready === true, undefined, 60 * 1000, 'the new worker never became ready');
}

test(`${engine}: a run that fails, and a name no file can have, are said so, offer nothing, and the page goes on`,
    async () => {
        const work = mkdtempSync(join(s_work, 'failed-'));
        const given = file('after.txt', dirty_record('after the failure'));
        const native = run_native(work, given);
        const tab = await open_page();
        try {
            // The cleaner's next instance can't be made, once, as when memory runs out.
            await restart_worker_with(tab, `
                const instantiate = WebAssembly.instantiate;
                WebAssembly.instantiate = () => {
                    WebAssembly.instantiate = instantiate;
                    return Promise.reject(new Error('no memory for an instance'));
                };`);
            await hand_over(tab, 'drop', [], [file('refused.txt', dirty_record('x')), file('..', dirty_record('y')), given]);
            await wait_for_results(tab, 3);
            const items = await read_items(tab);
            assert.match(items[0].outcome, /^The cleaner failed unexpectedly/);
            assert.match(items[0].technical, /no memory for an instance/);
            assert.match(items[1].outcome, /cannot use this file's name/);
            for (const i of [0, 1])
                assert.equal(items[i].buttons, 0);
            assert.ok((await save(tab, 2, '.save-cleaned')).bytes.equals(native.cleaned));
            await assert_quiet(tab);
        } finally {
            await tab.close();
        }
    });

test(`${engine}: a cleaned copy whose log lost its summary line is still offered`, async () => {
    const work = mkdtempSync(join(s_work, 'no-summary-'));
    const given = file('cut.txt', Buffer.concat([dirty_record('one'), record('two')]));
    const native = run_native(work, given);
    const tab = await open_page();
    try {
        await restart_worker_with(tab, `
            const whole_run = run_tool;
            run_tool = async (...args) => {
                const result = await whole_run(...args);
                result.log = result.log.subarray(0, result.log.length - 127);
                return result;
            };`);
        await tab.choose(given_paths(work, [given]));
        await wait_for_results(tab, 1);
        const [item] = await read_items(tab);
        assert.match(item.outcome, /^The run log ends without its summary line/);
        assert.ok((await save(tab, 0, '.save-cleaned')).bytes.equals(native.cleaned));
        await assert_quiet(tab);
    } finally {
        await tab.close();
    }
});

// A file whose read never ends, and a worker that never answers: each is
// given up after its time, which grows with its size, and the next file is
// cleaned.
const stuck = [
    {
        name: 'a read that never ends',
        setup: (tab) => tab.evaluate(() => {
            const read = File.prototype.arrayBuffer;
            File.prototype.arrayBuffer = function arrayBuffer() {
                return this.name === 'stuck.txt' ? new Promise(() => {}) : read.call(this);
            };
        }),
    },
    {
        // Its bytes come after it was given up, while the next file is
        // cleaned, and are let go.
        name: 'a read that ends too late',
        setup: (tab) => tab.evaluate(() => {
            const read = File.prototype.arrayBuffer;
            File.prototype.arrayBuffer = function arrayBuffer() {
                const bytes = read.call(this);
                return this.name === 'stuck.txt' ? new Promise((resolve) => setTimeout(() => resolve(bytes), 2500)) : bytes;
            };
        }),
    },
    {
        name: 'a worker that never answers',
        setup: (tab) => restart_worker_with(tab, `
            const answer = onmessage;
            onmessage = (event) => {
                if (event.data.name !== 'stuck.txt')
                    answer(event);
            };`),
    },
];

for (const row of stuck) {
    test(`${engine}: ${row.name} is given up, and the next file is cleaned`, async () => {
        const work = mkdtempSync(join(s_work, 'stuck-'));
        // 512 KiB: half a second for its size on top of one.
        const stuck_file = file('stuck.txt', Buffer.concat(Array.from({ length: 4096 }, () => dirty_record('s'))));
        const next = file('next.txt', dirty_record('after the stuck one'));
        const native = run_native(work, next);
        const tab = await open_page();
        try {
            await row.setup(tab);
            await lower(tab, { timeout_ms: 1000, timeout_ms_per_mib: 2000 });
            await tab.choose(given_paths(work, [stuck_file, next]));
            await wait_for_results(tab, 2);
            const items = await read_items(tab);
            assert.match(items[0].outcome, /^This file was not done within 2 seconds: /);
            assert.equal(items[0].buttons, 0);
            assert.match(items[1].outcome, /^1 record was cleaned\.$/);
            assert.ok((await save(tab, 1, '.save-cleaned')).bytes.equals(native.cleaned));
            // Past any late answer, nothing has changed.
            await sleep(1500);
            assert.deepEqual(await read_items(tab), items);
            await assert_quiet(tab);
        } finally {
            await tab.close();
        }
    });
}

test(`${engine}: keyboard alone reaches the chooser and saves a file, on a phone and a large screen`, async () => {
    const work = mkdtempSync(join(s_work, 'keys-'));
    const given = file('keys.txt', Buffer.concat([dirty_record('typed'), record('as it was')]));
    const [path] = given_paths(work, [given]);
    const native = run_native(work, given);
    for (const viewport of [{ width: 390, height: 844 }, { width: 1920, height: 1080 }]) {
        const tab = await open_page(viewport);
        try {
            await tab.press('Tab');
            assert.equal(await tab.evaluate(() => document.activeElement.id), 'files');
            // The browser's own control opens its chooser from the keyboard,
            // which a driven browser doesn't show; the files go in directly.
            await tab.choose([path]);
            await wait_for_results(tab, 1);
            // Tab on to the first button, which saves the cleaned copy.
            let label = '';
            for (let i = 0; i < 10 && label !== 'Save cleaned file'; ++i) {
                await tab.press('Tab');
                label = await tab.evaluate(() => document.activeElement.textContent);
            }
            assert.equal(label, 'Save cleaned file');
            const before = await tab.evaluate(() => window.velmorane_caught.saved.length);
            await tab.press('Enter');
            await wait_until(tab, (n) => window.velmorane_caught.saved.length > n, before, 10 * 1000, 'Enter saved nothing');
            assert.ok((await last_saved(tab, before)).bytes.equals(native.cleaned));
            // As wide as asked, and nothing sticks out sideways.
            const width = await tab.evaluate(() => [window.innerWidth, document.documentElement.scrollWidth]);
            assert.equal(width[0], viewport.width);
            assert.ok(width[1] <= width[0], `the page is ${width[1]} pixels wide in ${width[0]}`);
            if (viewport.width < 400) {
                await tab.evaluate(() => { document.querySelector('#results .log').open = true; });
                await screenshot(tab, 'phone');
            }
            await assert_quiet(tab);
        } finally {
            await tab.close();
        }
    }
});

test(`${engine}: no serious or critical accessibility violations, before and after a run`, async () => {
    const axe_source = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
    const work = mkdtempSync(join(s_work, 'axe-'));
    const tab = await open_page();
    try {
        // Through the driver, which the page's policy does not govern.
        await tab.run(axe_source);
        const serious = async () => tab.evaluate(async () => {
            const report = await window.axe.run();
            return report.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
                .map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target).join(', ')})`);
        });
        assert.deepEqual(await serious(), []);
        await tab.choose(given_paths(work, [file('letter.txt', Buffer.concat([dirty_record('Dear Madam'), record('plain')]))]));
        await wait_for_results(tab, 1);
        await tab.evaluate(() => document.querySelectorAll('#results details').forEach((details) => { details.open = true; }));
        assert.deepEqual(await serious(), []);
        await assert_quiet(tab);
    } finally {
        await tab.close();
    }
});

// A folder of old documents as a user finds one: text to clean and text
// that is fine, a stop, a tail, an empty file, soft line ends, a program
// that must not be touched, names with spaces, letters beyond ASCII and a
// spreadsheet's formula sign. Paths below the folder.
const folder_name = 'Briefe 1987';
const folder_tree = [
    file('clean.txt', Buffer.concat([record('Dear Sir,'), record('Yours faithfully')])),
    file('Brief an Jürgen – März.txt', Buffer.concat([dirty_record('Lieber Juergen'), record('x')])),
    file('sub folder/stop.txt', Buffer.concat([dirty_record('one'),
        Buffer.concat([Buffer.from([0x1a]), dirty_record('after').subarray(1)])])),
    file('sub folder/tail.txt', Buffer.concat([dirty_record('one'), high(ascii('tail'))])),
    file('sub folder/deeper/empty.txt', Buffer.alloc(0)),
    // The old word processors' soft line end, 0x8D 0x8A, and hyphen.
    file('sub folder/soft.txt', Buffer.concat(Array.from({ length: 3 },
        () => Buffer.concat([high(ascii('a soft line end')), Buffer.from([0x8d, 0x8a]), ascii(' text '.repeat(18))])))),
    file('=SUM(A1).txt', dirty_record('a formula sign')),
    file('PROGRAM.COM', random_bytes(4096, 0xc0de)),
];

// The entries of a zip as Python's zipfile reads them, with the CSV
// summary's rows, and Info-ZIP's test of it.
function read_zip(path)
{
    const script = `
import base64, csv, io, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    entries = {i.filename: {'data': base64.b64encode(z.read(i)).decode(), 'flags': i.flag_bits,
                            'method': i.compress_type, 'time': list(i.date_time)} for i in z.infolist()}
    summary = [e for e in entries if e.endswith('velmorane-summary.csv')]
    rows = list(csv.reader(io.StringIO(z.read(summary[0]).decode('utf-8-sig'), newline=''))) if summary else []
json.dump({'bad': bad, 'entries': entries, 'rows': rows}, sys.stdout)`;
    const python = spawnSync('python3', ['-c', script, path], { maxBuffer: 1 << 30 });
    assert.equal(python.status, 0, python.stderr.toString());
    const read = JSON.parse(python.stdout.toString());
    const unzip = spawnSync('unzip', ['-t', path]);
    assert.equal(unzip.status, 0, `unzip -t: ${unzip.stdout}`);
    for (const entry of Object.values(read.entries))
        entry.bytes = Buffer.from(entry.data, 'base64');
    return read;
}

// Hands a folder over: through the folder chooser where the driver can set
// a folder (Chromium), elsewhere through the page's own way in for a
// chosen folder, with the same files and paths.
async function hand_over_folder(tab, root, files)
{
    if (engine === 'chromium') {
        await tab.choose([join(root, folder_name)], 'folder');
        return;
    }
    await tab.evaluate((name, given) => add_run(given.map(({ path, base64 }) => ({
        file: new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], path.split('/').pop()),
        path: `${name}/${path}` })), name), folder_name,
    files.map(({ name, bytes }) => ({ path: name, base64: bytes.toString('base64') })));
}

async function wait_for_runs(tab, count)
{
    await wait_until(tab, (n) => {
        const runs = document.querySelectorAll('#runs .run');
        return runs.length === n && [...runs].every((run) => run.dataset.state === 'done');
    }, count, 180 * 1000, `the page did not finish ${count} runs`);
}

// The zip a run offers, saved and read.
async function save_zip(tab, run, work)
{
    const before = await tab.evaluate(() => window.velmorane_caught.saved.length);
    await tab.evaluate((at) => document.querySelectorAll('#runs .run')[at].querySelector('.save-zip').click(), run);
    const saved = await last_saved(tab, before);
    const path = join(work, `zip-${run}.zip`);
    writeFileSync(path, saved.bytes);
    return { name: saved.name, ...read_zip(path) };
}

function make_tree(work, files)
{
    const root = mkdtempSync(join(work, 'tree-'));
    for (const { name, bytes } of files) {
        const path = join(root, folder_name, name);
        mkdirSync(dirname(path), { recursive: true });
        writeFileSync(path, bytes);
    }
    return root;
}

// What the zip must hold for each file: the native tool's bytes and log
// where the file is cleaned, the file as it was where it is kept.
function assert_zip_matches(zip, work, files, { kept = [] } = {})
{
    const expected = new Set([`${folder_name}/velmorane-summary.csv`.replace(`${folder_name}/`, '')]);
    const rows = new Map(zip.rows.slice(1).map((row) => [row[0], row]));
    assert.deepEqual(zip.rows[0], ['path', 'size', 'outcome', 'exit status', 'records cleaned', 'stopped', 'words']);
    for (const given of files) {
        const path = `${folder_name}/${given.name}`;
        const entry = zip.entries[path];
        assert.ok(entry, `${path} is not in the zip`);
        expected.add(path);
        assert.equal(entry.method, 8, `${path} is not deflated`);
        // Names beyond ASCII are marked as UTF-8.
        assert.equal(Boolean(entry.flags & 0x800), /[^\x00-\x7f]/.test(path), `${path}: the UTF-8 flag`);
        const row = rows.get(/^[=+\-@]/.test(path) ? `'${path}` : path);
        assert.ok(row, `${path} has no summary row`);
        assert.equal(Number(row[1]), given.bytes.length);
        if (kept.includes(given.name)) {
            assert.ok(entry.bytes.equals(given.bytes), `${path}: kept, yet changed`);
            assert.equal(row[2], 'kept: not text');
            continue;
        }
        const native = run_native(work, { name: basename(given.name), bytes: given.bytes });
        assert.ok(entry.bytes.equals(native.cleaned), `${path}: the bytes differ from the native tool's`);
        assert.equal(row[3], String(native.status), `${path}: the exit status`);
        const count = /^(\d+) Records? modified/.exec(native.log.subarray(-127).toString('latin1'));
        assert.equal(row[4], count[1], `${path}: the records cleaned`);
        if (!native.cleaned.equals(given.bytes)) {
            const log_path = `${dirname(path) === '.' ? '' : `${dirname(path)}/`}Velmorane (${basename(path)}).Log`;
            assert.ok(zip.entries[log_path], `${log_path} is not in the zip`);
            assert.ok(zip.entries[log_path].bytes.equals(native.log), `${log_path} differs from the native log`);
            expected.add(log_path);
        }
    }
    assert.deepEqual(Object.keys(zip.entries).filter((name) => !expected.has(name)), [], 'the zip holds more');
}

test(`${engine}: a folder comes back as one zip of its files cleaned, kept or as they were, with their logs`,
    async () => {
        const work = mkdtempSync(join(s_work, 'folder-'));
        const root = make_tree(work, folder_tree);
        const tab = await open_page();
        try {
            await hand_over_folder(tab, root, folder_tree);
            await wait_for_runs(tab, 1);
            const zip = await save_zip(tab, 0, work);
            assert.equal(zip.name, `${folder_name} (cleaned).zip`);
            assert.equal(zip.bad, null);
            assert_zip_matches(zip, work, folder_tree, { kept: ['PROGRAM.COM'] });
            // Where and why each pass stopped, as the cleaner said.
            const stopped = Object.fromEntries(zip.rows.slice(1).map((row) => [row[0], row[5]]));
            assert.deepEqual([`${folder_name}/clean.txt`, `${folder_name}/sub folder/stop.txt`,
                `${folder_name}/sub folder/tail.txt`, `${folder_name}/sub folder/deeper/empty.txt`,
                `${folder_name}/PROGRAM.COM`].map((path) => stopped[path]),
            ['end of file', 'end-of-text marker at record 2', 'tail of 4 bytes at record 2', 'end of file', '']);
            // Each entry keeps its file's time, to the zip's two seconds.
            const entry = zip.entries[`${folder_name}/clean.txt`];
            const [year, month, day, hour, minute, second] = entry.time;
            const written = statSync(join(root, folder_name, 'clean.txt')).mtime;
            assert.ok(Math.abs(new Date(year, month - 1, day, hour, minute, second) - written) <= 2000,
                `${entry.time} is not ${written}`);
            // Listed: what needs attention; the rest counted in one line.
            const items = await read_items(tab);
            assert.deepEqual(items.map((item) => item.name).sort(), [`${folder_name}/=SUM(A1).txt`,
                `${folder_name}/Brief an Jürgen – März.txt`, `${folder_name}/PROGRAM.COM`,
                `${folder_name}/sub folder/soft.txt`, `${folder_name}/sub folder/stop.txt`,
                `${folder_name}/sub folder/tail.txt`].sort());
            assert.match(await tab.evaluate(() => document.querySelector('#runs .run-unchanged').textContent),
                /^2 files needed no change/);
            await screenshot(tab, 'folder');
            await assert_quiet(tab);
        } finally {
            await tab.close();
        }
    });

test(`${engine}: a file that does not look like text is cleaned when asked, and only then`, async () => {
    const work = mkdtempSync(join(s_work, 'asked-'));
    const files = folder_tree.filter(({ name }) => name === 'PROGRAM.COM' || name === 'clean.txt');
    const root = make_tree(work, files);
    const tab = await open_page();
    try {
        await tab.evaluate(() => document.getElementById('clean-all').click());
        await hand_over_folder(tab, root, files);
        await wait_for_runs(tab, 1);
        assert_zip_matches(await save_zip(tab, 0, work), work, files);
        await assert_quiet(tab);
    } finally {
        await tab.close();
    }
});

test(`${engine}: what looks like text, at the edge of the rule`, async () => {
    const rows = await tab_evaluate_once(() => {
        const of = (...parts) => Uint8Array.from(parts.flat());
        const text = (n) => Array(n).fill(0x41);
        return [
            ['empty', of()],
            ['one control in 20', of(text(19), [0x01])],
            ['two in 39', of(text(37), [0x01, 0x02])],
            ['tab, line feed, form feed, carriage return, Ctrl-Z', of([0x09, 0x0a, 0x0c, 0x0d, 0x1a])],
            ['soft line ends, bit 7 set', of([0x8d, 0x8a, 0x8d, 0x8a])],
            ['0x80 is a zero byte', of(text(18), [0x80, 0x80])],
            ['DEL and 0xFF', of(text(18), [0x7f, 0xff])],
            ['controls past the first 64 KiB', of(text(64 * 1024), Array(64 * 1024).fill(0))],
        ].map(([name, bytes]) => [name, looks_like_text(bytes)]);
    });
    assert.deepEqual(Object.fromEntries(rows), {
        'empty': true,
        'one control in 20': true,
        'two in 39': false,
        'tab, line feed, form feed, carriage return, Ctrl-Z': true,
        'soft line ends, bit 7 set': true,
        '0x80 is a zero byte': false,
        'DEL and 0xFF': false,
        'controls past the first 64 KiB': true,
    });
});

async function tab_evaluate_once(fn)
{
    const tab = await open_page();
    try {
        return await tab.evaluate(fn);
    } finally {
        await tab.close();
    }
}

test(`${engine}: a folder past the page's limits is refused whole, with its size and the limit`, async () => {
    const work = mkdtempSync(join(s_work, 'refused-'));
    const root = make_tree(work, folder_tree);
    const tab = await open_page();
    try {
        const size = folder_tree.reduce((sum, { bytes }) => sum + bytes.length, 0);
        await lower(tab, { run_limit: size - 1 });
        await hand_over_folder(tab, root, folder_tree);
        await wait_for_runs(tab, 1);
        const outcome = await tab.evaluate(() => document.querySelector('#runs .run-outcome').textContent);
        assert.match(outcome, new RegExp(`^This folder holds ${(size / 1024).toFixed(1)} KiB in 8 files; `
            + `the page cleans folders of up to ${(size - 1).toLocaleString('en')} bytes and 32,767 files, `
            + 'so nothing in it was cleaned\\.'));
        assert.equal(await tab.evaluate(() => document.querySelectorAll('#runs button, #results .result').length), 0);
        // One file fewer than the limit's count is taken.
        await lower(tab, { run_limit: size, run_files_limit: folder_tree.length - 1 });
        await hand_over_folder(tab, root, folder_tree);
        await wait_for_runs(tab, 2);
        assert.match(await tab.evaluate(() => document.querySelectorAll('#runs .run-outcome')[1].textContent),
            /nothing in it was cleaned/);
        await lower(tab, { run_files_limit: folder_tree.length });
        await hand_over_folder(tab, root, folder_tree);
        await wait_for_runs(tab, 3);
        assert_zip_matches(await save_zip(tab, 2, work), work, folder_tree, { kept: ['PROGRAM.COM'] });
        await assert_quiet(tab);
    } finally {
        await tab.close();
    }
});

test(`${engine}: Cancel stops after the file in hand and still offers the zip of what was done`, async () => {
    const work = mkdtempSync(join(s_work, 'cancel-'));
    const files = ['a', 'b', 'c', 'd'].map((name) => file(`${name}.txt`, dirty_record(name)));
    const tab = await open_page();
    try {
        await tab.evaluate(() => { s_busy = true; });
        await tab.choose(given_paths(work, files));
        await tab.evaluate(() => {
            s_busy = false;
            run_next();
            document.getElementById('cancel').click();
        });
        await wait_for_runs(tab, 1);
        const zip = await save_zip(tab, 0, work);
        assert.deepEqual(Object.keys(zip.entries).sort(), ['Velmorane (a.txt).Log', 'a.txt', 'velmorane-summary.csv']);
        assert.deepEqual(zip.rows.slice(1).map((row) => [row[0], row[2]]), [['a.txt', 'cleaned'],
            ['b.txt', 'not cleaned: cancelled'], ['c.txt', 'not cleaned: cancelled'], ['d.txt', 'not cleaned: cancelled']]);
        assert.ok(zip.entries['a.txt'].bytes.equals(run_native(work, files[0]).cleaned));
        const items = await read_items(tab);
        assert.deepEqual(items.map((item) => item.outcome.startsWith('Cancelled')), [false, true, true, true]);
        assert.match(await tab.evaluate(() => document.querySelector('#runs .run-outcome').textContent),
            /3 files were cancelled and left out\.$/);
        await assert_quiet(tab);
    } finally {
        await tab.close();
    }
});

test(`${engine}: 1,000 files: those that need attention listed, the rest counted, all in the zip`, async () => {
    const work = mkdtempSync(join(s_work, 'thousand-'));
    // One in ten changed.
    const files = Array.from({ length: 1000 }, (_, i) => file(`doc ${String(i).padStart(4, '0')}.txt`,
        i % 10 === 0 ? dirty_record(`document ${i}`) : record(`document ${i}`)));
    const root = make_tree(work, files);
    const tab = await open_page();
    try {
        await hand_over_folder(tab, root, files);
        await wait_for_runs(tab, 1);
        assert.equal((await read_items(tab)).length, 100);
        assert.match(await tab.evaluate(() => document.querySelector('#runs .run-unchanged').textContent),
            /^900 files needed no change/);
        const zip = await save_zip(tab, 0, work);
        assert.equal(Object.keys(zip.entries).length, 1000 + 100 + 1);
        for (const i of [0, 1, 990, 999]) {
            const { name, bytes } = files[i];
            assert.ok(zip.entries[`${folder_name}/${name}`].bytes.equals(run_native(work, { name, bytes }).cleaned));
        }
        await assert_quiet(tab);
    } finally {
        await tab.close();
    }
});

test(`${engine}: files chosen together come back as one zip, whose summary a spreadsheet reads as text`, async () => {
    const work = mkdtempSync(join(s_work, 'loose-'));
    // Each would begin a formula; the last needs quoting.
    const names = ['=SUM(A1).txt', '+1.txt', '-x.txt', '@home.txt', 'say "hi", then go.txt'];
    const files = names.map((name) => file(name, dirty_record(name)));
    const tab = await open_page();
    try {
        await tab.choose(given_paths(work, files));
        await wait_for_runs(tab, 1);
        const zip = await save_zip(tab, 0, work);
        assert.equal(zip.name, 'velmorane (cleaned).zip');
        assert.deepEqual(zip.rows.slice(1).map((row) => row[0]),
            ["'=SUM(A1).txt", "'+1.txt", "'-x.txt", "'@home.txt", 'say "hi", then go.txt']);
        for (const given of files) {
            const native = run_native(work, given);
            assert.ok(zip.entries[given.name].bytes.equals(native.cleaned), given.name);
            assert.ok(zip.entries[`Velmorane (${given.name}).Log`].bytes.equals(native.log), given.name);
        }
        await assert_quiet(tab);
    } finally {
        await tab.close();
    }
});

test(`${engine}: up to 50 loose files are each listed, and past that only those that need attention`, async () => {
    const work = mkdtempSync(join(s_work, 'many-'));
    for (const [count, listed] of [[50, 50], [51, 1]]) {
        const files = Array.from({ length: count }, (_, i) => file(`n${i}.txt`, i === 0 ? dirty_record('x') : record('x')));
        const tab = await open_page();
        try {
            await tab.choose(given_paths(work, files));
            await wait_for_runs(tab, 1);
            assert.equal((await read_items(tab)).length, listed, `${count} files`);
            await assert_quiet(tab);
        } finally {
            await tab.close();
        }
    }
});
