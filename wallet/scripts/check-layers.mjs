// Checks that the front end's imports run only downwards through its floors:
//   base/  <  features/  <  core/  <  page/  <  the start-up files at the top of src (main.ts, marketplace.ts).
// A floor's folders do not reach one another, only the files at the floor's own top; nothing imports
// a start-up file, and no two modules import each other, however long the way round.
// `node scripts/check-layers.mjs [src]` names every import that breaks this and exits 1. Tests are left out.
import { existsSync, readFileSync, readdirSync, statSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

export const FLOORS = Object.freeze(["base", "features", "core", "page"]);
const TOP = FLOORS.length;
const MODULE = /\.(?:ts|mts|js|mjs)$/;

function sourceFiles(dir) {
  const found = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) found.push(...sourceFiles(path));
    else if (MODULE.test(entry.name) && !/\.test\.[mc]?[tj]s$/.test(entry.name) && !entry.name.endsWith(".d.ts")) found.push(path);
  }
  return found;
}

/** Every module specifier the file names: static and type imports, re-exports, import() and worker URLs. */
export function importsOf(text, fileName = "module.ts") {
  const source = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, false, ts.ScriptKind.TS);
  const found = [];
  const visit = (node) => {
    if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      found.push(node.moduleSpecifier.text);
    } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
      const [first] = node.arguments;
      if (first && ts.isStringLiteralLike(first)) found.push(first.text);
    } else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument) && ts.isStringLiteral(node.argument.literal)) {
      found.push(node.argument.literal.text);
    } else if (
      ts.isNewExpression(node) &&
      ts.isIdentifier(node.expression) &&
      node.expression.text === "URL" &&
      node.arguments?.length === 2 &&
      ts.isStringLiteralLike(node.arguments[0]) &&
      node.arguments[1].getText(source) === "import.meta.url"
    ) {
      found.push(node.arguments[0].text);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

/** Where a file of src stands: its floor's rank and the floor's folder it is in (null at the floor's top). */
function placeOf(relPath) {
  const parts = relPath.split("/");
  if (parts.length === 1) return { rank: TOP, name: "the start-up files", room: null };
  const rank = FLOORS.indexOf(parts[0]);
  if (rank < 0) return null;
  return { rank, name: parts[0], room: parts.length > 2 ? parts[1] : null };
}

function resolveTarget(fromFile, specifier) {
  const bare = resolve(dirname(fromFile), specifier.replace(/[?#].*$/, ""));
  for (const candidate of [bare, `${bare}.ts`, join(bare, "index.ts")]) {
    if (existsSync(candidate) && statSync(candidate).isFile()) return candidate;
  }
  return null;
}

/** The imports of `srcDir` that break the order, one sentence each, naming the file and the import. */
export function layerViolations(srcDir) {
  const root = resolve(srcDir);
  const rel = (path) => relative(root, path).split(sep).join("/");
  const problems = [];
  const edges = new Map();
  const files = sourceFiles(root).sort();
  for (const file of files) {
    const from = rel(file);
    const place = placeOf(from);
    if (place === null) {
      problems.push(`${from}: stands on no floor (${FLOORS.join(", ")}, or the top of src)`);
      continue;
    }
    const targets = [];
    edges.set(from, targets);
    for (const specifier of importsOf(readFileSync(file, "utf8"), file)) {
      if (!specifier.startsWith(".")) continue;
      const said = `${from}: import "${specifier}"`;
      const target = resolveTarget(file, specifier);
      if (target === null) {
        problems.push(`${said} names no file`);
        continue;
      }
      const to = rel(target);
      if (to.startsWith("../")) {
        problems.push(`${said} reaches outside src`);
        continue;
      }
      const there = placeOf(to);
      if (there === null) problems.push(`${said} reaches ${to}, which stands on no floor`);
      else if (there.rank === TOP) problems.push(`${said} takes a start-up file; nothing imports those`);
      else if (there.rank > place.rank) problems.push(`${said} runs up from ${place.name} to ${there.name}`);
      else if (there.rank === place.rank && there.room !== null && there.room !== place.room) {
        problems.push(`${said} reaches across ${there.name} into its folder ${there.room}/`);
      }
      if (MODULE.test(to)) targets.push(to);
    }
  }
  problems.push(...circles(edges));
  return problems;
}

// Each circle once, named from where the search first met it.
function circles(edges) {
  const found = [];
  const state = new Map();
  const path = [];
  const visit = (file) => {
    state.set(file, "open");
    path.push(file);
    for (const next of edges.get(file) ?? []) {
      if (state.get(next) === "open") found.push(`import circle: ${[...path.slice(path.indexOf(next)), next].join(" -> ")}`);
      else if (!state.has(next)) visit(next);
    }
    path.pop();
    state.set(file, "done");
  };
  for (const file of edges.keys()) if (!state.has(file)) visit(file);
  return found;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const srcDir = process.argv[2] ?? resolve(import.meta.dirname, "..", "src");
  const problems = layerViolations(srcDir);
  for (const problem of problems) console.error(problem);
  if (problems.length > 0) {
    console.error(`${problems.length} finding(s): the front end's imports must run ${FLOORS.join(" < ")} < start-up`);
    process.exit(1);
  }
  console.log(`front-end imports run downwards: ${FLOORS.join(" < ")} < start-up`);
}
