// One way to drive the page in each browser engine that Debian packages:
// Chromium (Blink) and Firefox ESR (Gecko) through puppeteer-core, over the
// DevTools protocol and WebDriver BiDi; WebKitGTK's MiniBrowser (WebKit)
// through its WebDriver and selenium-webdriver. The tests see only this:
//
//   const browser = await launch('webkit');
//   const tab = await browser.open(url, { width, height });
//   await tab.choose(paths);       // the page's file chooser takes the files
//   await tab.choose([folder], 'folder');  // or another chooser of the page
//   await tab.evaluate(fn, arg);   // fn runs in the page; its value comes back
//   await tab.press('Tab');
//   tab.driver_seen                // requests and errors the driver saw, or
//                                  // null where it shows none
//
// Everything else (drops, saved files, the page's own errors) is caught in
// the page by the same script in every engine.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import puppeteer from 'puppeteer-core';
import webdriver from 'selenium-webdriver';

export const engines = ['chromium', 'firefox', 'webkit'];

const chromium_flags = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'];

export function executable(engine)
{
    const named = process.env[`VELMORANE_${engine.toUpperCase()}`];
    if (named)
        return named;
    return { chromium: '/usr/bin/chromium', firefox: '/usr/bin/firefox-esr',
        webkit: '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser' }[engine];
}

export async function launch(engine)
{
    if (engine === 'webkit')
        return launch_webkit();
    return launch_puppeteer(engine);
}

function start_puppeteer(engine)
{
    // A browser that stops answering fails its call in a minute, not three.
    return puppeteer.launch(engine === 'firefox'
        ? {
            browser: 'firefox', executablePath: executable(engine), headless: true, protocolTimeout: 60 * 1000,
            // Nothing of its own on the network: no updates, no telemetry.
            extraPrefsFirefox: { 'network.dns.disableIPv6': true, 'browser.safebrowsing.malware.enabled': false,
                'browser.safebrowsing.phishing.enabled': false, 'app.update.enabled': false },
        }
        : { browser: 'chrome', executablePath: executable(engine), headless: true, protocolTimeout: 60 * 1000,
            args: chromium_flags });
}

async function launch_puppeteer(engine)
{
    const browser = await start_puppeteer(engine);
    const version = await browser.version();
    return {
        engine,
        version,
        async open(url, viewport = { width: 800, height: 800 })
        {
            const context = await browser.createBrowserContext();
            const page = await context.newPage();
            await page.setViewport(viewport);
            const seen = { requests: [], errors: [] };
            page.on('request', (request) => seen.requests.push(request.url()));
            page.on('console', (message) => message.type() === 'error' && seen.errors.push(message.text()));
            page.on('pageerror', (error) => seen.errors.push(String(error)));
            await page.goto(url);
            return {
                driver_seen: seen,
                evaluate: (fn, ...args) => page.evaluate(fn, ...args),
                run: (source) => page.evaluate(source),
                async choose(paths, input = 'files')
                {
                    await (await page.$(`#${input}`)).uploadFile(...paths);
                },
                press: (key) => page.keyboard.press(key),
                screenshot: (path, full_page = true) => page.screenshot({ path, fullPage: full_page }),
                close: () => context.close(),
            };
        },
        close: () => browser.close(),
    };
}

function free_port()
{
    return new Promise((resolve, reject) => {
        const server = createServer();
        server.on('error', reject);
        server.listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
    });
}

// WebKitWebDriver drives MiniBrowser, which has no headless mode: the tests
// run it under xvfb-run. One session serves every tab, one at a time: each
// open loads the page afresh.
async function launch_webkit()
{
    const port = await free_port();
    const driver_process = spawn(process.env.VELMORANE_WEBKIT_DRIVER || 'WebKitWebDriver', [`--port=${port}`],
        { stdio: ['ignore', 'ignore', 'inherit'] });
    const server = `http://127.0.0.1:${port}`;
    let driver;
    for (let tries = 0; driver === undefined; ++tries) {
        try {
            driver = await new webdriver.Builder().usingServer(server).withCapabilities({
                browserName: 'MiniBrowser',
                'webkitgtk:browserOptions': { binary: executable('webkit'), args: ['--automation'] },
            }).build();
        } catch (error) {
            if (tries > 50 || driver_process.exitCode !== null)
                throw error;
            await new Promise((resolve) => setTimeout(resolve, 200));
        }
    }
    await driver.manage().setTimeouts({ script: 10 * 60 * 1000, pageLoad: 60 * 1000 });
    const version = (await driver.getCapabilities()).get('browserVersion');
    let busy = false;
    const scratch = mkdtempSync(join(tmpdir(), 'velmorane-webkit-'));
    return {
        engine: 'webkit',
        version: `WebKitGTK MiniBrowser (${version})`,
        async open(url, viewport = { width: 800, height: 800 })
        {
            if (busy)
                throw new Error('one WebKit tab at a time');
            busy = true;
            await driver.manage().window().setRect(viewport);
            await driver.get(url);
            // MiniBrowser's window is no narrower than its toolbar: a phone's
            // width is given by a frame of that size around the page.
            let frame = null;
            if (await driver.executeScript('return window.innerWidth') > viewport.width) {
                const wrapper = join(scratch, `frame-${viewport.width}x${viewport.height}.html`);
                writeFileSync(wrapper, '<!DOCTYPE html><body style="margin:0; background:#d1d5db">'
                    + `<iframe src="${url}" title="the page" style="border:0; background:#fff; width:${viewport.width}px; `
                    + `height:${viewport.height}px"></iframe>`);
                await driver.get(pathToFileURL(wrapper).href);
                frame = await driver.findElement(webdriver.By.css('iframe'));
                await driver.switchTo().frame(frame);
                await driver.wait(async () => await driver.executeScript('return document.readyState') === 'complete',
                    30 * 1000);
            }
            return {
                driver_seen: null,
                evaluate: (fn, ...args) => evaluate_webdriver(driver, fn, args),
                run: (source) => driver.executeScript(source),
                // The chooser takes paths by Send Keys, one a line.
                choose: (paths, input = 'files') => driver.findElement(webdriver.By.id(input)).sendKeys(paths.join('\n')),
                press: (key) => driver.actions({ async: true }).sendKeys(webdriver.Key[key.toUpperCase()]).perform(),
                async screenshot(path)
                {
                    if (frame === null) {
                        writeFileSync(path, Buffer.from(await driver.takeScreenshot(), 'base64'));
                        return;
                    }
                    // The frame made as tall as the page, for all of it.
                    const height = await driver.executeScript('return document.documentElement.scrollHeight');
                    await driver.switchTo().defaultContent();
                    await driver.manage().window().setRect({ width: viewport.width, height: height + 200 });
                    await driver.executeScript('arguments[0].style.height = `${arguments[1]}px`', frame, height);
                    // Drawn at its new size before it is taken.
                    await driver.executeAsyncScript('requestAnimationFrame(() => setTimeout(arguments[0], 500))');
                    writeFileSync(path, Buffer.from(await driver.takeScreenshot(), 'base64'));
                    await driver.executeScript('arguments[0].style.height = `${arguments[1]}px`', frame, viewport.height);
                    await driver.manage().window().setRect(viewport);
                    await driver.switchTo().frame(frame);
                },
                async close()
                {
                    await driver.switchTo().defaultContent();
                    await driver.get('about:blank');
                    busy = false;
                },
            };
        },
        async close()
        {
            try {
                await driver.quit();
            } finally {
                driver_process.kill();
                rmSync(scratch, { recursive: true, force: true });
            }
        },
    };
}

// fn, sync or async, with JSON arguments, its value or its failure back.
async function evaluate_webdriver(driver, fn, args)
{
    const outcome = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        Promise.resolve().then(() => (${fn.toString()})(...arguments[0]))
            .then((value) => done({ value: value === undefined ? null : value }),
                (error) => done({ error: String(error && error.stack ? error.stack : error) }));`, args);
    if (outcome.error !== undefined)
        throw new Error(`in the page: ${outcome.error}`);
    return outcome.value;
}

