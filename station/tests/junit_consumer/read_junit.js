// Reads a JUnit file with test-results-parser, as a CI system or an MES
// tool does, and prints what it understood as JSON: totals, and per suite
// its counts, properties and cases (status, failure message, properties).
'use strict';
const parser = require('test-results-parser');

const result = parser.parse({ type: 'junit', files: [process.argv[2]] });
const counts = (x) => ({ total: x.total, passed: x.passed, failed: x.failed, errors: x.errors, skipped: x.skipped });
const out = Object.assign(counts(result), {
  suites: result.suites.map((s) => Object.assign(counts(s), {
    name: s.name,
    properties: s.metadata,
    cases: s.cases.map((c) => ({ name: c.name, status: c.status, failure: c.failure, properties: c.metadata })),
  })),
});
process.stdout.write(JSON.stringify(out) + '\n');
