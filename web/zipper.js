// Builds each run's zip off the page's thread as its files finish: a file is
// deflated as it comes, and only its compressed bytes are kept. The page
// starts this worker from fflate followed by this script.
'use strict';

// fflate takes dates from 1980 to 2099 only, as a zip stores them.
function zip_time(ms)
{
    const first = new Date(1980, 0, 1, 0, 0, 2).getTime();
    const last = new Date(2099, 11, 31, 23, 59, 58).getTime();
    return new Date(Math.min(Math.max(ms, first), last));
}

const s_runs = new Map();

function run_of(id)
{
    let run = s_runs.get(id);
    if (run === undefined) {
        run = { chunks: [], failure: null, entries: 0 };
        run.zip = new fflate.Zip((error, chunk) => {
            if (error)
                run.failure = String(error && error.message ? error.message : error);
            else if (chunk)
                run.chunks.push(chunk);
        });
        s_runs.set(id, run);
    }
    return run;
}

onmessage = (event) => {
    const message = event.data;
    const run = run_of(message.run);
    if (message.path !== undefined) {
        try {
            const entry = new fflate.ZipDeflate(message.path, { level: 6, mtime: zip_time(message.mtime) });
            run.zip.add(entry);
            entry.push(message.bytes, true);
            ++run.entries;
        } catch (error) {
            run.failure = String(error && error.message ? error.message : error);
        }
        return;
    }
    // The end: the zip whole, or why there is none.
    s_runs.delete(message.run);
    if (run.failure === null)
        run.zip.end();
    const answer = run.failure === null
        ? { run: message.run, zip: new Blob(run.chunks, { type: 'application/zip' }), entries: run.entries }
        : { run: message.run, failure: run.failure };
    run.chunks = [];
    postMessage(answer);
};
