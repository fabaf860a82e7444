// Runs the compiled tool on one file at a time, off the page's thread, so the
// page answers while a large file is cleaned. The page starts this worker from
// the tool's loader (createVelmorane) followed by this script.
'use strict';

const record_size = 128;
const end_of_text = 0x1a;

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

// The first whole record that begins with the end-of-text marker, counted
// from 1, or 0. The tool stops there; this only lets the page say where.
function end_of_text_record(bytes)
{
    for (let at = 0; at + record_size <= bytes.length; at += record_size) {
        if (bytes[at] === end_of_text)
            return at / record_size + 1;
    }
    return 0;
}

// Reads a file from the module's file system, or null when there is none.
function read_if_there(fs, name)
{
    try {
        return fs.readFile(name);
    } catch {
        return null;
    }
}

// Cleans bytes as the file name in a folder of its own, as
// "velmorane name" on a console would, and returns what a console user
// would find afterwards: the status, the file, Velmorane.Log and the output.
async function run_tool(name, bytes)
{
    const output = [];
    const tool = await createVelmorane({
        thisProgram: 'velmorane',
        instantiateWasm(imports, receive) {
            WebAssembly.instantiate(s_compiled, imports).then((instance) => receive(instance, s_compiled));
            return {};
        },
        print: (line) => output.push(line),
        printErr: (line) => output.push(line),
    });
    const fs = tool.FS;
    fs.mkdir('/run');
    fs.chdir('/run');
    // The file system takes the bytes as they are, without a copy.
    fs.writeFile(name, bytes, { canOwn: true });
    const status = tool.callMain([name]);
    const cleaned = read_if_there(fs, name);
    // Each copy read back frees the one it came from before the next is made.
    if (cleaned !== null)
        fs.unlink(name);
    const log = read_if_there(fs, 'Velmorane.Log');
    return { status, cleaned, log, output: output.join('\n') };
}

async function clean_file(message)
{
    const { id, file } = message;
    let bytes;
    try {
        bytes = new Uint8Array(await file.arrayBuffer());
    } catch (error) {
        return { id, unreadable: `${error.name}: ${error.message}` };
    }
    const stop_record = end_of_text_record(bytes);
    const size = bytes.length;
    try {
        const result = await run_tool(file.name, bytes);
        return { id, size, stop_record, ...result };
    } catch (error) {
        return { id, size, failure: String(error && error.message ? error.message : error) };
    }
}

onmessage = async (event) => {
    const message = event.data;
    if (message.module !== undefined) {
        s_compiled = await WebAssembly.compile(decode_base64(message.module));
        postMessage({ ready: true });
        return;
    }
    const result = await clean_file(message);
    const transfer = [result.cleaned, result.log].filter((bytes) => bytes).map((bytes) => bytes.buffer);
    postMessage(result, transfer);
};
