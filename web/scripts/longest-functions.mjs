#!/usr/bin/env node
// Lists the longest functions, methods and class bodies under a folder
// (default src/; tests left out), longest first, by the lines they span:
//   node scripts/longest-functions.mjs [folder] [how-many]
// Reads the files with the TypeScript parser; runs nothing.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import ts from "typescript";

const root = process.argv[2] ?? "src";
const most = Number(process.argv[3] ?? 15);

function* sources(dir) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) yield* sources(path);
    else if (/\.ts$/.test(name) && !/\.(d|test)\.ts$/.test(name)) yield path;
  }
}

function nameOf(node) {
  if (node.name && ts.isIdentifier(node.name)) return node.name.text;
  if (node.name && ts.isPrivateIdentifier(node.name)) return node.name.text;
  if (ts.isConstructorDeclaration(node)) return "constructor";
  const parent = node.parent;
  if (parent && ts.isVariableDeclaration(parent) && ts.isIdentifier(parent.name)) return parent.name.text;
  if (parent && ts.isPropertyAssignment(parent) && ts.isIdentifier(parent.name)) return parent.name.text;
  return "(anonymous)";
}

const rows = [];
for (const file of sources(root)) {
  const text = readFileSync(file, "utf8");
  const source = ts.createSourceFile(file, text, ts.ScriptTarget.ES2022, true);
  const visit = (node, owner) => {
    let inner = owner;
    if (ts.isClassDeclaration(node) || ts.isClassExpression(node)) inner = nameOf(node);
    const isFunction = ts.isFunctionDeclaration(node) || ts.isMethodDeclaration(node) || ts.isConstructorDeclaration(node) ||
      ts.isFunctionExpression(node) || ts.isArrowFunction(node) || ts.isGetAccessor(node) || ts.isSetAccessor(node);
    if (isFunction && node.body) {
      const first = source.getLineAndCharacterOfPosition(node.getStart(source)).line;
      const last = source.getLineAndCharacterOfPosition(node.end).line;
      const name = owner ? `${owner}.${nameOf(node)}` : nameOf(node);
      rows.push({ lines: last - first + 1, where: `${relative(".", file)}:${first + 1}`, name });
    }
    ts.forEachChild(node, (child) => visit(child, inner));
  };
  visit(source, "");
}
rows.sort((a, b) => b.lines - a.lines);
for (const row of rows.slice(0, most)) console.log(`${String(row.lines).padStart(5)}  ${row.name}  ${row.where}`);
