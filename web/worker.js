// Runs the compiled tool on one file at a time, off the page's thread, so the
// page answers while a large file is cleaned. The page starts this worker from
// the tool's loader (createVelmorane) followed by this script.
'use strict';

// Compiled once; each file gets an instance of its own, as each run of the
// console tool gets a process of its own: nothing carries over between files.
let s_compiled = null;

function decode_base64(text)
{
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i)
        bytes[i] = binary.charCodeAt(i);
    return bytes;
}

// Takes a file out of the module's memory file system, or null when there is
// none. The bytes the file system holds are taken as they are, not copied: a
// file of every record changed has a log almost as large as itself, and each
// copy would hold the memory of one more such file. The instance is dropped
// after the run, so nothing else sees the bytes.
function take_file(fs, name)
{
    let node;
    try {
        node = fs.lookupPath(name).node;
    } catch {
        return null;
    }
    if (node.contents instanceof Uint8Array && Number.isInteger(node.usedBytes))
        return node.contents.subarray(0, node.usedBytes);
    return fs.readFile(name);
}

// The memory file system grows a file by an eighth at a time past 1 MiB, so
// a log of tens of MiB is copied dozens of times while it grows. Doubling,
// by 256 MiB at most, copies it a few times and leaves little unused.
const growth_step_limit = 256 * 1024 * 1024;

function grow_faster(fs)
{
    const memfs = fs.filesystems && fs.filesystems.MEMFS;
    if (!memfs || typeof memfs.expandFileStorage !== 'function')
        return;
    const grow = memfs.expandFileStorage;
    memfs.expandFileStorage = (node, wanted) => {
        const held = node.contents ? node.contents.length : 0;
        if (held < wanted)
            grow(node, Math.max(wanted, held + Math.min(held, growth_step_limit)));
    };
}

// A fresh instance, what it prints and where its pass stopped; a promise,
// which rejects when no instance can be made.
function make_tool()
{
    const output = [];
    // Where and why the record pass stopped, as the module tells it; left
    // undefined when the file never opened.
    const pass = { stop: undefined };
    // The loader never settles when an instance can't be made, so that
    // failure ends the run by a way of its own.
    let refuse;
    const refused = new Promise((_, reject) => { refuse = reject; });
    const made = Promise.race([refused, createVelmorane({
        thisProgram: 'velmorane',
        instantiateWasm(imports, receive) {
            WebAssembly.instantiate(s_compiled, imports).then((instance) => receive(instance, s_compiled), refuse);
            return {};
        },
        print: (line) => output.push(line),
        printErr: (line) => output.push(line),
        // reason: 'end', 'tail', 'marker' or 'failure'; record counted from 1.
        onPassEnd: (reason, record, tail_bytes) => { pass.stop = { reason, record, tail_bytes }; },
    })]).then((tool) => ({ tool, output, pass }));
    // Its failure is the next file's, once that comes.
    made.catch(() => {});
    return made;
}

// The next file's instance, made while the page reads that file: as fresh
// as any, and ready when the file comes.
let s_next_tool = null;

// Cleans bytes as the file name in a folder of its own, as
// "velmorane name" on a console would, and returns what a console user
// would find afterwards: the status, the file, Velmorane.Log and the output.
async function run_tool(name, bytes)
{
    const made = s_next_tool ?? make_tool();
    s_next_tool = null;
    const { tool, output, pass } = await made;
    const fs = tool.FS;
    grow_faster(fs);
    fs.mkdir('/run');
    fs.chdir('/run');
    // The file system takes the bytes as they are, without a copy.
    fs.writeFile(name, bytes, { canOwn: true });
    const status = tool.callMain([name]);
    const cleaned = take_file(fs, name);
    const log = take_file(fs, 'Velmorane.Log');
    return { status, cleaned, log, output: output.join('\n'), stop: pass.stop };
}

// The page has read the file and checked its name.
async function clean_file(message)
{
    const { id, name } = message;
    const bytes = new Uint8Array(message.bytes);
    const size = bytes.length;
    try {
        const result = await run_tool(name, bytes);
        return { id, size, ...result };
    } catch (error) {
        return { id, size, failure: String(error && error.message ? error.message : error) };
    }
}

onmessage = async (event) => {
    const message = event.data;
    if (message.module !== undefined) {
        try {
            s_compiled = await WebAssembly.compile(decode_base64(message.module));
            s_next_tool = make_tool();
            postMessage({ ready: true });
        } catch (error) {
            postMessage({ ready: false, failure: String(error) });
        }
        return;
    }
    // Every file gets an answer, or the page would wait for it for ever.
    try {
        const result = await clean_file(message);
        // Moved to the page, not copied: each is a view of a buffer of its own.
        const transfer = new Set([result.cleaned, result.log].filter((bytes) => bytes).map((bytes) => bytes.buffer));
        postMessage(result, [...transfer]);
    } catch (error) {
        postMessage({ id: message.id, failure: String(error && error.message ? error.message : error) });
    }
    s_next_tool ??= make_tool();
};
