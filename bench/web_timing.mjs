// Times the page in headless Chromium beside the native tool on the same
// file: the native tool on fresh copies, then the page on the same bytes. The page's time runs from the file reaching the page (its
// chooser's change event) to the cleaned bytes being back in the page, both
// read from the page's own clock:
//   cold  a fresh page, handed the file as soon as it has loaded, so the
//         worker's start and the module's compilation count
//   warm  a second file handed to that page after the first is done: a
//         fresh instance of the compiled module, as for every file
//   open  the cold run from the page's navigation on: the page's loading,
//         the test's handing over of the file and the cold run
//
// Usage: node bench/web_timing.mjs PAGE NATIVE CHROMIUM RUNS FILE...
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const { chromium } = createRequire(join(here, '../tests/web/package.json'))('playwright-core');
const [page_file, native, chromium_path, runs_text, ...files] = process.argv.slice(2);
const runs = Number(runs_text);

const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    return (sorted[Math.floor((sorted.length - 1) / 2)] + sorted[Math.floor(sorted.length / 2)]) / 2;
};

// The native tool's times on fresh copies of the file, from hyperfine, which
// starts it without a shell and copies the file untimed before each run.
function time_native(file, work)
{
    const folder = mkdtempSync(join(work, 'native-'));
    const report = join(folder, 'times.json');
    const run = spawnSync('hyperfine', ['-N', '--style', 'none', '--runs', String(runs), '--prepare',
        `cp ${file} data`, '--export-json', report, `${native} data`], { cwd: folder, stdio: 'inherit' });
    if (run.status !== 0)
        throw new Error(`hyperfine exited with ${run.status}`);
    const times = JSON.parse(readFileSync(report, 'utf8')).results[0].times.map((seconds) => seconds * 1000);
    rmSync(folder, { recursive: true });
    return times;
}

// Hands the page a file and returns the milliseconds until its result is in.
async function time_page(page, file, count, since_opened = false)
{
    await page.evaluate(() => {
        window.bench_started = null;
        document.getElementById('files').addEventListener('change', () => {
            window.bench_started = performance.now();
        }, { once: true });
    });
    await page.setInputFiles('#files', [file]);
    await page.waitForFunction((n) => {
        const items = document.querySelectorAll('#results .result');
        return items.length === n && items[n - 1].dataset.state === 'done';
    }, count, { timeout: 600 * 1000, polling: 'raf' });
    return page.evaluate(() => {
        const items = document.querySelectorAll('#results .result');
        const item = items[items.length - 1];
        if (item.querySelector('.save-cleaned') === null)
            throw new Error('the page offered no cleaned copy');
        return { handed: window.bench_done - window.bench_started, opened: window.bench_done };
    }).then((times) => (since_opened ? times : times.handed));
}

const browser = await chromium.launch({
    executablePath: chromium_path,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const work = mkdtempSync(join(tmpdir(), 'velmorane-web-bench-'));
try {
    for (const file of files) {
        const times = { native: time_native(file, work), cold: [], warm: [], open: [] };
        for (let run = 0; run < runs; ++run) {
            const context = await browser.newContext();
            const page = await context.newPage();
            // The moment a result is drawn, read on the page's clock.
            await page.addInitScript(() => {
                new MutationObserver(() => {
                    const done = document.querySelectorAll('#results .result[data-state="done"]').length;
                    if (done !== window.bench_seen) {
                        window.bench_seen = done;
                        window.bench_done = performance.now();
                    }
                }).observe(document, { subtree: true, attributes: true, attributeFilter: ['data-state'] });
            });
            await page.goto(pathToFileURL(page_file).href);
            const cold = await time_page(page, file, 1, true);
            times.cold.push(cold.handed);
            times.open.push(cold.opened);
            times.warm.push(await time_page(page, file, 2));
            await context.close();
        }
        const size = statSync(file).size;
        const base = median(times.native);
        console.log(`${basename(file)} (${size} bytes), median of ${runs} runs:`);
        for (const [name, values] of Object.entries(times)) {
            const m = median(values);
            console.log(`  ${name.padEnd(7)} ${m.toFixed(1).padStart(9)} ms  (${(m / base).toFixed(2)}x native)`
                + `  [${values.map((v) => v.toFixed(1)).join(' ')}]`);
        }
    }
} finally {
    await browser.close();
    rmSync(work, { recursive: true, force: true });
}
