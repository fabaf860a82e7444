// Builds the one self-contained page: the markup with its style, its script,
// the worker (the tool's loader and the worker script), the zip worker
// (fflate and its script, with fflate's licence) and the compiled tool
// inlined, so it opens from disk and needs nothing else.
//
// Usage: node assemble.mjs SOURCE_DIR LOADER.js MODULE.wasm FFLATE_DIR OUT.html
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [source, loader, module, fflate, out] = process.argv.slice(2);
const read = (path) => readFileSync(path, 'utf8');

// Text inside a script element ends at the first "</script", whatever it
// belongs to.
function inline(text, what)
{
    if (/<\/script/i.test(text))
        throw new Error(`${what} holds "</script" and can't be inlined`);
    return text;
}

const parts = {
    '/*@STYLE@*/': read(join(source, 'style.css')),
    '@MODULE@': readFileSync(module).toString('base64'),
    '/*@WORKER@*/': inline(`${read(loader)}\n${read(join(source, 'worker.js'))}`, 'the worker'),
    '/*@PAGE@*/': inline(read(join(source, 'page.js')), 'the page script'),
    '/*@ZIPPER@*/': inline(`${read(join(fflate, 'umd/index.js'))}\n${read(join(source, 'zipper.js'))}`, 'the zip worker'),
    // Carried with the code it covers; "--" can't end a comment early.
    '@FFLATE_LICENSE@': read(join(fflate, 'LICENSE')).replaceAll('--', '- -'),
};
let page = read(join(source, 'index.html'));
for (const [marker, text] of Object.entries(parts)) {
    if (page.split(marker).length !== 2)
        throw new Error(`index.html must hold ${marker} once`);
    // A function, so that "$" in the text stays as it is.
    page = page.replace(marker, () => text);
}
// The one script that runs, allowed by its hash rather than every inline
// script being allowed.
const scripts = [...page.matchAll(/<script>([\s\S]*?)<\/script>/g)];
if (scripts.length !== 1)
    throw new Error('the page must hold exactly one script that runs');
const hash = createHash('sha256').update(scripts[0][1], 'utf8').digest('base64');
page = page.replace('@SCRIPT_HASH@', () => `'sha256-${hash}'`);
writeFileSync(out, page);
