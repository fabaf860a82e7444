// Times the page in each browser engine beside the native tool on the same
// file: the native tool on fresh copies, then the page on the same bytes.
// The page's time runs from the file reaching the page (its chooser's change
// event) to the cleaned bytes being back in the page, both read from the
// page's own clock:
//   cold  a fresh page, handed the file as soon as it has loaded, so the
//         worker's start and the module's compilation count
//   warm  a second file handed to that page after the first is done: a
//         fresh instance of the compiled module, as for every file
//   open  the cold run from the page's navigation on: the page's loading,
//         the test's handing over of the file and the cold run
// A folder is timed from its handing over to its zip being ready, through
// the folder chooser where the driver can set a folder (Chromium), through
// the file chooser as many files elsewhere; the native tool beside it is a
// shell loop over fresh copies, one run per file.
//
// Usage: node bench/web_timing.mjs PAGE NATIVE RUNS ENGINES FILE...
//   ENGINES: chromium,firefox,webkit or some of them; WebKit needs a display.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { launch } from '../tests/web/engines.mjs';

const [page_file, native, runs_text, engines_text, ...files] = process.argv.slice(2);
const runs = Number(runs_text);
const engines = engines_text.split(',');

const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    return (sorted[Math.floor((sorted.length - 1) / 2)] + sorted[Math.floor(sorted.length / 2)]) / 2;
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// hyperfine's times, in ms, of command run in a folder of its own after
// prepare, each run; options go before the rest.
function hyperfine(work, options, prepare, command)
{
    const folder = mkdtempSync(join(work, 'native-'));
    const report = join(folder, 'times.json');
    const run = spawnSync('hyperfine', [...options, '--style', 'none', '--runs', String(runs), '--prepare', prepare,
        '--export-json', report, command], { cwd: folder, stdio: 'inherit' });
    if (run.status !== 0)
        throw new Error(`hyperfine exited with ${run.status}`);
    const times = JSON.parse(readFileSync(report, 'utf8')).results[0].times.map((seconds) => seconds * 1000);
    rmSync(folder, { recursive: true });
    return times;
}

// The native tool on fresh copies of the file, started without a shell.
const time_native = (file, work) => hyperfine(work, ['-N'], `cp ${file} data`, `${native} data`);

// A shell loop of the native tool over fresh copies of the folder.
const time_native_loop = (folder, work) => hyperfine(work, [], `rm -rf copy && cp -r '${folder}' copy`,
    `for f in copy/*; do '${native}' "$f"; done`);

// Hands the page a file and returns, on the page's clock, when it was handed
// over and when its result was drawn; the clock starts at the page's opening.
async function time_page(tab, file, count)
{
    await tab.evaluate(() => {
        window.bench_started = null;
        window.bench_done = null;
        document.getElementById('files').addEventListener('change', () => {
            window.bench_started = performance.now();
        }, { once: true });
        const items = document.getElementById('results');
        new MutationObserver((_, observer) => {
            if (items.lastElementChild?.dataset.state === 'done') {
                window.bench_done = performance.now();
                observer.disconnect();
            }
        }).observe(items, { subtree: true, attributes: true, attributeFilter: ['data-state'] });
    });
    await tab.choose([file]);
    for (const end = Date.now() + 600 * 1000; ; await sleep(20)) {
        if (Date.now() > end)
            throw new Error('the page did not finish');
        const times = await tab.evaluate((n) => {
            const items = document.querySelectorAll('#results .result');
            if (items.length !== n || window.bench_done === null)
                return null;
            if (items[n - 1].querySelector('.save-cleaned') === null)
                throw new Error('the page offered no cleaned copy');
            return { handed: window.bench_done - window.bench_started, opened: window.bench_done };
        }, count);
        if (times !== null)
            return times;
    }
}

// Hands the page a folder and returns the milliseconds until its zip is
// ready, on the page's clock.
async function time_folder(tab, engine, folder)
{
    await tab.evaluate(() => {
        window.bench_started = null;
        window.bench_done = null;
        for (const input of ['files', 'folder']) {
            document.getElementById(input).addEventListener('change', () => {
                window.bench_started = performance.now();
            }, { once: true });
        }
        const runs = document.getElementById('runs');
        new MutationObserver((_, observer) => {
            if (runs.lastElementChild?.dataset.state === 'done') {
                window.bench_done = performance.now();
                observer.disconnect();
            }
        }).observe(runs, { subtree: true, attributes: true, attributeFilter: ['data-state'] });
    });
    if (engine === 'chromium')
        await tab.choose([folder], 'folder');
    else
        await tab.choose(readdirSync(folder).sort().map((name) => join(folder, name)));
    for (const end = Date.now() + 600 * 1000; ; await sleep(50)) {
        if (Date.now() > end)
            throw new Error('the page did not finish the folder');
        const time = await tab.evaluate(() => {
            if (window.bench_done === null)
                return null;
            if (document.querySelector('#runs .save-zip') === null)
                throw new Error('the page offered no zip');
            return window.bench_done - window.bench_started;
        });
        if (time !== null)
            return time;
    }
}

// Each row's median and its ratio to the first row's.
function report(title, times)
{
    console.log(title);
    const rows = Object.entries(times);
    const base = median(rows[0][1]);
    for (const [name, values] of rows) {
        const m = median(values);
        console.log(`  ${name.padEnd(11)} ${m.toFixed(1).padStart(9)} ms  (${(m / base).toFixed(2)}x)`
            + `  [${values.map((v) => v.toFixed(1)).join(' ')}]`);
    }
}

const is_folder = (path) => statSync(path).isDirectory();

const work = mkdtempSync(join(tmpdir(), 'velmorane-web-bench-'));
try {
    const native_times = files.map((file) => (is_folder(file) ? time_native_loop(file, work) : time_native(file, work)));
    for (const engine of engines) {
        const browser = await launch(engine);
        try {
            for (const [i, file] of files.entries()) {
                if (is_folder(file)) {
                    const times = { 'native loop': native_times[i], page: [] };
                    for (let run = 0; run < runs; ++run) {
                        const tab = await browser.open(pathToFileURL(page_file).href);
                        times.page.push(await time_folder(tab, engine, file));
                        await tab.close();
                    }
                    report(`${engine} ${browser.version}: the folder ${basename(file)} `
                        + `(${readdirSync(file).length} files), median of ${runs} runs:`, times);
                    continue;
                }
                const times = { native: native_times[i], cold: [], warm: [], open: [] };
                for (let run = 0; run < runs; ++run) {
                    const tab = await browser.open(pathToFileURL(page_file).href);
                    const cold = await time_page(tab, file, 1);
                    times.cold.push(cold.handed);
                    times.open.push(cold.opened);
                    times.warm.push((await time_page(tab, file, 2)).handed);
                    await tab.close();
                }
                report(`${engine} ${browser.version}: ${basename(file)} (${statSync(file).size} bytes), `
                    + `median of ${runs} runs:`, times);
            }
        } finally {
            await browser.close();
        }
    }
} finally {
    rmSync(work, { recursive: true, force: true });
}
