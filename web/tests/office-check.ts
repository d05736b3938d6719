// One check of a back office page in chromium: a screenshot to
// <build>/test-artifacts/office, axe-core's WCAG 2.2 A/AA rules without a
// violation, and every visible control at least 44 x 44 px.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { Page } from "playwright-core";
import { expect } from "vitest";
import { artifactPath } from "./artifacts";

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22a", "wcag22aa"];

export async function checkOfficePage(page: Page, name: string): Promise<void> {
  await page.screenshot({ path: artifactPath("office", `${name}.png`), fullPage: true });
  // Evaluated through the browser's own channel: the page's policy admits
  // no script but its own files.
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(AXE_SOURCE);
  const violations = await page.evaluate(async (tags) => {
    interface Violation {
      id: string;
      nodes: { target: string[]; failureSummary?: string }[];
    }
    const axe = (window as unknown as { axe: { run(context: Document, options: unknown): Promise<{ violations: Violation[] }> } }).axe;
    const result = await axe.run(document, { runOnly: { type: "tag", values: tags }, rules: { "page-has-heading-one": { enabled: true } } });
    return result.violations.flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(" ")}: ${n.failureSummary ?? ""}`));
  }, TAGS);
  expect(violations, name).toEqual([]);
  const small = await page.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>("button, input, select")]
      .filter((c) => c.getClientRects().length > 0)
      .map((c) => ({ c, r: c.getBoundingClientRect() }))
      .filter(({ r }) => r.width < 44 || r.height < 44)
      .map(({ c, r }) => `${c.outerHTML.slice(0, 80)} ${Math.round(r.width)}x${Math.round(r.height)}`),
  );
  expect(small, name).toEqual([]);
}
