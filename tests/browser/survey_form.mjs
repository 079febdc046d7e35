// A whole respondent session through `qxsurvey serve` in Debian's chromium
// (headless) at a phone's size: every kind of question, a wrong phone number
// once with its message, the thank-you page. Keeps a screenshot of every
// page; fails on any console message of type error, any uncaught page
// error, any script element, a page wider than the phone, text whose
// contrast is under WCAG AA, or a field without its label.
//
//   node survey_form.mjs URL OUT_FOLDER
import { chromium } from 'playwright-core';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import process from 'node:process';

const [start_url, out_dir] = process.argv.slice(2);
if (!start_url || !out_dir) {
  console.error('usage: node survey_form.mjs URL OUT_FOLDER');
  process.exit(2);
}
mkdirSync(out_dir, { recursive: true });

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
// text at 4.5:1 against what is behind it, every field labelled.
async function checkPage(page, name) {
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
    for (const element of document.querySelectorAll('h1, p, label, legend, button, input[type=text]')) {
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
      low,
      unlabelled,
    };
  });
  expect(facts.lang === 'en', `${name}: the page language is "${facts.lang}"`);
  expect(facts.scripts === 0, `${name}: ${facts.scripts} script element(s)`);
  expect(facts.wider <= 0, `${name}: ${facts.wider} px wider than the screen`);
  expect(facts.low.length === 0, `${name}: contrast under 4.5:1: ${facts.low.join('; ')}`);
  expect(facts.unlabelled.length === 0, `${name}: fields without a label: ${facts.unlabelled.join(', ')}`);
  await page.screenshot({ path: path.join(out_dir, `${name}.png`), fullPage: true });
}

async function expectText(page, text, name) {
  const body = await page.locator('body').innerText();
  expect(body.includes(text), `${name}: "${text}" not shown`);
}

try {
  for (const scheme of ['light', 'dark']) {
    const context = await browser.newContext({
      viewport: { width: 360, height: 740 },
      deviceScaleFactor: 2,
      isMobile: true,
      hasTouch: true,
      colorScheme: scheme,
    });
    const page = await context.newPage();
    page.setDefaultTimeout(10000);
    page.on('console', (message) => {
      if (message.type() === 'error') problems.push(`${scheme}: console error: ${message.text()}`);
    });
    page.on('pageerror', (error) => problems.push(`${scheme}: page error: ${error.message}`));
    const shot = (name) => `${scheme}-${name}`;

    await page.goto(start_url);
    await expectText(page, 'EVERY', 'start');
    await expectText(page, 'This questionnaire has 6 questions', 'start');
    await checkPage(page, shot('0-start'));
    await page.getByRole('button', { name: 'Begin' }).click();

    // 1: Yes or No, by keyboard alone: the first choice takes the focus
    // with Tab, Space picks it, Tab to the button and Enter sends.
    await expectText(page, 'Question 1 of 6', 'question 1');
    await checkPage(page, shot('1-yes-no'));
    await page.keyboard.press('Tab');
    await page.keyboard.press('Space');
    expect(await page.getByLabel('Yes').isChecked(), `${scheme}: Tab and Space did not pick Yes`);
    await page.keyboard.press('Tab');
    await Promise.all([page.waitForURL('**/q/2'), page.keyboard.press('Enter')]);

    // 2: Phone Number, wrong once.
    await expectText(page, 'Question 2 of 6', 'question 2');
    const phone = page.getByLabel('Your phone number ?');
    expect((await phone.getAttribute('inputmode')) === 'numeric', 'phone: not a numeric field');
    await expectText(page, '10 digits, for example 555-123-4567', 'phone hint');
    await phone.fill('555-1234');
    await page.getByRole('button', { name: 'Next' }).click();
    await expectText(page, 'Please type a phone number of 10 digits, for example 555-123-4567.', 'wrong phone');
    expect((await page.getByLabel('Your phone number ?').inputValue()) === '555-1234',
      'wrong phone: the text typed is not kept');
    await checkPage(page, shot('2-phone-wrong'));
    await page.getByLabel('Your phone number ?').fill('(555) 123-4567');
    await Promise.all([page.waitForURL('**/q/3'), page.keyboard.press('Enter')]);

    // 3: no kind: only its text.
    await expectText(page, 'Now a few words about you.', 'question 3');
    await checkPage(page, shot('3-text-only'));
    await page.getByRole('button', { name: 'Next' }).click();

    // 4: Input, with markup in it, at 200 % zoom (half the CSS width).
    await expectText(page, 'Question 4 of 6', 'question 4');
    await page.setViewportSize({ width: 180, height: 370 });
    await checkPage(page, shot('4-input-zoomed'));
    await page.setViewportSize({ width: 360, height: 740 });
    await page.getByLabel('Your first name ?').fill(`<script>alert(1)</script> Zo\u00eb ${scheme}`);
    await Promise.all([page.waitForURL('**/q/5'), page.keyboard.press('Enter')]);

    // 5: Optional, left empty.
    await expectText(page, 'You may leave this empty.', 'question 5');
    await checkPage(page, shot('5-optional'));
    await Promise.all([page.waitForURL('**/q/6'), page.getByRole('button', { name: 'Next' }).click()]);

    // 6: Date, the last: Finish.
    const date = page.getByLabel('Today\u2019s date ?').or(page.getByLabel("Today's date ?"));
    expect((await date.getAttribute('inputmode')) === 'numeric', 'date: not a numeric field');
    await expectText(page, 'month-day-year, for example 12-31-99', 'date hint');
    await date.fill('12/22/26');
    await checkPage(page, shot('6-date'));
    await page.getByRole('button', { name: 'Finish' }).click();

    await page.waitForURL('**/done');
    await expectText(page, 'Thank you', 'done');
    await expectText(page, 'are kept', 'done');
    await checkPage(page, shot('7-done'));

    // Back with the same browser: the thank-you page again, no new response.
    await page.goto(start_url);
    expect(page.url().endsWith('/done'), `${scheme}: coming back did not go to the thank-you page`);
    await context.close();
  }
} finally {
  await browser.close();
}

if (problems.length > 0) {
  for (const problem of problems) console.error(problem);
  process.exit(1);
}
console.log(`survey form: two sessions, no errors; screenshots in ${out_dir}`);
