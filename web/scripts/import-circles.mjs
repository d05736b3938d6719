#!/usr/bin/env node
// Fails when modules under a folder (default src/) import each other in a
// circle, type-only imports included:
//   node scripts/import-circles.mjs [folder]
// Prints each circle as the chain of files it runs through.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import ts from "typescript";

const root = resolve(process.argv[2] ?? "src");

function* sources(dir) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) yield* sources(path);
    else if (/\.ts$/.test(name) && !name.endsWith(".d.ts")) yield path;
  }
}

// The file a relative specifier names, as the bundler resolves it.
function resolveSpecifier(from, specifier) {
  const base = resolve(dirname(from), specifier);
  const tries = [base, base.replace(/\.js$/, ".ts"), `${base}.ts`, join(base, "index.ts")];
  return tries.find((path) => path.endsWith(".ts") && existsSync(path) && statSync(path).isFile());
}

function importsOf(file) {
  const source = ts.createSourceFile(file, readFileSync(file, "utf8"), ts.ScriptTarget.ES2022, true);
  const found = [];
  const visit = (node) => {
    if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      found.push(node.moduleSpecifier.text);
    } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword && node.arguments[0] && ts.isStringLiteral(node.arguments[0])) {
      found.push(node.arguments[0].text);
    } else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument) && ts.isStringLiteral(node.argument.literal)) {
      found.push(node.argument.literal.text);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found.filter((s) => s.startsWith(".")).map((s) => resolveSpecifier(file, s)).filter(Boolean);
}

const graph = new Map();
for (const file of sources(root)) graph.set(file, importsOf(file));

// Tarjan's strongly connected components: every component of more than one
// file (or a file importing itself) holds a circle.
let counter = 0;
const index = new Map();
const low = new Map();
const stack = [];
const onStack = new Set();
const components = [];
function connect(file) {
  index.set(file, counter);
  low.set(file, counter++);
  stack.push(file);
  onStack.add(file);
  for (const next of graph.get(file) ?? []) {
    if (!graph.has(next)) continue;
    if (!index.has(next)) {
      connect(next);
      low.set(file, Math.min(low.get(file), low.get(next)));
    } else if (onStack.has(next)) {
      low.set(file, Math.min(low.get(file), index.get(next)));
    }
  }
  if (low.get(file) === index.get(file)) {
    const component = [];
    let member;
    do {
      member = stack.pop();
      onStack.delete(member);
      component.push(member);
    } while (member !== file);
    if (component.length > 1 || (graph.get(file) ?? []).includes(file)) components.push(component);
  }
}
for (const file of graph.keys()) if (!index.has(file)) connect(file);

// One circle a component: the shortest way back from its first file.
function circleThrough(component) {
  const members = new Set(component);
  const start = [...members].sort()[0];
  const previous = new Map([[start, null]]);
  const queue = [start];
  while (queue.length > 0) {
    const file = queue.shift();
    for (const next of graph.get(file)) {
      if (next === start) {
        const chain = [file];
        while (previous.get(chain[0])) chain.unshift(previous.get(chain[0]));
        return [...chain, start];
      }
      if (members.has(next) && !previous.has(next)) {
        previous.set(next, file);
        queue.push(next);
      }
    }
  }
  return [start];
}

const shown = (file) => relative(process.cwd(), file);
for (const component of components) {
  console.log(`circle (${component.length} files): ${circleThrough(component).map(shown).join(" -> ")}`);
}
if (components.length > 0) process.exit(1);
console.log(`no import circles among ${graph.size} modules under ${shown(root) || "."}`);
