// Starts the app of velkora::lifeTableApp() on a free local port, opens it
// in headless Chromium, uploads the fixture CSV and checks what the page
// shows and what it downloads against lifeTable()'s own numbers (from
// tools/app/expected.R): the e0, e65 and their bounds per area (to the two
// decimals shown), the suppressed areas, the order of the table, one area's
// life table and plots, the results CSV (to the last bit) and the PNG
// charts; then a broken file must give a message that names the row and
// the column, and no R error. Fails on any console error, uncaught
// exception, failed request, HTTP error or request to another host.
// Saves screenshots in SHOTS (the site's screenshots directory).
// Usage: node tools/app/check-app.js LIBRARY FIXTURE SHOTS
"use strict";

const fs = require("fs");
const os = require("os");
const path = require("path");
const net = require("net");
const http = require("http");
const { spawn, execFileSync } = require("child_process");
const { chromium } = require(path.join(__dirname, "..", "site", "node_modules", "playwright-core"));

const lib = path.resolve(process.argv[2] || ".lib");
const fixture = path.resolve(process.argv[3] || path.join(__dirname, "fixture.csv"));
const shots = path.resolve(process.argv[4] || "build/site/screenshots");
const browserPath = process.env.CHROMIUM || "/usr/bin/chromium";
const rscript = process.env.RSCRIPT || "Rscript";
const env = { ...process.env, R_LIBS: lib };

let failures = 0;
function check(ok, what) {
  if (ok) {
    console.log(`ok   ${what}`);
  } else {
    failures++;
    console.log(`FAIL ${what}`);
  }
  return ok;
}

// A CSV file as rows of fields: quoted fields may hold commas and "".
function parseCsv(text) {
  const rows = [];
  let row = [], field = "", quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { field += '"'; i++; }
      else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ",") { row.push(field); field = ""; }
    else if (c === "\n" || c === "\r") {
      if (c === "\r" && text[i + 1] === "\n") i++;
      row.push(field); rows.push(row); row = []; field = "";
    } else field += c;
  }
  if (field !== "" || row.length) { row.push(field); rows.push(row); }
  const head = rows.shift();
  return rows.map((r) => Object.fromEntries(head.map((h, k) => [h, r[k]])));
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on("error", reject);
    s.listen(0, "127.0.0.1", () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
}

// Resolves once the app answers on its port, or fails after a minute.
function waitForApp(origin, app) {
  const until = Date.now() + 60000;
  return new Promise((resolve, reject) => {
    const tryOnce = () => {
      if (app.exitCode !== null) return reject(new Error(`the app stopped (exit ${app.exitCode})`));
      http.get(origin, (res) => { res.resume(); resolve(); }).on("error", () => {
        if (Date.now() > until) reject(new Error("the app did not start within a minute"));
        else setTimeout(tryOnce, 250);
      });
    };
    tryOnce();
  });
}

// Each results row of the page: area label, the text of each numeric cell
// by column, and the suppression note.
function readTable(page) {
  return page.$$eval("#results tbody tr", (trs) => trs.map((tr) => ({
    area: tr.dataset.area,
    cells: Object.fromEntries(Array.from(tr.querySelectorAll("td[data-col]"),
      (td) => [td.dataset.col, td.textContent.trim()])),
    note: tr.querySelector("td.note").textContent.trim(),
  })));
}

// The numbers shown for each area against lifeTable()'s: to the two
// decimals shown, suppressed areas with a reason and no number.
let byArea, numberCols, expectedCount;
function compareShown(shown, source) {
  check(shown.length === expectedCount,
        `${source}: the table shows ${shown.length} areas, the fixture has ${expectedCount}`);
  const bad = [];
  for (const row of shown) {
    const want = byArea.get(row.area);
    if (!want) { bad.push(`unknown area ${row.area}`); continue; }
    if (want.suppressed === "TRUE") {
      if (!row.note) bad.push(`${row.area}: no reason shown for the suppression`);
      for (const col of numberCols)
        if (row.cells[col] !== undefined && row.cells[col] !== "")
          bad.push(`${row.area}: suppressed but shows ${col} = ${row.cells[col]}`);
      continue;
    }
    if (row.note) bad.push(`${row.area}: suppressed (${row.note}), lifeTable() gives a number`);
    for (const col of numberCols) {
      const text = row.cells[col];
      const value = Number(want[col]);
      if (text === undefined) { bad.push(`${row.area}: no column ${col}`); continue; }
      if (!/^-?[0-9]+\.[0-9]{2}$/.test(text) || Math.abs(Number(text) - value) > 0.005 + 1e-9)
        bad.push(`${row.area}: ${col} shows "${text}", lifeTable() gives ${want[col]}`);
    }
  }
  check(!bad.length, `${source}: e0, e65 and their 95% and 99.8% bounds shown for each area are lifeTable()'s`);
  for (const b of bad) console.log(`  ${b}`);
}

async function waitIdle(page) {
  await page.waitForFunction(() => window.Shiny && Shiny.shinyapp && Shiny.shinyapp.isConnected() &&
    !document.documentElement.classList.contains("shiny-busy") &&
    document.querySelectorAll(".recalculating").length === 0, null, { timeout: 60000 });
  await page.waitForTimeout(300);
}

// Outputs that show an R error instead of their content (req()'s silent
// stops are no error).
function errorOutputs(page) {
  return page.$$eval(".shiny-output-error", (els) => els
    .filter((e) => !/silent/.test(e.className))
    .map((e) => `${e.id}: ${e.textContent.trim().slice(0, 200)}`));
}

async function main() {
  fs.mkdirSync(shots, { recursive: true });
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "velkora-app-"));
  const expectedFile = path.join(work, "expected.csv");
  execFileSync(rscript, [path.join(__dirname, "expected.R"), fixture, expectedFile],
               { env, stdio: "inherit" });
  const expected = parseCsv(fs.readFileSync(expectedFile, "utf8"));
  byArea = new Map(expected.map((r) => [r.area, r]));
  numberCols = Object.keys(expected[0]).filter((k) => k !== "area" && k !== "suppressed");
  expectedCount = expected.length;

  const apps = [];
  const problems = [];
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "velkora-app-profile-"));
  let context;
  try {
    const args = ["--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"];
    // Chromium's sandbox cannot start as root; anyone else keeps it.
    const asRoot = typeof process.getuid === "function" && process.getuid() === 0;
    if (asRoot) args.push("--no-sandbox");
    context = await chromium.launchPersistentContext(profile, {
      executablePath: browserPath, headless: true, chromiumSandbox: !asRoot, args,
      viewport: { width: 1400, height: 900 }, acceptDownloads: true,
    });
    // Nothing may come from another host than the apps' own.
    await context.route("**/*", (route) => {
      const url = route.request().url();
      if (url.startsWith("data:") || url.startsWith("blob:") ||
          apps.some((a) => url.startsWith(a.origin + "/"))) return route.continue();
      problems.push(`asks for another host: ${url}`);
      return route.abort();
    });

    // The app, started as a user would, in a page of its own.
    const open = async (call) => {
      const port = await freePort();
      const origin = `http://127.0.0.1:${port}`;
      const app = spawn(rscript, ["-e", call(port)], { env, stdio: ["ignore", "pipe", "pipe"] });
      const entry = { app, origin, log: "" };
      apps.push(entry);
      app.stdout.on("data", (d) => { entry.log += d; });
      app.stderr.on("data", (d) => { entry.log += d; });
      await waitForApp(origin, app);
      const page = await context.newPage();
      page.on("console", (msg) => { if (msg.type() === "error") problems.push(`console error: ${msg.text()}`); });
      page.on("pageerror", (err) => problems.push(`uncaught error: ${err.message}`));
      page.on("requestfailed", (req) => {
        if (req.url().startsWith(origin)) problems.push(`failed to load ${req.url()}: ${req.failure().errorText}`);
      });
      page.on("response", (res) => { if (res.status() >= 400) problems.push(`HTTP ${res.status()} for ${res.url()}`); });
      await page.goto(origin + "/", { waitUntil: "networkidle" });
      return page;
    };

    const page = await open((port) => `velkora::lifeTableApp(port = ${port}, launch.browser = FALSE)`);
    await waitIdle(page);
    await page.setInputFiles("#file", fixture);
    await page.waitForSelector("#results tbody tr", { timeout: 60000 });
    await waitIdle(page);
    await page.waitForSelector("#chart img", { timeout: 60000 });
    await waitIdle(page);

    // What the page shows, area by area, against lifeTable().
    check(!(await page.$("#message .alert")), "the fixture is read without a message or warning");
    const shown = await readTable(page);
    compareShown(shown, "uploaded file");
    // By default the areas come by e0, highest first, suppressed ones last;
    // a click on the head of e0 turns the order round.
    const e0s = (rows) => rows.map((r) => (r.cells.e0 === "" ? NaN : Number(r.cells.e0)))
      .filter((v) => !Number.isNaN(v));
    const down = e0s(shown);
    check(down.length > 1 && down.every((v, i) => i === 0 || v <= down[i - 1]),
          "the table is ordered by e0, highest first");
    await page.click("#results th[data-col='e0']");
    await page.waitForSelector("#results th.sorted-up[data-col='e0']", { timeout: 30000 });
    await waitIdle(page);
    const upRows = await readTable(page);
    const up = e0s(upRows);
    check(up.length === down.length && up.every((v, i) => i === 0 || v >= up[i - 1]) &&
          upRows[upRows.length - 1].note !== "",
          "a click on the head of e0 orders it lowest first, suppressed areas still last");
    await page.click("#results th[data-col='e0']");
    await page.waitForSelector("#results th.sorted-down[data-col='e0']", { timeout: 30000 });
    await waitIdle(page);

    await page.screenshot({ path: path.join(shots, "app.png") });
    await page.screenshot({ path: path.join(shots, "app-areas.png"), fullPage: true });

    // The results CSV: every number as lifeTable() gives it, to the last bit.
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#downloadCsv")]);
    const csvFile = path.join(work, "results.csv");
    await download.saveAs(csvFile);
    const csv = parseCsv(fs.readFileSync(csvFile, "utf8"));
    let bad = [];
    check(csv.length === expected.length, `the CSV has ${csv.length} areas`);
    for (const row of csv) {
      const label = ["Area code", "Area name", "Sex"].map((k) => row[k]).join(", ");
      const want = byArea.get(label);
      if (!want) { bad.push(`unknown area ${label}`); continue; }
      if ((row.suppressed !== "") !== (want.suppressed === "TRUE"))
        bad.push(`${label}: suppressed "${row.suppressed}", expected ${want.suppressed}`);
      for (const col of numberCols) {
        if (!(col in row)) { bad.push(`${label}: no column ${col}`); continue; }
        const same = want[col] === "" ? row[col] === "" : Number(row[col]) === Number(want[col]);
        if (!same) bad.push(`${label}: ${col} is ${row[col]}, lifeTable() gives ${want[col]}`);
      }
    }
    check(!bad.length, "the downloaded CSV holds lifeTable()'s numbers to the last bit");
    for (const b of bad) console.log(`  ${b}`);

    const isPng = (file) => {
      const b = fs.readFileSync(file);
      return b.length > 5000 && b.slice(1, 4).toString() === "PNG";
    };
    const [chart] = await Promise.all([page.waitForEvent("download"), page.click("#downloadChart")]);
    await chart.saveAs(path.join(work, "chart.png"));
    check(isPng(path.join(work, "chart.png")), "the chart downloads as a PNG");

    // One area: its whole life table and plots.
    await page.click("a[data-value='area']");
    await page.waitForSelector("#areaPlot img", { timeout: 60000 });
    await page.waitForSelector("#areaTable table tbody tr", { timeout: 60000 });
    await waitIdle(page);
    const chosen = await page.$eval("#area_shown", (s) => s.value);
    const want = byArea.get(chosen);
    const ex0 = await page.$eval("#areaTable table", (t) => {
      const heads = Array.from(t.querySelectorAll("thead th"), (th) => th.textContent.trim());
      const cells = t.querySelectorAll("tbody tr")[0].querySelectorAll("td");
      return { rows: t.querySelectorAll("tbody tr").length,
               ex: cells[heads.indexOf("ex")].textContent.trim(),
               lower: cells[heads.indexOf("ex_lower")].textContent.trim() };
    });
    check(want && ex0.rows === 20 && Math.abs(Number(ex0.ex) - Number(want.e0)) <= 0.005 + 1e-9 &&
          Math.abs(Number(ex0.lower) - Number(want.e0_lower_95)) <= 0.005 + 1e-9,
          `the life table of ${chosen} has its 20 ages and e0 ${ex0.ex} (${ex0.lower} ...)`);
    const [areaCsv] = await Promise.all([page.waitForEvent("download"), page.click("#downloadArea")]);
    await areaCsv.saveAs(path.join(work, "area.csv"));
    const areaRows = parseCsv(fs.readFileSync(path.join(work, "area.csv"), "utf8"));
    check(want && areaRows.length === 20 && areaRows[0].age === "0" &&
          Number(areaRows[0].ex) === Number(want.e0) &&
          Number(areaRows[0].ex_lower) === Number(want.e0_lower_95) &&
          Number(areaRows[0].ex_upper) === Number(want.e0_upper_95),
          `the life table of ${chosen} downloads with lifeTable()'s e0 and bounds to the last bit`);
    const [areaPng] = await Promise.all([page.waitForEvent("download"), page.click("#downloadAreaPlot")]);
    await areaPng.saveAs(path.join(work, "area.png"));
    check(isPng(path.join(work, "area.png")), "the area's plots download as a PNG");
    await page.screenshot({ path: path.join(shots, "app-area.png"), fullPage: true });
    let errs = await errorOutputs(page);
    check(!errs.length, "no output shows an R error");
    for (const e of errs) console.log(`  ${e}`);

    // A broken file: a message naming the row and the column, no R error.
    const lines = fs.readFileSync(fixture, "utf8").split("\n");
    const fields = lines[7].split(",");
    fields[4] = "abc";
    lines[7] = fields.join(",");
    const broken = path.join(work, "broken.csv");
    fs.writeFileSync(broken, lines.join("\n"));
    await page.click("a[data-value='areas']");
    await page.setInputFiles("#file", broken);
    await page.waitForSelector("#message .alert-danger", { timeout: 60000 });
    await waitIdle(page);
    const message = await page.$eval("#message .alert-danger", (m) => m.textContent.trim());
    check(/Row 7 \(line 8 of the file\), column 'Deaths'/.test(message) && /"abc"/.test(message),
          `a broken file says where: "${message}"`);
    errs = await errorOutputs(page);
    check(!errs.length, "the broken file shows no R error");
    for (const e of errs) console.log(`  ${e}`);
    await page.screenshot({ path: path.join(shots, "app-broken-file.png") });

    // The fixture as a spreadsheet in another language saves it: names in
    // capitals, semicolons, a point grouping the thousands, "<1" for the
    // first year, a byte-order mark, Windows line endings, a column of
    // notes and empty rows below. The same numbers must come out.
    const rows = parseCsv(fs.readFileSync(fixture, "utf8"));
    const heads = Object.keys(rows[0]);
    const cell = (h, v) => {
      if (h === "Population") v = Number(v).toLocaleString("de-DE");
      if (h === "Age band" && v === "0") v = "<1";
      return `"${v}"`;
    };
    const messy = [[...heads.map((h) => `"${h.toUpperCase()}"`), '"Notes"'].join(";"),
      ...rows.map((r) => [...heads.map((h) => cell(h, r[h])), '"ok"'].join(";")),
      ";;;;;;", ";;;;;;"].join("\r\n") + "\r\n";
    const messyFile = path.join(work, "messy.csv");
    fs.writeFileSync(messyFile, Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(messy, "utf8")]));
    check(/"1\.[0-9]{3}"/.test(messy), "the semicolon file groups thousands with a point");
    await page.setInputFiles("#file", messyFile);
    await page.waitForSelector("#results tbody tr", { timeout: 60000 });
    await waitIdle(page);
    check(!(await page.$("#message .alert")),
          "the semicolon file is read without a message");
    compareShown(await readTable(page), "semicolon file with a byte-order mark");

    // A data frame passed to lifeTableApp(): the numbers read as numbers.
    const rFixture = JSON.stringify(fixture);
    const second = await open((port) => `velkora::lifeTableApp(utils::read.csv(${rFixture}, ` +
      `check.names = FALSE), port = ${port}, launch.browser = FALSE)`);
    await second.waitForSelector("#results tbody tr", { timeout: 60000 });
    await waitIdle(second);
    compareShown(await readTable(second), "data frame passed to lifeTableApp()");

    check(!problems.length, "no console error, failed request or request to another host");
    for (const p of [...new Set(problems)]) console.log(`  ${p}`);
  } catch (err) {
    failures++;
    console.log(`FAIL ${err.message}`);
    for (const a of apps) console.log(a.log.split("\n").slice(-30).join("\n"));
  } finally {
    if (context) await context.close();
    for (const a of apps) a.app.kill("SIGTERM");
    fs.rmSync(profile, { recursive: true, force: true });
    fs.rmSync(work, { recursive: true, force: true });
  }
  console.log(`screenshots in ${shots}`);
  console.log(`app: ${failures ? `${failures} failed` : "all passed"}`);
  process.exit(failures ? 1 : 0);
}

main().catch((err) => { console.error(err); process.exit(1); });
