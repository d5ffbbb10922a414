// Opens reports of qel-perf --html in headless Chromium (driven by
// playwright-core) and checks them against the --json of the same run:
// every chart drew, no console error or page error, every figure in the
// page equals --json's, the bars hold every span, the slowest span is
// drawn, and the tables sort.
//
//   node HtmlReportCheck.js CHROMIUM PROFILE_DIR PAGE.html SUMMARY.json [--screenshot OUT.png]
//       [--name TEXT]...
//   node HtmlReportCheck.js CHROMIUM PROFILE_DIR PAGE.html --time
//
// --name: a key or description the page must show as that text, exactly.
// --time prints, as JSON, the seconds from the start of the navigation to
// the first frame drawn after the page's load event, and checks nothing.
"use strict";
const fs = require("fs");
const path = require("path");
const { chromium } = require("playwright-core");

const [executablePath, profile, page, ...rest] = process.argv.slice(2);
const timeOnly = rest.includes("--time");
const summaryPath = timeOnly ? null : rest[0];
const screenshotAt = rest.indexOf("--screenshot");
const screenshot = screenshotAt >= 0 ? rest[screenshotAt + 1] : null;
const names = [];
rest.forEach((word, i) => {
  if (word === "--name") names.push(rest[i + 1]);
});

const failures = [];
function check(holds, message) {
  if (!holds) failures.push(message);
}

// The --json value a figure of the page stands for: "3.1" is pointer 3's
// key 1, "c2" the comparison's key 2, "4" pointer 4; a column "p50.base"
// is a field of a field.
function expected(summary, row, column) {
  let at;
  if (row === "facts") at = summary;
  else if (row.startsWith("c")) at = summary.compare.keys[Number(row.slice(1))];
  else if (row.startsWith("f")) at = summary.captures[Number(row.slice(1))];
  else if (row.startsWith("u")) at = summary.unattributedUnpairedEnds[Number(row.slice(1))];
  else {
    const [pointer, key] = row.split(".").map(Number);
    at = key === undefined ? summary.pointers[pointer] : summary.pointers[pointer].keys[key];
  }
  for (const part of column.split(".")) at = at === undefined || at === null ? undefined : at[part];
  return at;
}

async function main() {
  const root = process.getuid && process.getuid() === 0;
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    // Chromium's sandbox stays on, but for root, where it cannot start.
    chromiumSandbox: !root,
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
    viewport: { width: 1400, height: 900 },
  });
  const tab = context.pages()[0] || (await context.newPage());
  const errors = [];
  tab.on("console", (message) => {
    if (message.type() === "error") errors.push(`console: ${message.text()}`);
  });
  tab.on("pageerror", (error) => errors.push(`page error: ${error.message}`));
  tab.on("dialog", (dialog) => {
    errors.push(`dialog: ${dialog.message()}`);
    dialog.dismiss();
  });
  tab.on("request", (request) => {
    if (!request.url().startsWith("file:")) errors.push(`request: ${request.url()}`);
  });
  const url = "file://" + path.resolve(page);
  await tab.goto(url, { waitUntil: "load", timeout: 60000 });
  // The first frame after load: the page has been laid out and painted.
  const drawn = await tab.evaluate(
    () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0))));
  if (timeOnly) {
    console.log(JSON.stringify({ seconds: drawn / 1000, errors }));
    await context.close();
    return errors.length === 0 ? 0 : 1;
  }
  const summary = JSON.parse(fs.readFileSync(summaryPath, "utf8"));
  // Before any click: the page as it opens.
  if (screenshot) {
    await tab.setViewportSize({ width: 1400, height: 1350 });
    await tab.evaluate(() => window.scrollTo(0, 0));
    await tab.screenshot({ path: screenshot, fullPage: false });
  }

  const seen = await tab.evaluate(() => {
    const box = (element) => {
      const r = element.getBoundingClientRect();
      return r.width > 0 && r.height > 0;
    };
    const figures = [];
    for (const holder of document.querySelectorAll("[data-row], #facts")) {
      const row = holder.id === "facts" ? "facts" : holder.dataset.row;
      for (const cell of holder.querySelectorAll("[data-col]")) {
        if (holder.id === "facts" && cell.closest("table")) continue;
        figures.push({ row, column: cell.dataset.col, text: cell.textContent });
      }
    }
    const charts = [];
    for (const article of document.querySelectorAll("article.key, article.compared")) {
      const hist = article.querySelector("svg.hist");
      const run = article.querySelector("svg.run");
      const bars = hist ? Array.from(hist.querySelectorAll("rect.bar")) : [];
      const dots = run ? run.querySelector("path.dots") : null;
      const slowest = run ? run.querySelector("circle.slowest") : null;
      const base = hist ? hist.querySelector("path.base-line") : null;
      charts.push({
        kind: article.className,
        id: article.id,
        row: article.dataset.row || null,
        histDrawn: !!hist && box(hist),
        barsDrawn: bars.filter(box).length,
        barTotal: bars.reduce((sum, bar) => sum + Number(bar.dataset.n), 0),
        runDrawn: !!run && box(run),
        dots: dots ? (dots.getAttribute("d").match(/M/g) || []).length : 0,
        points: dots ? Number(dots.dataset.points) : 0,
        slowestDrawn: slowest ? box(slowest) : false,
        slowest: slowest ? Number(slowest.dataset.v) : null,
        baseDrawn: base ? box(base) && base.getAttribute("d").length > 10 : false,
        baseCount: base ? Number(base.dataset.count) : null,
      });
    }
    return { figures, charts, scripts: document.scripts.length, title: document.title };
  });

  check(seen.scripts === 1, `the page runs ${seen.scripts} scripts`);
  let compared = 0;
  for (const { row, column, text } of seen.figures) {
    const value = expected(summary, row, column);
    const shown = text.trim();
    const none = value === null || value === undefined;
    const same = none ? shown === "-" || shown === "n/a" : typeof value === "number" ? Number(shown.replace(/%$/, "")) === value : shown === String(value);
    check(same, `row ${row} ${column}: the page shows "${shown}", --json has ${JSON.stringify(value)}`);
    ++compared;
  }
  const keyRows = summary.pointers.reduce((n, pointer) => n + pointer.keys.length, 0);
  check(seen.figures.filter((f) => f.column === "count" && /^\d+\.\d+$/.test(f.row)).length >= keyRows,
    "not every key's count is in the page");
  const withSpans = summary.pointers.reduce((n, p) => n + p.keys.filter((k) => k.p50 !== null && k.p50 !== undefined).length, 0);
  const keyCharts = seen.charts.filter((c) => c.kind === "key");
  check(keyCharts.length === Math.min(withSpans, 200), `${keyCharts.length} keys charted, ${withSpans} keys with spans`);
  for (const chart of seen.charts) {
    check(chart.histDrawn && chart.barsDrawn > 0, `${chart.id}: the distribution drew no bar`);
    if (chart.kind === "key") {
      const [pointer, key] = chart.row.split(".").map(Number);
      const figures = summary.pointers[pointer].keys[key];
      check(chart.barTotal === figures.count, `${chart.id}: the bars hold ${chart.barTotal} spans of ${figures.count}`);
      check(chart.runDrawn && chart.dots > 0 && chart.dots === chart.points && chart.slowestDrawn,
        `${chart.id}: the chart over the run drew nothing`);
      check(chart.points <= 2000, `${chart.id}: ${chart.points} points drawn over the run`);
      check(chart.slowest === figures.max, `${chart.id}: the slowest span drawn is ${chart.slowest}, max ${figures.max}`);
    } else {
      const entry = summary.compare.keys[Number(chart.id.slice(1))];
      check(chart.barTotal === entry.count.current, `${chart.id}: the bars hold ${chart.barTotal} of ${entry.count.current}`);
      check(chart.baseDrawn && chart.baseCount === entry.count.base, `${chart.id}: the base's outline is missing`);
    }
  }
  for (const name of names) {
    const shown = await tab.evaluate((wanted) => {
      const cells = Array.from(document.querySelectorAll("td, h3, small, code"));
      return cells.some((cell) => cell.textContent === wanted || cell.textContent.includes(wanted));
    }, name);
    check(shown, `the page does not show ${JSON.stringify(name)} as text`);
  }

  // Sorting: the keys by count (largest first, then smallest), by key
  // (alphabetical); the change table comes sorted by increase.
  const columnOf = (table, title) => tab.evaluate(([table, title]) =>
    Array.from(document.querySelectorAll(`#${table} thead th`)).findIndex((th) => th.textContent === title), [table, title]);
  const valuesOf = (table, column) => tab.evaluate(([table, column]) =>
    Array.from(document.querySelectorAll(`#${table} tbody tr`)).map((row) => {
      const cell = row.cells[column];
      return cell.dataset.v === undefined ? cell.textContent : cell.dataset.v === "" ? null : Number(cell.dataset.v);
    }), [table, column]);
  const sorted = (values, descending) => values.every((v, i) => i === 0 || v === null ||
    values[i - 1] === null ? true : descending ? values[i - 1] >= v : values[i - 1] <= v);
  const count = await columnOf("keys", "count");
  await tab.click(`#keys thead th:nth-child(${count + 1})`);
  const down = await valuesOf("keys", count);
  check(sorted(down, true) && down[0] === Math.max(...down), `sorting by count: ${down}`);
  await tab.click(`#keys thead th:nth-child(${count + 1})`);
  const up = await valuesOf("keys", count);
  check(sorted(up, false) && up[0] === Math.min(...up), `sorting by count the other way: ${up}`);
  const keyColumn = await columnOf("keys", "key");
  await tab.click(`#keys thead th:nth-child(${keyColumn + 1})`);
  const keys = await valuesOf("keys", keyColumn);
  check(keys.every((k, i) => i === 0 || keys[i - 1].localeCompare(k) <= 0), `sorting by key: ${keys}`);
  if (summary.compare) {
    const increase = await columnOf("changes", "increase");
    const values = (await valuesOf("changes", increase)).filter((v) => v !== null);
    check(sorted(values, true), `the change table is not sorted by increase: ${values}`);
  }
  // The filter leaves the keys that match.
  if (summary.pointers.length > 0 && summary.pointers[0].keys.length > 0) {
    const wanted = summary.pointers[0].keys[0].key;
    await tab.fill("#filter", wanted);
    const left = await tab.evaluate((wanted) => Array.from(document.querySelectorAll("#keys tbody tr"))
      .filter((row) => !row.hidden).every((row) => row.dataset.name.toLowerCase().includes(wanted.toLowerCase())), wanted);
    check(left, "the filter left keys that do not match");
    await tab.fill("#filter", "");
  }
  for (const error of errors) check(false, error);
  await context.close();
  console.log(`${path.basename(page)}: ${compared} figures compared with --json's, ${seen.charts.length} charts drawn, ` +
    `first frame after load at ${(drawn / 1000).toFixed(2)} s`);
  for (const failure of failures.slice(0, 40)) console.log(`FAIL ${failure}`);
  return failures.length === 0 ? 0 : 1;
}

main().then((status) => process.exit(status), (error) => {
  console.log(`FAIL ${error.stack || error}`);
  process.exit(1);
});
