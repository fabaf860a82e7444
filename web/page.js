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
const s_settings = {
    size_limit: 1024 * 1024 * 1024,
    held_limit: 2 * 1024 * 1024 * 1024,
    timeout_ms: 60 * 1000,
    timeout_ms_per_mib: 250,
};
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
    const size = result.size;
    const stop = result.stop_record;
    const tail = size > 128 && size % 128 !== 0;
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
    else if (stop > 0)
        parts.push('No record before the end-of-text marker needed a change.');
    else if (tail)
        parts.push('No whole record needed a change.');
    else if (size >= 128)
        parts.push('Nothing to clean: no byte needed a change. The file is fine as it is.');
    if (stop > 0) {
        parts.push(`The cleaning stopped at record ${stop.toLocaleString('en')}, which begins with the old `
            + 'end-of-text marker (Ctrl-Z); that record and everything after it were left as they are.');
    } else if (tail) {
        parts.push(`The last ${plural(size % 128, 'byte', 'bytes')} make less than a whole record `
            + 'and were left as they are.');
    } else if (size < 128) {
        parts.push(size === 0 ? 'The file is empty: there was nothing to clean.'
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
    const line = show(waiting.item, waiting.file, result);
    announce(line);
    run_next();
}

function announce(line)
{
    const pending = s_queue.length + s_waiting.size;
    document.getElementById('progress').textContent
        = pending > 0 ? `${line} ${plural(pending, 'file', 'files')} still to clean.` : line;
    document.body.dataset.busy = pending > 0 ? 'yes' : 'no';
}

function fail_queued()
{
    while (s_queue.length > 0) {
        const waiting = s_queue.shift();
        announce(show(waiting.item, waiting.file, { failure: `the cleaner could not start: ${s_broken}` }));
    }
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
        announce(show(waiting.item, waiting.file, { no_room: true }));
        run_next();
        return;
    }
    const id = s_next_id++;
    s_waiting.set(id, waiting);
    s_busy = true;
    const seconds = Math.ceil((s_settings.timeout_ms
        + s_settings.timeout_ms_per_mib * waiting.file.size / (1024 * 1024)) / 1000);
    s_timer = setTimeout(() => replace_worker({ timed_out: seconds }), seconds * 1000);
    hand_over(id, waiting.file);
}

// The file is read here and its bytes moved to the worker, not copied:
// Safari's engine refuses to read a file from disk inside a worker when the
// page itself was opened from disk.
async function hand_over(id, file)
{
    let message;
    let transfer = [];
    if (!usable_name(file.name)) {
        message = { id, bad_name: true };
    } else {
        try {
            const bytes = await file.arrayBuffer();
            message = { id, name: file.name, bytes };
            transfer = [bytes];
        } catch (error) {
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
        const waiting = s_waiting.get(id);
        s_waiting.delete(id);
        finish(waiting, message);
        return;
    }
    s_worker.postMessage(message, transfer);
}

function add_files(files)
{
    const results = document.getElementById('results');
    const template = document.getElementById('result-template');
    for (const file of files) {
        const item = template.content.firstElementChild.cloneNode(true);
        item.querySelector('.file-name').textContent = file.name;
        item.querySelector('.outcome').textContent = 'Waiting to be cleaned…';
        item.dataset.state = 'waiting';
        results.append(item);
        if (file.size > s_settings.size_limit)
            announce(show(item, file, { too_large: true }));
        else
            s_queue.push({ file, item });
    }
    if (s_queue.length > 0) {
        document.body.dataset.busy = 'yes';
        document.getElementById('progress').textContent = `Cleaning ${plural(s_queue.length, 'file', 'files')}…`;
    }
    run_next();
}

document.getElementById('limit-note').textContent
    = `Files of up to ${size_words(s_settings.size_limit)} each. Each file is cleaned on its own, one after another.`;
document.getElementById('files').addEventListener('change', (event) => {
    add_files([...event.target.files]);
    event.target.value = '';
});
// The whole page takes a drop, so a file missing the box still lands.
document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    const files = [...(event.dataTransfer ? event.dataTransfer.files : [])];
    if (files.length > 0)
        add_files(files);
});
start_worker();
