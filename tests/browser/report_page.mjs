// Opens a report page in Debian's chromium (headless), at a phone's width
// (light and dark) and at a desktop's, and in print media; keeps a
// screenshot of each; fails
// on any console message of type error, any uncaught page error, any request
// besides the page itself, any script element, a page wider than a phone,
// any violation that axe-core finds (WCAG 2.1 A and AA, best practices) and
// any problem that html-validate finds in the file.
//
//   node report_page.mjs PAGE.html OUT_FOLDER [TEXT_THAT_MUST_SHOW ...]
import { chromium } from 'playwright-core';
import { mkdirSync, readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import path from 'node:path';
import process from 'node:process';
import { axeViolations, markupProblems } from './checks.mjs';

const [page_path, out_dir, ...must_show] = process.argv.slice(2);
if (!page_path || !out_dir) {
  console.error('usage: node report_page.mjs PAGE.html OUT_FOLDER [TEXT ...]');
  process.exit(2);
}
mkdirSync(out_dir, { recursive: true });
const url = pathToFileURL(path.resolve(page_path)).href;

const problems = [];
for (const problem of await markupProblems(readFileSync(page_path, 'utf8'), { xml: true })) {
  problems.push(`html-validate: ${problem}`);
}
const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args,
});
try {
  const views = [
    { name: 'phone', viewport: { width: 390, height: 844 }, media: 'screen' },
    { name: 'phone-dark', viewport: { width: 390, height: 844 }, media: 'screen', dark: true },
    { name: 'desktop', viewport: { width: 1280, height: 900 }, media: 'screen' },
    { name: 'print', viewport: { width: 794, height: 1123 }, media: 'print' },
  ];
  for (const view of views) {
    const context = await browser.newContext({
      viewport: view.viewport,
      colorScheme: view.dark ? 'dark' : 'light',
    });
    const page = await context.newPage();
    page.on('console', (message) => {
      if (message.type() === 'error') problems.push(`${view.name}: console error: ${message.text()}`);
    });
    page.on('pageerror', (error) => problems.push(`${view.name}: page error: ${error.message}`));
    page.on('request', (request) => {
      if (request.url() !== url) problems.push(`${view.name}: the page fetched ${request.url()}`);
    });
    await page.emulateMedia({ media: view.media });
    const response = await page.goto(url, { waitUntil: 'load' });
    if (response && !response.ok()) problems.push(`${view.name}: loading the page failed`);

    const facts = await page.evaluate(() => ({
      scripts: document.querySelectorAll('script').length,
      text: document.body.innerText,
      wider: document.documentElement.scrollWidth - window.innerWidth,
      charts: document.querySelectorAll('svg rect').length,
      paper: getComputedStyle(document.body).backgroundColor,
    }));
    // The page's own style applies, in the scheme asked for.
    const white = facts.paper === 'rgb(255, 255, 255)';
    if (view.dark === true ? white : !white) {
      problems.push(`${view.name}: the page's background is ${facts.paper}`);
    }
    if (facts.scripts !== 0) problems.push(`${view.name}: ${facts.scripts} script element(s) in the page`);
    if (facts.charts === 0) problems.push(`${view.name}: no chart drawn`);
    if (view.name.startsWith('phone') && facts.wider > 0) {
      problems.push(`${view.name}: the page is ${facts.wider} px wider than the screen`);
    }
    for (const text of must_show) {
      if (!facts.text.includes(text)) problems.push(`${view.name}: "${text}" not shown as text`);
    }
    if (view.media === 'screen') {
      for (const violation of await axeViolations(page)) problems.push(`${view.name}: axe: ${violation}`);
    }
    await page.screenshot({ path: path.join(out_dir, `report-${view.name}.png`), fullPage: true });
    await context.close();
  }
} finally {
  await browser.close();
}

if (problems.length > 0) {
  for (const problem of problems) console.error(problem);
  process.exit(1);
}
console.log(`report page: no errors; screenshots in ${out_dir}`);
