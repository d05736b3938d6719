#!/usr/bin/env node
// Moves the interface's modules to the folders of the table below and
// rewrites every path that names them:
//   node scripts/move-modules.mjs
//
// - `git mv` for each entry whose old path is still there (a folder entry
//   moves what the folder holds, into the new folder if it exists already);
//   a file entry takes its `*.test.ts` along.
// - every relative import, export, `import()`, `import("...")` type and
//   `new URL("...", import.meta.url)` in web/ (src, tests, bench, configs),
//   the `src="..."` of the HTML pages, and the whole paths of moved files
//   ("src/pos/cart.ts", "/src/pos/cart.ts", "web/src/pos/cart.ts") in
//   comments, configuration files, CMake files, scripts, READMEs and the
//   host's sources.
// - prints the files left in the folders the table empties that it does
//   not map, so that they can be added.
// Run it on a tree with nothing else uncommitted, so that `git diff --stat`
// shows what it did. Running it again changes nothing. Exits 1 when a path
// it rewrites, or one that already named a moved module, does not resolve,
// or when a file stands at both its old and its new path.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, statSync, writeFileSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

// Old path -> new path, inside web/. A folder entry ends in "/".
const MOVES = [
  // What several screens of the till share: the cart, the recorded sale,
  // payments and tender names, the receipts, what the start page shows.
  ["src/pos/cart.ts", "src/pos/shared/cart.ts"],
  ["src/pos/order.ts", "src/pos/shared/order.ts"],
  ["src/pos/order-doc.ts", "src/pos/shared/order-doc.ts"],
  ["src/pos/payment.ts", "src/pos/shared/payment.ts"],
  ["src/pos/receipt.ts", "src/pos/shared/receipt.ts"],
  ["src/pos/host-state.ts", "src/pos/shared/host-state.ts"],
  // Selling.
  ["src/pos/sell-view.ts", "src/pos/sell/sell-view.ts"],
  ["src/pos/sale-session.ts", "src/pos/sell/sale-session.ts"],
  ["src/pos/scan.ts", "src/pos/sell/scan.ts"],
  // Paying.
  ["src/pos/pay-view.ts", "src/pos/pay/pay-view.ts"],
  // The restaurant: tickets, the floor functions, the kitchen.
  ["src/pos/restaurant.ts", "src/pos/restaurant/restaurant.ts"],
  ["src/pos/restaurant-view.ts", "src/pos/restaurant/restaurant-view.ts"],
  ["src/pos/ticket.ts", "src/pos/restaurant/ticket.ts"],
  ["src/pos/ticket-checks.ts", "src/pos/restaurant/ticket-checks.ts"],
  ["src/pos/ticket-journal.ts", "src/pos/restaurant/ticket-journal.ts"],
  ["src/pos/floor-functions.ts", "src/pos/restaurant/floor-functions.ts"],
  ["src/pos/kitchen-outbox.ts", "src/pos/restaurant/kitchen-outbox.ts"],
  ["src/pos/kitchen-printing.ts", "src/pos/restaurant/kitchen-printing.ts"],
  // A second till works the first till's floor through its hub.
  ["src/pos/second-till.ts", "src/pos/restaurant/second-till.ts"],
  ["src/pos/second-till-view.ts", "src/pos/restaurant/second-till-view.ts"],
  // The shift.
  ["src/pos/shift.ts", "src/pos/shift/shift.ts"],
  ["src/pos/shift-view.ts", "src/pos/shift/shift-view.ts"],
  ["src/pos/shift-sync.test.ts", "src/pos/shift/shift-sync.test.ts"],
  ["src/pos/register-session.ts", "src/pos/shift/register-session.ts"],
  ["src/pos/session-sync.ts", "src/pos/shift/session-sync.ts"],
  // Sending to the server and the back office.
  ["src/pos/sync.ts", "src/pos/sync/sync.ts"],
  ["src/pos/sync-view.ts", "src/pos/sync/sync-view.ts"],
  ["src/pos/sync-kinds.ts", "src/pos/sync/sync-kinds.ts"],
  ["src/pos/server-contact.ts", "src/pos/sync/server-contact.ts"],
  ["src/pos/office.ts", "src/pos/sync/office.ts"],
  ["src/pos/office-sync.ts", "src/pos/sync/office-sync.ts"],
  ["src/pos/office-view.ts", "src/pos/sync/office-view.ts"],
  ["src/pos/office-hub.ts", "src/pos/sync/office-hub.ts"],
  ["src/pos/office-waiters.ts", "src/pos/sync/office-waiters.ts"],
  ["src/pos/office-waiters-view.ts", "src/pos/sync/office-waiters-view.ts"],
  // Settings.
  ["src/pos/settings-view.ts", "src/pos/settings/settings-view.ts"],
  ["src/pos/shop-settings.ts", "src/pos/settings/shop-settings.ts"],
  ["src/pos/shop-view.ts", "src/pos/settings/shop-view.ts"],
  ["src/pos/till-settings.ts", "src/pos/settings/till-settings.ts"],
  ["src/pos/sell-settings.ts", "src/pos/settings/sell-settings.ts"],
  ["src/pos/sell-settings-view.ts", "src/pos/settings/sell-settings-view.ts"],
  ["src/pos/hub-setup.ts", "src/pos/settings/hub-setup.ts"],
  ["src/pos/hub-setup-view.ts", "src/pos/settings/hub-setup-view.ts"],
  // The catalogue.
  ["src/pos/catalogue.ts", "src/pos/catalogue/catalogue.ts"],
  ["src/pos/catalogue-file.ts", "src/pos/catalogue/catalogue-file.ts"],
  ["src/pos/catalogue-import.ts", "src/pos/catalogue/catalogue-import.ts"],
  ["src/pos/catalogue-import-view.ts", "src/pos/catalogue/catalogue-import-view.ts"],
  ["src/pos/product-edit.ts", "src/pos/catalogue/product-edit.ts"],
  ["src/pos/product-editor-view.ts", "src/pos/catalogue/product-editor-view.ts"],
  ["src/pos/catalogue-owner.ts", "src/pos/catalogue/catalogue-owner.ts"],

  // The kitchen hub. What a device that talks to the hub runs: the client,
  // its envelopes, cryptography, protocol, transports and configuration,
  // the hub's replies, relayed calls, pairing, the watch of the till.
  ["src/hub/client.ts", "src/hub/device/client.ts"],
  ["src/hub/envelope.ts", "src/hub/device/envelope.ts"],
  ["src/hub/crypto.ts", "src/hub/device/crypto.ts"],
  ["src/hub/protocol.ts", "src/hub/device/protocol.ts"],
  ["src/hub/transport.ts", "src/hub/device/transport.ts"],
  ["src/hub/config.ts", "src/hub/device/config.ts"],
  ["src/hub/records.ts", "src/hub/device/records.ts"],
  ["src/hub/relayed-call.ts", "src/hub/device/relayed-call.ts"],
  ["src/hub/floor-pass.ts", "src/hub/device/floor-pass.ts"],
  ["src/hub/pairing.ts", "src/hub/device/pairing.ts"],
  ["src/hub/pair-device.ts", "src/hub/device/pair-device.ts"],
  ["src/hub/till-watch.ts", "src/hub/device/till-watch.ts"],
  ["src/hub/office-handoff.ts", "src/hub/device/office-handoff.ts"],
  // The till that runs the hub: the hub host, the floor relay, publishing,
  // the kitchen's progress, paired devices, the hub panel.
  ["src/hub/hub-host.ts", "src/hub/till/hub-host.ts"],
  ["src/hub/relay-host.ts", "src/hub/till/relay-host.ts"],
  ["src/hub/relay-record.ts", "src/hub/till/relay-record.ts"],
  ["src/hub/floor-failure.ts", "src/hub/till/floor-failure.ts"],
  ["src/hub/publish.ts", "src/hub/till/publish.ts"],
  ["src/hub/kitchen-progress.ts", "src/hub/till/kitchen-progress.ts"],
  ["src/hub/serial-run.ts", "src/hub/till/serial-run.ts"],
  ["src/hub/paired-devices.ts", "src/hub/till/paired-devices.ts"],
  ["src/hub/pairing-offer.ts", "src/hub/till/pairing-offer.ts"],
  ["src/hub/floor-keys.ts", "src/hub/till/floor-keys.ts"],
  ["src/hub/hub-panel.ts", "src/hub/till/hub-panel.ts"],
  ["src/hub/hub-panel-view.ts", "src/hub/till/hub-panel-view.ts"],
  // The screens a device shows: the kitchen screen, the order board and a
  // device page's pairing form.
  ["src/hub/kitchen.ts", "src/hub/screens/kitchen.ts"],
  ["src/hub/kitchen-view.ts", "src/hub/screens/kitchen-view.ts"],
  ["src/hub/kitchen-screen.ts", "src/hub/screens/kitchen-screen.ts"],
  ["src/hub/board.ts", "src/hub/screens/board.ts"],
  ["src/hub/board-view.ts", "src/hub/screens/board-view.ts"],
  ["src/hub/board-watch.test.ts", "src/hub/screens/board-watch.test.ts"],
  ["src/hub/pair-view.ts", "src/hub/screens/pair-view.ts"],

  // Test support: runs the real headless host for the tests.
  ["src/host/node-host.ts", "tests/node-host.ts"],
];

// The folders the table empties, and what stays in them.
const EMPTIED = [
  { folder: "src/pos", keeps: ["journal/", "sales/", "staff/", "stock/"] },
  { folder: "src/hub", keeps: [] },
];

const web = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const repo = execFileSync("git", ["rev-parse", "--show-toplevel"], { cwd: web, encoding: "utf8" }).trim();
const self = fileURLToPath(import.meta.url);
const abs = (path) => join(web, ...path.split("/"));
const isFile = (path) => existsSync(path) && statSync(path).isFile();
const slash = (path) => path.split(sep).join("/");

// --- The moves ---------------------------------------------------------------

function filesUnder(dir) {
  if (!existsSync(dir)) return [];
  if (statSync(dir).isFile()) return [dir];
  return readdirSync(dir).flatMap((name) => filesUnder(join(dir, name)));
}

// Every file of the table, old absolute path -> new absolute path, as the
// tree holds them after the moves (a folder's files, a file's test).
function expand() {
  const pairs = [];
  for (const [from, to] of MOVES) {
    if (from.endsWith("/")) {
      const files = new Set([...filesUnder(abs(from)), ...filesUnder(abs(to)).map((f) => join(abs(from), relative(abs(to), f)))]);
      for (const f of files) pairs.push([f, join(abs(to), relative(abs(from), f))]);
    } else {
      pairs.push([abs(from), abs(to)]);
      if (from.endsWith(".ts") && !from.endsWith(".test.ts")) {
        pairs.push([abs(from.replace(/\.ts$/, ".test.ts")), abs(to.replace(/\.ts$/, ".test.ts"))]);
      }
    }
  }
  return pairs;
}

const moved = new Set(); // new paths of files moved by this run
function move() {
  for (const [from, to] of expand()) {
    if (!isFile(from)) continue;
    if (existsSync(to)) {
      console.error(`both ${slash(relative(web, from))} and ${slash(relative(web, to))} exist: merge them by hand`);
      process.exitCode = 1;
      continue;
    }
    mkdirSync(dirname(to), { recursive: true });
    // A file git does not track yet moves as a plain rename.
    const tracked = execFileSync("git", ["ls-files", "--", from], { cwd: web, encoding: "utf8" }).trim() !== "";
    if (tracked) execFileSync("git", ["mv", from, to], { cwd: web });
    else renameSync(from, to);
    moved.add(to);
  }
}

// --- Resolving paths ---------------------------------------------------------

let oldToNew;
let newToOld;
function buildMaps() {
  oldToNew = new Map();
  newToOld = new Map();
  for (const [from, to] of expand()) {
    if (!isFile(to)) continue;
    oldToNew.set(from, to);
    newToOld.set(to, from);
  }
  for (const [to, from] of newToOld) {
    if (oldToNew.has(to) && to !== from) throw new Error(`${slash(relative(web, to))} is both a new and an old path in the table`);
  }
}

// A file as it stands now, and as it stood before the moves.
const existsNow = (path) => isFile(path);
const existedBefore = (path) => (isFile(path) && !newToOld.has(path)) || oldToNew.has(path);
const dirExistsNow = (path) => existsSync(path) && statSync(path).isDirectory();

// The file a module specifier names from a folder, in one of the two trees:
// the path itself, with .ts, a .js written for a .ts, or a folder's index.ts.
function resolveIn(exists, fromDir, specifier) {
  const base = specifier.startsWith("/") ? join(web, specifier) : resolve(fromDir, specifier);
  const tries = [
    [base, "exact"],
    [`${base}.ts`, "bare"],
    [base.replace(/\.js$/, ".ts"), "js"],
    [join(base, "index.ts"), "folder"],
  ];
  for (const [path, form] of tries) if (exists(path)) return { path, form };
  return null;
}

// The specifier that names `target` from `fromDir` in the form of `old`.
function specifierFor(fromDir, target, form, old) {
  if (old.startsWith("/")) return `/${slash(relative(web, target))}`;
  let path = target;
  if (form === "bare") path = target.replace(/\.ts$/, "");
  if (form === "js") path = target.replace(/\.ts$/, ".js");
  if (form === "folder") path = dirname(target);
  let specifier = slash(relative(fromDir, path));
  if (specifier === "") specifier = ".";
  if (!specifier.startsWith(".")) specifier = `./${specifier}`;
  return specifier;
}

const problems = [];
// The specifier a file should hold: unchanged when it names a file of the
// tree as it is now (a file moved by this run reads its specifiers from
// where it stood first), otherwise what it named before the moves.
function rewriteSpecifier(file, specifier, { anyPath = false } = {}) {
  if (!specifier.startsWith("./") && !specifier.startsWith("../") && specifier !== "." && specifier !== ".." && !specifier.startsWith("/src/")) return specifier;
  const oldFile = newToOld.get(file) ?? file;
  const before = (exists) => resolveIn(exists, dirname(oldFile), specifier);
  const now = (exists) => resolveIn(exists, dirname(file), specifier);
  const anyNow = (path) => existsNow(path) || (anyPath && dirExistsNow(path) && !oldToNew.has(path));
  const anyBefore = (path) => existedBefore(path) || (anyPath && existsSync(path));
  const order = moved.has(file) ? ["before", "now"] : ["now", "before"];
  for (const which of order) {
    if (which === "now") {
      if (now(anyNow)) return specifier;
    } else {
      const found = before(anyBefore);
      if (found) {
        const target = oldToNew.get(found.path) ?? found.path;
        return specifierFor(dirname(file), target, found.form, specifier);
      }
    }
  }
  // An address of something that may not exist yet (a folder the tests
  // make): kept, or worked out from where a file moved by this run stood.
  if (anyPath && !moved.has(file)) return specifier;
  if (anyPath) return specifierFor(dirname(file), resolve(dirname(oldFile), specifier), "exact", specifier);
  problems.push(`${slash(relative(web, file))}: "${specifier}" does not resolve`);
  return specifier;
}

// --- Rewriting files ---------------------------------------------------------

function gitFiles(cwd, patterns) {
  const out = execFileSync("git", ["ls-files", "-z", "--cached", "--others", "--exclude-standard", "--", ...patterns], { cwd, encoding: "utf8" });
  return out.split("\0").filter(Boolean).map((f) => join(cwd, f)).filter(isFile);
}

// The string literals of one TypeScript or JavaScript file that name files.
function pathLiterals(file, text) {
  const kind = file.endsWith(".js") || file.endsWith(".mjs") ? ts.ScriptKind.JS : ts.ScriptKind.TS;
  const source = ts.createSourceFile(file, text, ts.ScriptTarget.ES2022, true, kind);
  const found = [];
  const visit = (node) => {
    if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      found.push({ node: node.moduleSpecifier });
    } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword && node.arguments[0] && ts.isStringLiteralLike(node.arguments[0])) {
      found.push({ node: node.arguments[0] });
    } else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument) && ts.isStringLiteral(node.argument.literal)) {
      found.push({ node: node.argument.literal });
    } else if (
      ts.isNewExpression(node) && ts.isIdentifier(node.expression) && node.expression.text === "URL" && node.arguments?.length === 2 &&
      ts.isStringLiteralLike(node.arguments[0]) && node.arguments[1].getText(source) === "import.meta.url"
    ) {
      found.push({ node: node.arguments[0], anyPath: true });
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found.map(({ node, anyPath }) => ({ start: node.getStart(source) + 1, end: node.getEnd() - 1, text: node.text, anyPath: anyPath ?? false }));
}

function rewriteModule(file) {
  const text = readFileSync(file, "utf8");
  let out = text;
  for (const literal of pathLiterals(file, text).reverse()) {
    const next = rewriteSpecifier(file, literal.text, { anyPath: literal.anyPath });
    if (next !== literal.text) out = out.slice(0, literal.start) + next + out.slice(literal.end);
  }
  return out;
}

// The pages' script and style paths.
function rewriteHtml(file) {
  const text = readFileSync(file, "utf8");
  return text.replace(/\b(src|href)="([^":]+)"/g, (whole, attr, path) => {
    if (!path.startsWith("/src/") && !path.startsWith("./") && !path.startsWith("../")) return whole;
    return `${attr}="${rewriteSpecifier(file, path)}"`;
  });
}

// Whole paths of moved files in configuration, build files, scripts and
// READMEs: "src/pos/cart.ts" inside web/, "web/src/pos/cart.ts" outside.
function rewriteText(file, text) {
  let out = text;
  const inWeb = !relative(web, file).startsWith("..");
  for (const [from, to] of oldToNew) {
    if (from === to) continue;
    const names = [[slash(relative(repo, from)), slash(relative(repo, to))]];
    if (inWeb) {
      names.push([slash(relative(web, from)), slash(relative(web, to))]);
      // As the pages name modules the Vite server serves ("/src/...").
      names.push([`/${slash(relative(web, from))}`, `/${slash(relative(web, to))}`]);
    }
    for (const [a, b] of names) {
      const pattern = new RegExp(`(^|[^\\w./-])(\\./)?${a.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}(?![\\w/-])`, "g");
      out = out.replace(pattern, (_whole, lead, dot) => `${lead}${dot ?? ""}${b}`);
    }
  }
  return out;
}

function rewriteAll() {
  const changed = [];
  const write = (file, text) => {
    if (text === readFileSync(file, "utf8")) return;
    changed.push(file);
    writeFileSync(file, text);
  };
  const modules = gitFiles(web, ["*.ts", "*.mts", "*.mjs", "*.js"]).filter((f) => !f.includes(`${sep}node_modules${sep}`) && !f.includes(`${sep}dist${sep}`) && f !== self);
  const moduleSet = new Set(modules);
  for (const file of modules) {
    // Then the whole paths in comments, configuration and page scripts.
    write(file, rewriteText(file, rewriteModule(file)));
  }
  for (const file of gitFiles(web, ["*.html"])) write(file, rewriteHtml(file));
  const others = gitFiles(repo, ["CMakeLists.txt", "*.cmake", "*.json", "*.md", "*.sh", "*.cpp", "*.h", "scripts/*", "bench/*", "tests/*/run-*", "web/scripts/*"])
    .filter((f) => !moduleSet.has(f) && f !== self && !f.includes(`${sep}node_modules${sep}`) && !/package-lock\.json$/.test(f) && !f.startsWith(join(repo, "build")));
  for (const file of others) {
    const text = readFileSync(file, "utf8");
    if (text.includes("\0")) continue;
    write(file, rewriteText(file, text));
  }
  return changed;
}

// --- What the table leaves behind -------------------------------------------

function leftBehind() {
  const left = [];
  for (const { folder, keeps } of EMPTIED) {
    const targets = new Set(MOVES.map(([, to]) => to).filter((to) => to.startsWith(`${folder}/`)).map((to) => `${to.slice(folder.length + 1).split("/")[0]}/`));
    for (const name of existsSync(abs(folder)) ? readdirSync(abs(folder)) : []) {
      const path = join(abs(folder), name);
      const entry = statSync(path).isDirectory() ? `${name}/` : name;
      if (keeps.includes(entry) || targets.has(entry)) continue;
      left.push(...filesUnder(path).map((f) => slash(relative(web, f))));
    }
  }
  return left;
}

move();
buildMaps();
const changed = rewriteAll();
for (const file of changed) console.log(`rewrote ${slash(relative(repo, file))}`);
console.log(`${moved.size} files moved, ${changed.length} files rewritten`);
const left = leftBehind();
if (left.length > 0) {
  console.log("left in the folders the table empties, not in the table (add them):");
  for (const file of left) console.log(`  ${file}`);
}
if (problems.length > 0) {
  for (const problem of problems) console.error(problem);
  process.exitCode = 1;
}
