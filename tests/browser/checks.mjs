// What every page of the programs must pass, for the browser tests: axe-core
// (WCAG 2.1 A and AA, and its best practices) in the page as the browser
// shows it, and html-validate on the markup as it was sent.
import axe from 'axe-core';
import { HtmlValidate } from 'html-validate';

const axe_tags = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'];

// The violations axe finds in the page, one line each ("" when none).
export async function axeViolations(page) {
  // Evaluated through the browser's own protocol, which the pages' policy
  // of no script does not stop; nothing of it stays in the page's markup.
  if (!(await page.evaluate(() => typeof window.axe !== 'undefined'))) await page.evaluate(axe.source);
  const result = await page.evaluate(
    (tags) => window.axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] }),
    axe_tags,
  );
  return result.violations.map(
    (v) => `${v.id} (${v.impact}): ${v.help}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`,
  );
}

// The markup's problems, one line each. The report page is written to be
// well-formed XML as well, so its void elements close themselves: that is
// the style it is held to.
export async function markupProblems(html, { xml = false } = {}) {
  const rules = xml ? { 'void-style': ['error', { style: 'selfclose' }] } : {};
  const validator = new HtmlValidate({ extends: ['html-validate:recommended'], rules });
  const report = await validator.validateString(html);
  if (report.valid) return [];
  return report.results.flatMap((r) => r.messages.map((m) => `${m.ruleId} at line ${m.line}: ${m.message}`));
}
