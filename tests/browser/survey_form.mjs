// A whole respondent session through `qxsurvey serve` over HTTPS in
// Debian's chromium (headless) at a phone's size: every kind of question,
// a branch question after a Yes, a wrong phone number once with its
// message, Back with the answer given filled in and changed, the thank-you
// page; then the error pages and
// the organiser's results page with its downloads. Keeps a screenshot of
// every page; fails on any console message of type error, any uncaught
// page error, any request that is not HTTPS, any script element, a page
// wider than the phone, text whose contrast is under WCAG AA, a field
// without its label, any violation that axe-core finds (WCAG 2.1 A and AA,
// best practices) and any problem that html-validate finds in the markup.
//
//   node survey_form.mjs URL RESULTS_URL OUT_FOLDER
import { chromium } from 'playwright-core';
import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import process from 'node:process';
import { axeViolations, markupProblems } from './checks.mjs';

const [start_url, results_url, out_dir] = process.argv.slice(2);
if (!start_url || !results_url || !out_dir) {
  console.error('usage: node survey_form.mjs URL RESULTS_URL OUT_FOLDER');
  process.exit(2);
}
mkdirSync(out_dir, { recursive: true });
const base = new URL(start_url);

const problems = [];
const expect = (ok, what) => {
  if (!ok) problems.push(what);
};
const args = ['--no-proxy-server'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args,
});

// What every page must be: no script, as wide as the phone at most, every
// text at 4.5:1 against what is behind it, every field labelled, nothing
// for axe to find, markup as it should be. markup: what the server sent.
async function checkPage(page, name, markup) {
  const facts = await page.evaluate(() => {
    const rgb = (text) => {
      const m = text.match(/rgba?\(([\d.]+), ([\d.]+), ([\d.]+)(?:, ([\d.]+))?\)/);
      return m ? { r: +m[1], g: +m[2], b: +m[3], a: m[4] === undefined ? 1 : +m[4] } : null;
    };
    const luminance = ({ r, g, b }) => {
      const f = (c) => {
        c /= 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
    };
    const background = (element) => {
      for (let e = element; e; e = e.parentElement) {
        const color = rgb(getComputedStyle(e).backgroundColor);
        if (color && color.a > 0) return color;
      }
      return { r: 255, g: 255, b: 255, a: 1 };
    };
    const low = [];
    for (const element of document.querySelectorAll('h1, p, label, legend, button, a, input[type=text]')) {
      if (!element.textContent.trim() && element.tagName !== 'INPUT') continue;
      const fore = luminance(rgb(getComputedStyle(element).color));
      const back = luminance(background(element));
      const ratio = (Math.max(fore, back) + 0.05) / (Math.min(fore, back) + 0.05);
      if (ratio < 4.5) low.push(`${element.tagName.toLowerCase()} "${element.textContent.trim().slice(0, 30)}" ${ratio.toFixed(2)}:1`);
    }
    const unlabelled = [...document.querySelectorAll('input:not([type=hidden])')]
      .filter((input) => input.labels.length === 0)
      .map((input) => input.name);
    return {
      lang: document.documentElement.lang,
      scripts: document.querySelectorAll('script').length,
      wider: document.documentElement.scrollWidth - window.innerWidth,
      headings: document.querySelectorAll('h1').length,
      low,
      unlabelled,
    };
  });
  expect(facts.lang === 'en', `${name}: the page language is "${facts.lang}"`);
  expect(facts.scripts === 0, `${name}: ${facts.scripts} script element(s)`);
  expect(facts.wider <= 0, `${name}: ${facts.wider} px wider than the screen`);
  expect(facts.headings === 1, `${name}: ${facts.headings} headings of the first level`);
  expect(facts.low.length === 0, `${name}: contrast under 4.5:1: ${facts.low.join('; ')}`);
  expect(facts.unlabelled.length === 0, `${name}: fields without a label: ${facts.unlabelled.join(', ')}`);
  for (const violation of await axeViolations(page)) problems.push(`${name}: axe: ${violation}`);
  for (const problem of await markupProblems(markup.html, { xml: markup.xml })) {
    problems.push(`${name}: html-validate: ${problem}`);
  }
  await page.screenshot({ path: path.join(out_dir, `${name}.png`), fullPage: true });
}

async function expectText(page, text, name) {
  const body = await page.locator('body').innerText();
  expect(body.includes(text), `${name}: "${text}" not shown`);
}

async function expectTitle(page, title, name) {
  const shown = await page.title();
  expect(shown === title, `${name}: the title is "${shown}", not "${title}"`);
}

try {
  for (const scheme of ['light', 'dark']) {
    const context = await browser.newContext({
      viewport: { width: 360, height: 740 },
      deviceScaleFactor: 2,
      isMobile: true,
      hasTouch: true,
      colorScheme: scheme,
      // The test's own certificate, which no authority signed.
      ignoreHTTPSErrors: true,
      acceptDownloads: true,
    });
    const page = await context.newPage();
    page.setDefaultTimeout(10000);
    // The one page whose status is an error, by intent, is the browser's
    // to report as such.
    let not_found_asked = false;
    page.on('console', (message) => {
      const expected = not_found_asked && message.text().includes('status of 404');
      if (message.type() === 'error' && !expected) problems.push(`${scheme}: console error: ${message.text()}`);
    });
    page.on('pageerror', (error) => problems.push(`${scheme}: page error: ${error.message}`));
    // Nothing but HTTPS, and only from the server itself: no mixed content.
    page.on('request', (request) => {
      const url = new URL(request.url());
      expect(url.protocol === 'https:' && url.host === base.host, `${scheme}: a request to ${request.url()}`);
    });
    // The markup of each page as the server sent it.
    let sent = Promise.resolve('');
    page.on('response', (response) => {
      if (response.request().resourceType() === 'document' && response.status() < 300) {
        sent = response.text().catch(() => '');
      }
    });
    const markup = async () => {
      await page.waitForLoadState('load');
      return { html: await sent };
    };
    const shot = (name) => `${scheme}-${name}`;

    const started = await page.goto(start_url);
    expect(started.headers()['strict-transport-security'] === 'max-age=31536000', `${scheme}: no Strict-Transport-Security`);
    await expectText(page, 'EVERY', 'start');
    await expectText(page, 'This questionnaire has 6 questions', 'start');
    await checkPage(page, shot('0-start'), await markup());
    await page.getByRole('button', { name: 'Begin' }).click();
    const cookie = (await context.cookies()).find((c) => c.name === 'qxsurvey');
    expect(cookie && cookie.secure && cookie.httpOnly, `${scheme}: the cookie is not Secure and HttpOnly`);

    // 1: Yes or No, by keyboard alone: the first choice takes the focus
    // with Tab, Space picks it, Tab to the button and Enter sends.
    await expectText(page, 'Question 1 of 6', 'question 1');
    await expectTitle(page, 'Question 1 of 6: Do you drink tea ? \u2013 EVERY', 'question 1');
    await checkPage(page, shot('1-yes-no'), await markup());
    await page.keyboard.press('Tab');
    await page.keyboard.press('Space');
    expect(await page.getByLabel('Yes').isChecked(), `${scheme}: Tab and Space did not pick Yes`);
    await page.keyboard.press('Tab');
    await Promise.all([page.waitForURL('**/q/1.1'), page.keyboard.press('Enter')]);

    // 1.1: the branch question after the Yes, on a page of its own; Back
    // leads to its question, whose Yes leads to it again, the answer kept.
    await expectText(page, 'Question 1.1 of 6', 'entry 1.1');
    await expectTitle(page, 'Question 1.1 of 6: Which tea ? \u2013 EVERY', 'entry 1.1');
    await checkPage(page, shot('1.1-entry'), await markup());
    await page.getByLabel('Which tea ?').fill('Green');
    await Promise.all([page.waitForURL('**/q/2'), page.keyboard.press('Enter')]);
    await Promise.all([page.waitForURL('**/q/1.1'), page.getByRole('link', { name: 'Back' }).click()]);
    await Promise.all([page.waitForURL('**/q/1'), page.getByRole('link', { name: 'Back' }).click()]);
    expect(await page.getByLabel('Yes').isChecked(), `${scheme}: Back did not show the Yes given`);
    await Promise.all([page.waitForURL('**/q/1.1'), page.getByRole('button', { name: 'Next' }).click()]);
    expect((await page.getByLabel('Which tea ?').inputValue()) === 'Green',
      `${scheme}: the branch question's answer is not shown again`);
    await Promise.all([page.waitForURL('**/q/2'), page.getByRole('button', { name: 'Next' }).click()]);

    // 2: Phone Number, wrong once.
    await expectText(page, 'Question 2 of 6', 'question 2');
    const phone = page.getByLabel('Your phone number ?');
    expect((await phone.getAttribute('inputmode')) === 'numeric', 'phone: not a numeric field');
    expect((await phone.getAttribute('autocomplete')) === 'tel-national', 'phone: the phone may not fill it in');
    await expectText(page, '10 digits, for example 555-123-4567', 'phone hint');
    await checkPage(page, shot('2-phone'), await markup());
    await phone.fill('555-1234');
    await page.getByRole('button', { name: 'Next' }).click();
    await expectText(page, 'Please type a phone number of 10 digits, for example 555-123-4567.', 'wrong phone');
    await expectTitle(page, 'Error: Question 2 of 6: Your phone number ? \u2013 EVERY', 'wrong phone');
    expect((await page.getByLabel('Your phone number ?').inputValue()) === '555-1234',
      'wrong phone: the text typed is not kept');
    await checkPage(page, shot('2-phone-wrong'), await markup());
    await page.getByLabel('Your phone number ?').fill('(555) 000-0000');
    await Promise.all([page.waitForURL('**/q/3'), page.keyboard.press('Enter')]);

    // 3: no kind: only its text. Back: the number given, which is changed.
    await expectText(page, 'Now a few words about you.', 'question 3');
    await checkPage(page, shot('3-text-only'), await markup());
    await Promise.all([page.waitForURL('**/q/2'), page.getByRole('link', { name: 'Back' }).click()]);
    expect((await page.getByLabel('Your phone number ?').inputValue()) === '555-000-0000',
      `${scheme}: Back did not show the number given`);
    await page.getByLabel('Your phone number ?').fill('(555) 123-4567');
    await Promise.all([page.waitForURL('**/q/3'), page.keyboard.press('Enter')]);
    await page.getByRole('button', { name: 'Next' }).click();

    // 4: Input, with markup in it, at 200 % zoom (half the CSS width).
    await expectText(page, 'Question 4 of 6', 'question 4');
    await page.setViewportSize({ width: 180, height: 370 });
    await checkPage(page, shot('4-input-zoomed'), await markup());
    await page.setViewportSize({ width: 360, height: 740 });
    await page.getByLabel('Your first name ?').fill('Nobody yet');
    await Promise.all([page.waitForURL('**/q/5'), page.keyboard.press('Enter')]);
    await Promise.all([page.waitForURL('**/q/4'), page.getByRole('link', { name: 'Back' }).click()]);
    expect((await page.getByLabel('Your first name ?').inputValue()) === 'Nobody yet',
      `${scheme}: Back did not show the name given`);
    await page.getByLabel('Your first name ?').fill(`<script>alert(1)</script> Zo\u00eb ${scheme}`);
    await Promise.all([page.waitForURL('**/q/5'), page.keyboard.press('Enter')]);

    // 5: Optional, left empty.
    await expectText(page, 'You may leave this empty.', 'question 5');
    await checkPage(page, shot('5-optional'), await markup());
    await Promise.all([page.waitForURL('**/q/6'), page.getByRole('button', { name: 'Next' }).click()]);

    // 6: Date, the last: Finish.
    const date = page.getByLabel('Today\u2019s date ?').or(page.getByLabel("Today's date ?"));
    expect((await date.getAttribute('inputmode')) === 'numeric', 'date: not a numeric field');
    await expectText(page, 'month-day-year, for example 12-31-99', 'date hint');
    await date.fill('12/22/26');
    await checkPage(page, shot('6-date'), await markup());
    await page.getByRole('button', { name: 'Finish' }).click();

    await page.waitForURL('**/done');
    await expectText(page, 'Thank you', 'done');
    await expectText(page, 'are kept', 'done');
    const done = await page.locator('body').innerText();
    expect(!done.includes('Zo\u00eb') && !done.includes('555'), `${scheme}: the thank-you page shows an answer`);
    expect((await page.getByRole('link', { name: 'Back' }).count()) === 0, `${scheme}: Back on the thank-you page`);
    await checkPage(page, shot('7-done'), await markup());

    // Back with the same browser: the thank-you page again, no new response.
    await page.goto(start_url);
    expect(page.url().endsWith('/done'), `${scheme}: coming back did not go to the thank-you page`);

    // The error pages: one navigated to, and others as the server sends them.
    not_found_asked = true;
    const missing = await page.goto(new URL('/nowhere', start_url).href);
    expect(missing.status() === 404, `${scheme}: /nowhere is ${missing.status()}`);
    await checkPage(page, shot('8-not-found'), { html: await missing.text() });
    not_found_asked = false;
    const refused = [
      ['9-not-allowed', await context.request.post(new URL('/q/1', start_url).href, {
        headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, data: 'form=made-up&answer=Y' })],
      ['9-method', await context.request.delete(start_url)],
    ];
    for (const [name, response] of refused) {
      expect(response.status() >= 400, `${scheme}: ${name} is ${response.status()}`);
      const html = await response.text();
      await page.setContent(html, { waitUntil: 'load' });
      await checkPage(page, shot(name), { html });
    }

    // The organiser's results: the counts, and both downloads.
    const results = await page.goto(results_url);
    expect(results.status() === 200, `${scheme}: the results page is ${results.status()}`);
    await expectText(page, 'Answers to EVERY.QUE', 'results');
    await expectText(page, scheme === 'light' ? '1 response: 1 complete' : '2 responses: 2 complete', 'results');
    // The branch question's own section, checked with the rest of the page.
    const asked = scheme === 'light' ? '1' : '2';
    await expectText(page, '1.1 Which tea ?', 'results');
    await expectText(page, `Input, asked of ${asked} (a Yes to question 1), answered by ${asked}`, 'results');
    await checkPage(page, shot('10-results'), { html: await results.text(), xml: true });
    for (const [link, holds] of [['CSV', `Zo\u00eb ${scheme}`], ['JSON', `Zo\u00eb ${scheme}`]]) {
      const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('link', { name: link }).click()]);
      const file = path.join(out_dir, `${scheme}-${download.suggestedFilename()}`);
      await download.saveAs(file);
      expect(readFileSync(file, 'utf8').includes(holds), `${scheme}: the ${link} download lacks "${holds}"`);
    }
    await context.close();
  }
} finally {
  await browser.close();
}

if (problems.length > 0) {
  for (const problem of problems) console.error(problem);
  process.exit(1);
}
console.log(`survey form: two sessions over HTTPS, the error pages and the results, no errors; screenshots in ${out_dir}`);
