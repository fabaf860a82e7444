// Moves the user's files to the cleaner in its worker, one at a time, and
// draws what came back: words, the run log and buttons that save.
'use strict';

// A file is held in memory with its log, which is almost as large when every
// record changes, and both stay to be saved; a browser tab gets a few GiB.
// Past size_limit a file is refused before it is read. The cleaned copies
// and logs kept to be saved, all files together, stay under held_limit: a
// file whose copy and log could take the page past it is not cleaned.
// A file that the cleaner has not answered for within timeout_ms plus
// timeout_ms_per_mib for each MiB of it is given up, so that one stuck read
// or worker does not hold the rest of the queue. The tests lower these.
// Files handed over together make a run, saved as one zip; a run past
// run_limit bytes or run_files_limit files gets no zip (a folder is refused
// whole), so no zip needs the 64-bit extensions that the zip writer lacks:
// 4 GiB or 65,535 entries, a log beside every file and the summary counted.
const s_settings = {
    size_limit: 1024 * 1024 * 1024,
    held_limit: 2 * 1024 * 1024 * 1024,
    timeout_ms: 60 * 1000,
    timeout_ms_per_mib: 250,
    run_limit: 1024 * 1024 * 1024,
    run_files_limit: 32767,
};
// How much of a file in a folder is looked at to tell whether it is text.
const text_sample = 64 * 1024;
// Loose files past this many are listed as a folder's are: only those that
// need attention, each once it is done, so that a long list stays quick.
const listed_files_limit = 50;
const summary_name = 'velmorane-summary.csv';
// Only the start of a long log is drawn; the saved log holds all of it.
const shown_log_limit = 64 * 1024;

const s_queue = [];
let s_worker = null;
let s_ready = false;
let s_busy = false;
let s_timer = null;
let s_broken = null;
let s_next_id = 0;
let s_held = 0;
const s_waiting = new Map();
let s_current = null;
let s_zipper = null;
let s_next_run = 0;
// The runs still cleaning, and those whose zip is being finished.
const s_runs = new Map();
const s_zip_runs = new Map();

function plural(count, one, many) { return `${count.toLocaleString('en')} ${count === 1 ? one : many}`; }

function size_words(bytes)
{
    const gib = 1024 * 1024 * 1024;
    return bytes % gib === 0 ? `${bytes / gib} GiB` : plural(bytes, 'byte', 'bytes');
}

// Shows bytes as text without letting any of them act: line feeds and tabs
// stay, other control bytes show as their symbols, and bytes above 0x7F as
// the replacement character.
const s_byte_text = Array.from({ length: 256 }, (_, byte) => {
    if (byte === 0x0a || byte === 0x09 || (byte >= 0x20 && byte < 0x7f))
        return String.fromCharCode(byte);
    if (byte < 0x20)
        return String.fromCharCode(0x2400 + byte);
    return byte === 0x7f ? '\u2421' : '\ufffd';
});

function shown_text(bytes)
{
    const parts = new Array(bytes.length);
    for (let i = 0; i < bytes.length; ++i)
        parts[i] = s_byte_text[bytes[i]];
    return parts.join('');
}

// The count in the log's summary line, the last line the tool writes, or
// null when the log has none.
function modified_records(log)
{
    if (log === null || log.length < 127)
        return null;
    const summary = shown_text(log.subarray(log.length - 127));
    const match = /^(\d+) Records? modified *\n$/.exec(summary);
    return match === null ? null : Number(match[1]);
}

// Whether the worker's memory file system can hold name as one file of a
// folder; a chooser or a drop never gives another, but a page may be handed
// anything.
function usable_name(name)
{
    return name !== '' && name !== '.' && name !== '..' && !name.includes('/');
}

function save(bytes, name)
{
    const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    // The download has its own copy once it has started.
    setTimeout(() => URL.revokeObjectURL(url), 60 * 1000);
}

function add_button(item, label, description, action)
{
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = label;
    // The visible words come first, so that speech input finds the button.
    button.setAttribute('aria-label', `${label}: ${description}`);
    button.addEventListener('click', action);
    item.querySelector('.actions').append(button);
    return button;
}

// What happened to one file, in words, and whether there is a cleaned copy
// worth saving.
function describe(result)
{
    if (result.kept !== undefined)
        return { words: 'This file does not look like text, so it was kept as it was, in the zip too. '
            + 'To clean it all the same, tick "Clean the files of a folder that do not look like text too" '
            + 'and add the folder again.', changed: false };
    if (result.too_large)
        return { words: `This file is too large for the page: it cleans files of up to ${size_words(s_settings.size_limit)}. `
            + 'The velmorane console tool cleans files of any size.', changed: false };
    if (result.no_room)
        return { words: 'The page is holding the cleaned copies and run logs of the files before this one and '
            + 'has no room for this one as well, so it was not cleaned. Save what you need, reload the page, '
            + 'and add this file again.', changed: false };
    if (result.timed_out !== undefined)
        return { words: `This file was not done within ${plural(result.timed_out, 'second', 'seconds')}: `
            + 'reading it or cleaning it never ended, perhaps on a failing disk, so it was stopped and nothing '
            + 'was cleaned. The files after it go on; add this one again to try once more.', changed: false };
    if (result.bad_name)
        return { words: 'The page cannot use this file\'s name, so nothing was cleaned.', changed: false };
    if (result.unreadable !== undefined)
        return { words: 'This file could not be read. It may have been moved or deleted, '
            + 'or your browser may not be allowed to read it. Nothing was cleaned.', changed: false };
    if (result.failure !== undefined || result.status === 2)
        return { words: 'The cleaner failed unexpectedly, perhaps for lack of memory. '
            + 'There is no cleaned copy; reload the page and add this file again.', changed: false };
    if (result.status === 1)
        return { words: 'The cleaner could not open this file, so nothing was cleaned.', changed: false };
    const count = modified_records(result.log);
    // Where and why the pass stopped, as the cleaner tells it. A file shorter
    // than one record ends at its first record: empty, or all of it a tail.
    const stop = result.stop;
    const reason = stop === undefined ? undefined : stop.reason;
    const first = stop !== undefined && stop.record === 1;
    const marker = reason === 'marker';
    const tail = reason === 'tail' && !first;
    const empty = reason === 'end' && first;
    const short_file = reason === 'tail' && first;
    const parts = [];
    if (result.status === 3)
        parts.push('The cleaning was cut short by a failure to read or write the copy in memory; '
            + 'the records before that point were cleaned.');
    if (count === null) {
        parts.push(result.log === null
            ? 'The cleaner kept no run log, so the page cannot say how many records changed.'
            : 'The run log ends without its summary line, so the page cannot say how many records changed.');
    }
    else if (count > 0)
        parts.push(`${plural(count, 'record was', 'records were')} cleaned.`);
    else if (marker)
        parts.push('No record before the end-of-text marker needed a change.');
    else if (tail)
        parts.push('No whole record needed a change.');
    else if (reason === 'end' && !first)
        parts.push('Nothing to clean: no byte needed a change. The file is fine as it is.');
    if (marker) {
        parts.push(`The cleaning stopped at record ${stop.record.toLocaleString('en')}, which begins with the old `
            + 'end-of-text marker (Ctrl-Z); that record and everything after it were left as they are.');
    } else if (tail) {
        parts.push(`The last ${plural(stop.tail_bytes, 'byte', 'bytes')} make less than a whole record `
            + 'and were left as they are.');
    } else if (empty || short_file) {
        parts.push(empty ? 'The file is empty: there was nothing to clean.'
            : 'The file is shorter than one record (128 bytes), so there was nothing to clean.');
    }
    return { words: parts.join(' '), changed: count === null || count > 0 };
}

function log_name(name) { return `Velmorane (${name}).Log`; }

function show(item, file, result)
{
    const { words, changed } = describe(result);
    // A copy that is not offered is let go; what is offered stays until a reload.
    if (!changed)
        result.cleaned = null;
    s_held += (result.cleaned ? result.cleaned.length : 0) + (result.log ? result.log.length : 0);
    item.querySelector('.outcome').textContent = words;
    const technical = [`size: ${file.size} bytes`];
    if (result.status !== undefined)
        technical.push(`exit status: ${result.status}`);
    if (result.failure !== undefined)
        technical.push(`failure: ${result.failure}`);
    if (result.timed_out !== undefined)
        technical.push(`stopped after: ${result.timed_out} s`);
    if (result.unreadable !== undefined)
        technical.push(`read failure: ${result.unreadable}`);
    if (result.output)
        technical.push(`the cleaner's output:\n${result.output}`);
    item.querySelector('.technical-text').textContent = technical.join('\n');
    if (changed && result.cleaned) {
        add_button(item, 'Save cleaned file', file.name,
            () => save(result.cleaned, file.name)).classList.add('save-cleaned');
    }
    if (result.log) {
        add_button(item, 'Save run log', file.name,
            () => save(result.log, log_name(file.name))).classList.add('save-log');
        const details = item.querySelector('.log');
        details.hidden = false;
        item.querySelector('.log-text').textContent = shown_text(result.log.subarray(0, shown_log_limit));
        item.querySelector('.log-text').setAttribute('aria-label', `Run log of ${file.name}`);
        if (result.log.length > shown_log_limit)
            item.querySelector('.log-note').textContent = 'Only the start of the log is shown; save it to read it all.';
    }
    item.dataset.state = 'done';
    return `${file.name}: ${words}`;
}

function start_worker()
{
    const source = document.getElementById('worker-source').textContent;
    s_worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
    s_ready = false;
    s_worker.onmessage = (event) => {
        const message = event.data;
        if (message.ready) {
            s_ready = true;
            run_next();
            return;
        }
        // A browser that can't compile the cleaner can clean nothing.
        if (message.ready === false) {
            s_broken = message.failure;
            fail_queued();
            return;
        }
        const waiting = s_waiting.get(message.id);
        s_waiting.delete(message.id);
        finish(waiting, message);
    };
    // A worker that dies (out of memory, say) fails its file, and a new one
    // takes the rest.
    s_worker.onerror = (event) => {
        event.preventDefault();
        replace_worker({ failure: event.message || 'the worker stopped' });
    };
    s_worker.postMessage({ module: document.getElementById('cleaner-module').textContent.trim() });
}

// Fails the file in hand with result and starts a new worker for the rest.
function replace_worker(result)
{
    s_worker.terminate();
    const given_up = [...s_waiting.values()];
    s_waiting.clear();
    start_worker();
    for (const waiting of given_up)
        finish(waiting, result);
}

function finish(waiting, result)
{
    clearTimeout(s_timer);
    s_busy = false;
    s_current = null;
    announce(settle(waiting, result));
    run_next();
}

// An attribute of the body is written only when it changes: each write
// makes the browser look at the style of the whole page again.
function set_busy(busy)
{
    const value = busy ? 'yes' : 'no';
    if (document.body.dataset.busy !== value)
        document.body.dataset.busy = value;
}

function announce(line)
{
    const pending = s_queue.length + s_waiting.size;
    document.getElementById('progress').textContent
        = pending > 0 ? `${line} ${plural(pending, 'file', 'files')} still to clean.` : line;
    set_busy(pending > 0);
    show_progress();
}

function fail_queued()
{
    while (s_queue.length > 0) {
        const waiting = s_queue.shift();
        announce(settle(waiting, { failure: `the cleaner could not start: ${s_broken}` }));
    }
}

// Whether a file of a folder or of many is listed on its own: anything but a
// file that needed no change and was cleaned to its end.
function needs_attention(result, changed)
{
    return changed || result.status !== 0 || result.kept !== undefined
        || (result.stop !== undefined && result.stop.reason !== 'end' && result.stop.reason !== 'tail');
}

function new_item(name)
{
    const item = document.getElementById('result-template').content.firstElementChild.cloneNode(true);
    item.querySelector('.file-name').textContent = name;
    item.querySelector('.outcome').textContent = 'Waiting to be cleaned…';
    item.dataset.state = 'waiting';
    document.getElementById('results').append(item);
    return item;
}

// Draws a finished file, or counts it among its folder's unchanged ones, and
// gives it to its run's zip and summary.
function settle(waiting, result)
{
    const { run, file, path } = waiting;
    const { words, changed } = describe(result);
    add_to_run(run, waiting, result, words, changed);
    let line = `${path}: ${words}`;
    if (waiting.item === null && !needs_attention(result, changed)) {
        ++run.unchanged;
        run.item.querySelector('.run-unchanged').textContent
            = `${plural(run.unchanged, 'file needed', 'files needed')} no change and ${run.unchanged === 1 ? 'is' : 'are'} `
            + 'not listed.';
        result.cleaned = null;
    } else {
        waiting.item ??= new_item(path);
        line = show(waiting.item, file, result);
        if (path !== file.name)
            line = `${path}: ${words}`;
    }
    run.done_bytes += file.size;
    if (--run.left === 0)
        end_run(run);
    return line;
}

// The bytes that stand for a file in its run's zip: the cleaned copy, the
// file as it was when it was kept or needed no change, or none when it never
// reached the cleaner.
function zip_bytes(result, changed)
{
    if (result.kept !== undefined)
        return result.kept;
    if (result.cleaned)
        return changed ? result.cleaned.slice() : result.cleaned;
    return null;
}

// A spreadsheet must not take a cell for a formula: one that begins with
// one of = + - @, a tab or a carriage return is given a leading apostrophe.
function csv_cell(value)
{
    let text = String(value);
    if (typeof value === 'string' && /^[=+\-@\t\r]/.test(text))
        text = `'${text}`;
    return /[",\r\n]/.test(text) || text !== text.trim() ? `"${text.replaceAll('"', '""')}"` : text;
}

function csv_row(cells) { return `${cells.map(csv_cell).join(',')}\r\n`; }

// Where and why the pass stopped, as the cleaner said.
function stop_words(stop)
{
    if (stop === undefined)
        return '';
    switch (stop.reason) {
    case 'marker': return `end-of-text marker at record ${stop.record}`;
    case 'tail': return `tail of ${plural(stop.tail_bytes, 'byte', 'bytes')} at record ${stop.record}`;
    case 'end': return 'end of file';
    default: return `failure at record ${stop.record}`;
    }
}

function outcome_word(result, changed)
{
    if (result.kept !== undefined)
        return 'kept: not text';
    if (result.too_large)
        return 'not cleaned: too large';
    if (result.no_room)
        return 'not cleaned: no room';
    if (result.timed_out !== undefined)
        return 'not cleaned: stopped';
    if (result.bad_name)
        return 'not cleaned: name';
    if (result.unreadable !== undefined)
        return 'not cleaned: unreadable';
    if (result.cancelled)
        return 'not cleaned: cancelled';
    if (result.failure !== undefined || result.status === undefined)
        return 'not cleaned: failure';
    if (result.status === 1)
        return 'not cleaned: not opened';
    return changed ? 'cleaned' : 'unchanged';
}

// A name in the zip that no other entry of the run has: a second "a.txt"
// among loose files becomes "a (2).txt".
function unique_path(run, path)
{
    let candidate = path;
    for (let n = 2; run.paths.has(candidate); ++n)
        candidate = path.replace(/(\.[^./]*)?$/, (extension) => ` (${n})${extension}`);
    run.paths.add(candidate);
    return candidate;
}

function add_to_run(run, waiting, result, words, changed)
{
    const count = result.log ? modified_records(result.log) : null;
    run.summary[waiting.index] = csv_row([waiting.path, waiting.file.size, outcome_word(result, changed),
        result.status ?? '', count ?? '', stop_words(result.stop), words]);
    if (!run.zipped)
        return;
    const bytes = zip_bytes(result, changed);
    if (bytes === null)
        return;
    // Moved, not copied: what the page keeps to offer is a copy of its own.
    const path = unique_path(run, waiting.path);
    s_zipper.postMessage({ run: run.id, path, mtime: waiting.file.lastModified, bytes }, [bytes.buffer]);
    if (changed && result.log) {
        const folder = path.slice(0, path.lastIndexOf('/') + 1);
        const log = unique_path(run, `${folder}${log_name(path.slice(folder.length))}`);
        const copy = result.log.slice();
        s_zipper.postMessage({ run: run.id, path: log, mtime: Date.now(), bytes: copy }, [copy.buffer]);
    }
}

function end_run(run)
{
    s_runs.delete(run.id);
    const outcome = run.item.querySelector('.run-outcome');
    const cancelled = run.cancelled > 0 ? ` ${plural(run.cancelled, 'file was', 'files were')} cancelled and left out.` : '';
    if (!run.zipped) {
        outcome.textContent = run.refusal + cancelled;
        run.item.dataset.state = 'done';
        return;
    }
    outcome.textContent = `Making the zip…${cancelled}`;
    s_zipper.postMessage({ run: run.id, path: summary_name, mtime: Date.now(),
        bytes: new TextEncoder().encode(`\ufeff${csv_row(['path', 'size', 'outcome', 'exit status', 'records cleaned',
            'stopped', 'words'])}${run.summary.join('')}`) });
    run.summary = [];
    s_zip_runs.set(run.id, { run, cancelled });
    s_zipper.postMessage({ run: run.id, end: true });
}

function zip_done(message)
{
    const { run, cancelled } = s_zip_runs.get(message.run);
    s_zip_runs.delete(message.run);
    const outcome = run.item.querySelector('.run-outcome');
    if (message.failure !== undefined) {
        outcome.textContent = `The zip could not be made: ${message.failure}${cancelled}`;
    } else {
        const name = `${run.name ?? 'velmorane'} (cleaned).zip`;
        outcome.textContent = `All ${plural(run.files - run.cancelled, 'file', 'files')} in one zip: `
            + `${run.name === null ? 'each' : 'under the folder\'s own name, each'} at its own path, `
            + 'cleaned where something changed and as it was otherwise, each changed file\'s run log beside it '
            + `as "Velmorane (NAME).Log", and a summary of every file in ${summary_name}.${cancelled}`;
        add_button(run.item, 'Save all as zip', run.name ?? `${plural(run.files, 'file', 'files')}`,
            () => save(message.zip, name)).classList.add('save-zip');
    }
    run.item.dataset.state = 'done';
}

function start_zipper()
{
    const source = document.getElementById('zipper-source').textContent;
    s_zipper = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
    s_zipper.onmessage = (event) => zip_done(event.data);
}

// Files and bytes done of all that is queued, and the file in hand.
function show_progress()
{
    const area = document.getElementById('progress-area');
    const runs = [...s_runs.values()];
    if (area.hidden !== (runs.length === 0))
        area.hidden = runs.length === 0;
    if (runs.length === 0)
        return;
    const files = runs.reduce((sum, run) => sum + run.files - run.cancelled, 0);
    const done = runs.reduce((sum, run) => sum + run.files - run.cancelled - run.left, 0);
    const bytes = runs.reduce((sum, run) => sum + run.bytes, 0);
    const bytes_done = runs.reduce((sum, run) => sum + run.done_bytes, 0);
    const bar = document.getElementById('progress-bar');
    bar.max = Math.max(bytes, 1);
    bar.value = bytes_done;
    document.getElementById('progress-text').textContent = `${done.toLocaleString('en')} of `
        + `${plural(files, 'file', 'files')} done, ${size_text(bytes_done)} of ${size_text(bytes)}`
        + `${s_current === null ? '' : `; cleaning ${s_current}`}`;
}

function size_text(bytes)
{
    const units = ['bytes', 'KiB', 'MiB', 'GiB'];
    let value = bytes;
    let unit = 0;
    for (; value >= 1024 && unit < units.length - 1; ++unit)
        value /= 1024;
    return unit === 0 ? plural(bytes, 'byte', 'bytes') : `${value.toFixed(1)} ${units[unit]}`;
}

// Stops after the file in hand: the files still queued are left out, and
// each run still gets the zip of what was done.
function cancel()
{
    const queued = s_queue.splice(0);
    for (const waiting of queued) {
        ++waiting.run.cancelled;
        waiting.run.summary[waiting.index] = csv_row([waiting.path, waiting.file.size, 'not cleaned: cancelled', '',
            '', '', 'Cancelled before it was cleaned.']);
        if (waiting.item !== null) {
            waiting.item.querySelector('.outcome').textContent = 'Cancelled before it was cleaned.';
            waiting.item.dataset.state = 'done';
        }
        if (--waiting.run.left === 0)
            end_run(waiting.run);
    }
    announce(`Cancelled: ${plural(queued.length, 'file was', 'files were')} left out.`);
}

function run_next()
{
    if (s_broken !== null)
        fail_queued();
    if (!s_ready || s_busy || s_queue.length === 0)
        return;
    const waiting = s_queue.shift();
    // Its cleaned copy and its log are each up to its size.
    if (s_held + 2 * waiting.file.size > s_settings.held_limit) {
        announce(settle(waiting, { no_room: true }));
        run_next();
        return;
    }
    const id = s_next_id++;
    s_waiting.set(id, waiting);
    s_busy = true;
    s_current = waiting.path;
    show_progress();
    const seconds = Math.ceil((s_settings.timeout_ms
        + s_settings.timeout_ms_per_mib * waiting.file.size / (1024 * 1024)) / 1000);
    s_timer = setTimeout(() => replace_worker({ timed_out: seconds }), seconds * 1000);
    hand_over(id, waiting);
    read_ahead();
}

function read_file(file) { return file.arrayBuffer().then((bytes) => ({ bytes }), (error) => ({ error })); }

// Reading a file from disk costs the browser a few milliseconds of its own,
// most of a small file's time; a few small files are read ahead of their
// turn while the file before them is cleaned.
const read_ahead_files = 8;
const read_ahead_size = 1024 * 1024;

function read_ahead()
{
    for (const waiting of s_queue.slice(0, read_ahead_files)) {
        if (waiting.read === undefined && waiting.file.size <= read_ahead_size && usable_name(waiting.file.name))
            waiting.read = read_file(waiting.file);
    }
}

const s_text_controls = new Uint8Array(128);
for (let byte = 0; byte < 0x20; ++byte)
    s_text_controls[byte] = 1;
for (const allowed of [0x09, 0x0a, 0x0c, 0x0d, 0x1a])
    s_text_controls[allowed] = 0;
s_text_controls[0x7f] = 1;

// Whether bytes look like text, judged with bit 7 cleared, as the cleaner
// would leave them: at most one byte in twenty of the first text_sample is a
// control byte other than tab, line feed, form feed, carriage return and
// Ctrl-Z. The old word processors' soft line end, 0x8D 0x8A, is text so.
function looks_like_text(bytes)
{
    const size = Math.min(bytes.length, text_sample);
    let controls = 0;
    for (let i = 0; i < size; ++i)
        controls += s_text_controls[bytes[i] & 0x7f];
    return controls * 20 <= size;
}

// The file is read here and its bytes moved to the worker, not copied:
// Safari's engine refuses to read a file from disk inside a worker when the
// page itself was opened from disk.
async function hand_over(id, waiting)
{
    const { file } = waiting;
    let message;
    let transfer = [];
    if (!usable_name(file.name)) {
        message = { id, bad_name: true };
    } else {
        const { bytes, error } = await (waiting.read ?? read_file(file));
        if (error === undefined) {
            message = { id, name: file.name, bytes };
            transfer = [bytes];
            if (waiting.judged && !document.getElementById('clean-all').checked
                && !looks_like_text(new Uint8Array(bytes)))
                message = { id, kept: new Uint8Array(bytes) };
        } else {
            // A buffer the browser could not give is a lack of memory, not of the file.
            const what = `${error.name}: ${error.message}`;
            message = error instanceof RangeError ? { id, failure: what } : { id, unreadable: what };
        }
    }
    // Given up while it was read: its worker is gone, and the next file's
    // must not be handed it.
    if (!s_waiting.has(id))
        return;
    if (message.bytes === undefined) {
        s_waiting.delete(id);
        finish(waiting, message);
        return;
    }
    s_worker.postMessage(message, transfer);
}

// Queues files handed over together as one run: loose files each listed as
// they come, or a folder's, whose files that need no change are only counted
// and whose files that don't look like text are kept. given: [{ file, path }].
function add_run(given, folder)
{
    const bytes = given.reduce((sum, { file }) => sum + file.size, 0);
    const run = { id: s_next_run++, name: folder, files: given.length, bytes, left: given.length, done_bytes: 0,
        unchanged: 0, cancelled: 0, summary: [], paths: new Set(), zipped: true, refusal: '' };
    // One loose file is its own result; a zip would only wrap it.
    const single = folder === null && given.length === 1;
    run.item = document.getElementById('run-template').content.firstElementChild.cloneNode(true);
    run.item.querySelector('.run-name').textContent
        = folder === null ? `${plural(given.length, 'file', 'files')} handed over together` : `Folder ${folder}`;
    run.item.querySelector('.run-outcome').textContent = 'Cleaning…';
    document.getElementById('runs').append(run.item);
    if (single) {
        run.zipped = false;
        run.item.hidden = true;
    } else if (bytes > s_settings.run_limit || given.length > s_settings.run_files_limit) {
        run.zipped = false;
        run.refusal = `These files hold ${size_text(bytes)} in ${plural(given.length, 'file', 'files')}, more than one `
            + `zip from the page can: ${size_words(s_settings.run_limit)} in `
            + `${s_settings.run_files_limit.toLocaleString('en')} files.`;
        if (folder !== null) {
            run.refusal = `This folder holds ${size_text(bytes)} in ${plural(given.length, 'file', 'files')}; the page `
                + `cleans folders of up to ${size_words(s_settings.run_limit)} and `
                + `${s_settings.run_files_limit.toLocaleString('en')} files, so nothing in it was cleaned. `
                + 'Choose its folders one at a time, or use the velmorane console tool.';
            run.left = 0;
            end_run(run);
            announce(`${folder}: ${run.refusal}`);
            return;
        }
        run.refusal += ' Each file is offered on its own.';
    }
    s_runs.set(run.id, run);
    const listed = folder === null && given.length <= listed_files_limit;
    for (const [index, { file, path }] of given.entries()) {
        const waiting = { file, path, run, index, item: listed ? new_item(file.name) : null, judged: folder !== null };
        if (file.size > s_settings.size_limit)
            announce(settle(waiting, { too_large: true }));
        else
            s_queue.push(waiting);
    }
    if (s_queue.length > 0) {
        set_busy(true);
        document.getElementById('progress').textContent = `Cleaning ${plural(s_queue.length, 'file', 'files')}…`;
    }
    show_progress();
    run_next();
}

function add_files(files) { add_run(files.map((file) => ({ file, path: file.name })), null); }

// A folder's files, from the folder chooser: each knows its path below the
// folder's parent, which begins with the folder's own name.
function add_folder(files)
{
    const given = files.map((file) => ({ file, path: file.webkitRelativePath || file.name }));
    const folder = given.length > 0 ? given[0].path.split('/')[0] : '';
    add_run(given, folder);
}

// Every file below a dropped folder, at any depth, with its path.
async function folder_files(entry, path, out)
{
    if (entry.isFile) {
        out.push({ file: await new Promise((resolve, reject) => entry.file(resolve, reject)), path });
        return;
    }
    const reader = entry.createReader();
    // A folder's entries come a batch at a time until one comes empty.
    for (;;) {
        const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
        if (batch.length === 0)
            break;
        for (const child of batch)
            await folder_files(child, `${path}/${child.name}`, out);
    }
}

async function add_dropped(folders, loose)
{
    if (loose.length > 0)
        add_files(loose);
    for (const folder of folders) {
        const given = [];
        try {
            await folder_files(folder, folder.name, given);
        } catch (error) {
            announce(`${folder.name}: the folder could not be read (${error.name}), so nothing in it was cleaned.`);
            continue;
        }
        add_run(given, folder.name);
    }
}

document.getElementById('limit-note').textContent
    = `Files of up to ${size_words(s_settings.size_limit)} each, and folders of up to `
    + `${size_words(s_settings.run_limit)} and ${s_settings.run_files_limit.toLocaleString('en')} files. `
    + 'Each file is cleaned on its own, one after another.';
document.getElementById('files').addEventListener('change', (event) => {
    add_files([...event.target.files]);
    event.target.value = '';
});
document.getElementById('folder').addEventListener('change', (event) => {
    if (event.target.files.length > 0)
        add_folder([...event.target.files]);
    event.target.value = '';
});
document.getElementById('cancel').addEventListener('click', cancel);
// The whole page takes a drop, so a file missing the box still lands.
document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    if (!event.dataTransfer)
        return;
    // A folder is known only by its entry, which must be taken while the
    // drop is handled.
    const folders = [];
    const loose = [];
    const items = [...event.dataTransfer.items].filter((item) => item.kind === 'file');
    for (const item of items) {
        const entry = typeof item.webkitGetAsEntry === 'function' ? item.webkitGetAsEntry() : null;
        if (entry !== null && entry.isDirectory)
            folders.push(entry);
        else if (item.getAsFile() !== null)
            loose.push(item.getAsFile());
    }
    if (folders.length > 0 || loose.length > 0)
        add_dropped(folders, loose);
});
start_worker();
start_zipper();
