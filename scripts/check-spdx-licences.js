// Checks the licences of an SPDX 2.3 document (JSON) as a licence scanner
// reads them, and the plain-text components list made beside it:
//  - every licence field of every package is a valid SPDX expression
//    (Debian's node-spdx-expression-parse, which knows the SPDX licence
//    and exception lists), and none is NOASSERTION or NONE;
//  - every LicenseRef- in them is defined in hasExtractedLicensingInfos,
//    with a text;
//  - no package's licence obliges the program to the GPL: each can be met
//    without a GPL-family licence, unless that comes WITH an exception;
//  - with the plain-text list given, each package of the document has a
//    row there with its name, version and licence.
// Prints one line per package and per problem; exits 1 on any problem.
//
// Usage: NODE_PATH=/usr/share/nodejs node scripts/check-spdx-licences.js <document.spdx.json> [COMPONENTS.txt]
'use strict';

const fs = require('fs');
const parse = require('spdx-expression-parse');

const [documentFile, listFile] = process.argv.slice(2);
if (!documentFile) {
  console.error('usage: node scripts/check-spdx-licences.js <document.spdx.json> [COMPONENTS.txt]');
  process.exit(2);
}

const problems = new Set();
const problem = (text) => problems.add(text);

let document;
try {
  document = JSON.parse(fs.readFileSync(documentFile, 'utf8'));
} catch (error) {
  console.log(`FAIL  ${documentFile}: ${error.message}`);
  process.exit(1);
}

const defined = new Map();
for (const info of document.hasExtractedLicensingInfos || []) {
  if (!/^LicenseRef-[A-Za-z0-9.-]+$/.test(info.licenseId || '')) {
    problem(`hasExtractedLicensingInfos: "${info.licenseId}" is not a LicenseRef- identifier`);
    continue;
  }
  if (typeof info.extractedText !== 'string' || info.extractedText.trim() === '') {
    problem(`${info.licenseId} has no extractedText`);
  }
  defined.set(info.licenseId, info);
}

// The licence identifiers of a parsed expression.
function leaves(node) {
  if (node.license !== undefined) return [node];
  return [...leaves(node.left), ...leaves(node.right)];
}

// Whether the expression can be met without a GPL-family licence taken
// without an exception.
function metWithoutGpl(node) {
  if (node.license !== undefined) return !/^(A|L)?GPL-/.test(node.license) || node.exception !== undefined;
  if (node.conjunction === 'and') return metWithoutGpl(node.left) && metWithoutGpl(node.right);
  return metWithoutGpl(node.left) || metWithoutGpl(node.right);
}

const fields = ['licenseConcluded', 'licenseDeclared'];
for (const pkg of document.packages || []) {
  const name = pkg.name || pkg.SPDXID;
  let ok = true;
  for (const field of fields) {
    const expression = pkg[field];
    if (expression === undefined || expression === 'NOASSERTION' || expression === 'NONE') {
      problem(`${name}: ${field} is ${expression === undefined ? 'missing' : expression}`);
      ok = false;
      continue;
    }
    let tree;
    try {
      tree = parse(expression);
    } catch (error) {
      problem(`${name}: ${field} "${expression}" is not a valid SPDX expression (${error.message})`);
      ok = false;
      continue;
    }
    for (const leaf of leaves(tree)) {
      if (leaf.license.startsWith('LicenseRef-') && !defined.has(leaf.license)) {
        problem(`${name}: ${leaf.license} is not defined in hasExtractedLicensingInfos`);
        ok = false;
      }
    }
    if (!metWithoutGpl(tree)) {
      problem(`${name}: "${expression}" puts the program under the GPL`);
      ok = false;
    }
  }
  if (ok) console.log(`ok    ${name} ${pkg.versionInfo}: ${pkg.licenseDeclared}`);
}

if (listFile) {
  const rows = fs.readFileSync(listFile, 'utf8').split(/\r?\n/);
  for (const pkg of (document.packages || []).filter((p) => p.SPDXID !== 'SPDXRef-kromadot')) {
    const row = rows.find((line) => line.split(/\s+/)[0] === pkg.name);
    if (row === undefined) {
      problem(`${listFile}: no row for ${pkg.name}`);
    } else if (row.split(/\s+/)[1] !== pkg.versionInfo || !row.trimEnd().endsWith(`  ${pkg.licenseDeclared}`)) {
      problem(`${listFile}: the row of ${pkg.name} does not give ${pkg.versionInfo} and ${pkg.licenseDeclared}: ${row}`);
    }
  }
}

for (const text of problems) console.log(`FAIL  ${text}`);
process.exit(problems.size === 0 ? 0 : 1);
