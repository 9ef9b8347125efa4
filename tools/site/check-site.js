// Opens every page of the built website in headless Chromium, served from
// a local HTTP server, and fails if a page logs a console error, throws,
// asks for anything that does not load (or for another host), shows an image
// that did not load, or links to a page or anchor of the site that does not
// exist, or if a page below is missing or shows fewer plots than it must.
// Saves a screenshot of each page in SITE/screenshots/.
// Usage: node tools/site/check-site.js SITE-DIRECTORY
"use strict";

const fs = require("fs");
const os = require("os");
const path = require("path");
const http = require("http");
const { chromium } = require("playwright-core");

const site = path.resolve(process.argv[2] || "build/site");
const shots = path.join(site, "screenshots");
const browserPath = process.env.CHROMIUM || "/usr/bin/chromium";

const types = {
  ".html": "text/html; charset=utf-8", ".css": "text/css", ".js": "text/javascript",
  ".json": "application/json", ".png": "image/png", ".svg": "image/svg+xml",
  ".jpg": "image/jpeg", ".ico": "image/x-icon", ".woff": "font/woff",
  ".woff2": "font/woff2", ".ttf": "font/ttf", ".eot": "application/vnd.ms-fontobject",
  ".txt": "text/plain; charset=utf-8", ".xml": "application/xml", ".md": "text/plain",
};

// The file a URL path names, or null: directories serve their index.html.
function fileFor(urlPath) {
  let rel;
  try { rel = decodeURIComponent(urlPath.split("?")[0]); } catch (e) { return null; }
  const file = path.join(site, path.normalize(rel));
  if (!file.startsWith(site)) return null;
  let stat;
  try { stat = fs.statSync(file); } catch (e) { return null; }
  if (stat.isDirectory()) {
    const index = path.join(file, "index.html");
    return fs.existsSync(index) ? index : null;
  }
  return file;
}

function serve() {
  const server = http.createServer((req, res) => {
    const file = fileFor(new URL(req.url, "http://localhost").pathname);
    if (!file) { res.writeHead(404); res.end("not found"); return; }
    res.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// Pages that must be there, with the least number of plots each must show
// (images of at least 200 x 200 pixels): the README's demo and the app's
// screenshot, the plots of the
// help pages' examples, the vignette's figures.
const required = {
  "index.html": 2,
  "reference/lifeTable.html": 0,
  "reference/lifeTableApp.html": 0,
  "reference/lifeTable-methods.html": 2,
  "reference/lifeExpectancy.html": 0,
  "reference/as.matrix.lifeTable.html": 0,
  "articles/many-populations.html": 3,
};

// Every HTML page of the site but the copied libraries and the screenshots.
function pages(dir, rel = "") {
  let out = [];
  for (const entry of fs.readdirSync(path.join(dir, rel), { withFileTypes: true })) {
    const r = path.posix.join(rel, entry.name);
    if (entry.isDirectory()) {
      if (r !== "vendor" && r !== "screenshots") out = out.concat(pages(dir, r));
    } else if (entry.name.endsWith(".html")) {
      out.push(r);
    }
  }
  return out.sort();
}

// The ids and names of anchors in a page, read from the HTML as served.
const anchorCache = new Map();
function anchorsOf(file) {
  if (!anchorCache.has(file)) {
    const html = fs.readFileSync(file, "utf8");
    const ids = new Set();
    for (const m of html.matchAll(/\s(?:id|name)=["']([^"']+)["']/g)) ids.add(m[1]);
    anchorCache.set(file, ids);
  }
  return anchorCache.get(file);
}

async function main() {
  if (!fs.existsSync(path.join(site, "index.html"))) {
    console.error(`no site in ${site}: run make site-build first`);
    process.exit(1);
  }
  fs.rmSync(shots, { recursive: true, force: true });
  fs.mkdirSync(shots, { recursive: true });

  const server = await serve();
  const origin = `http://127.0.0.1:${server.address().port}`;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "velkora-site-"));
  const args = ["--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync"];
  // Chromium's sandbox cannot start as root; anyone else keeps it.
  const asRoot = typeof process.getuid === "function" && process.getuid() === 0;
  if (asRoot) args.push("--no-sandbox");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: browserPath, headless: true, chromiumSandbox: !asRoot, args,
    viewport: { width: 1280, height: 900 },
  });

  let problems = [];
  // Nothing may come from another host: the pages must work offline.
  await context.route("**/*", (route) => {
    const url = route.request().url();
    if (url.startsWith(origin + "/") || url.startsWith("data:")) return route.continue();
    problems.push(`asks for another host: ${url}`);
    return route.abort();
  });

  const linkTargets = new Map(); // internal link -> first page linking to it
  let passed = 0, failed = 0;
  for (const rel of pages(site)) {
    problems = [];
    const page = await context.newPage();
    page.on("console", (msg) => {
      if (msg.type() === "error") problems.push(`console error: ${msg.text()}`);
    });
    page.on("pageerror", (err) => problems.push(`uncaught error: ${err.message}`));
    page.on("requestfailed", (req) => {
      if (req.url().startsWith(origin)) problems.push(`failed to load ${req.url()}: ${req.failure().errorText}`);
    });
    page.on("response", (res) => {
      if (res.status() >= 400) problems.push(`HTTP ${res.status()} for ${res.url()}`);
    });

    await page.goto(`${origin}/${rel}`, { waitUntil: "networkidle" });
    // Images that are not in view yet may load lazily: bring each into view.
    const { broken, plots } = await page.evaluate(async () => {
      const bad = [];
      let big = 0;
      for (const img of Array.from(document.images)) {
        img.scrollIntoView();
        if (!img.complete) await new Promise((r) => { img.onload = img.onerror = r; });
        if (img.naturalWidth === 0) bad.push(img.currentSrc || img.src || img.outerHTML);
        if (img.naturalWidth >= 200 && img.naturalHeight >= 200) big++;
      }
      window.scrollTo(0, 0);
      return { broken: bad, plots: big };
    });
    for (const src of broken) problems.push(`image does not load: ${src}`);
    if (rel in required && plots < required[rel])
      problems.push(`shows ${plots} plots, needs at least ${required[rel]}`);

    const links = await page.evaluate(() =>
      Array.from(document.querySelectorAll("a[href]"), (a) => a.href));
    for (const link of links) {
      if (link.startsWith(origin) && !linkTargets.has(link)) linkTargets.set(link, rel);
    }

    const shot = path.join(shots, rel.replace(/\.html$/, "").replace(/\//g, "-") + ".png");
    await page.screenshot({ path: shot, fullPage: true });
    await page.close();

    if (problems.length) {
      failed++;
      console.log(`FAIL ${rel}`);
      for (const p of [...new Set(problems)]) console.log(`  ${p}`);
    } else {
      passed++;
      console.log(`ok   ${rel}`);
    }
  }

  const all = new Set(pages(site));
  for (const rel of Object.keys(required)) {
    if (!all.has(rel)) { failed++; console.log(`FAIL ${rel}: page missing`); }
  }

  // Each internal link must name a file of the site, and its anchor, if
  // any, an id in that page.
  const badLinks = [];
  for (const [link, from] of linkTargets) {
    const url = new URL(link);
    const file = fileFor(url.pathname);
    if (!file) { badLinks.push(`${from}: broken link ${url.pathname}`); continue; }
    const anchor = decodeURIComponent(url.hash.slice(1));
    if (anchor && file.endsWith(".html") && !anchorsOf(file).has(anchor))
      badLinks.push(`${from}: no anchor #${anchor} in ${url.pathname}`);
  }
  if (badLinks.length) {
    failed++;
    console.log(`FAIL links (${linkTargets.size} internal)`);
    for (const b of badLinks) console.log(`  ${b}`);
  } else {
    passed++;
    console.log(`ok   links (${linkTargets.size} internal)`);
  }

  await context.close();
  server.close();
  fs.rmSync(profile, { recursive: true, force: true });
  console.log(`screenshots in ${shots}`);
  console.log(`site: ${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main().catch((err) => { console.error(err); process.exit(1); });
