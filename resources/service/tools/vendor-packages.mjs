#!/usr/bin/env node
// Refreshes the npm packages the service carries in resources/service/vendor
// from the registry, exactly at the versions and tarball digests that
// vendor/packages.json pins, and records each copied file's SHA-256 there.
//
//   node resources/service/tools/vendor-packages.mjs           fetch with `npm pack` and copy
//   node resources/service/tools/vendor-packages.mjs --check   only compare the copies (no network)
//
// The copies are committed, so neither a build nor a package build needs the
// registry; this tool is for moving to a new version (edit the pin first).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import crypto from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const vendorDir = path.resolve(here, '../vendor');
export const manifestFile = path.join(vendorDir, 'packages.json');
export const MANIFEST_SCHEMA = 'music.vendored-packages/v1';

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

export function readManifest(file = manifestFile) {
  const manifest = JSON.parse(fs.readFileSync(file, 'utf8'));
  if (manifest?.schema !== MANIFEST_SCHEMA || !Array.isArray(manifest.packages)) throw new Error(`${file} is not a vendored package manifest`);
  return manifest;
}

// Every file the manifest lists, with its expected and actual digest.
export function vendoredFiles(manifest = readManifest()) {
  const files = [];
  for (const pkg of manifest.packages) {
    for (const entry of [...pkg.files, ...(pkg.added ?? [])]) {
      const file = path.join(vendorDir, pkg.directory, entry.to);
      const actual = fs.existsSync(file) ? sha256(fs.readFileSync(file)) : null;
      files.push({ package: `${pkg.name}@${pkg.version}`, file, expected: entry.sha256, actual });
    }
  }
  return files;
}

function fetchPackage(pkg, work) {
  const spec = `${pkg.name}@${pkg.version}`;
  const [packed] = JSON.parse(execFileSync('npm', ['pack', spec, '--json', '--pack-destination', work], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] }));
  const tarball = path.join(work, packed.filename);
  const integrity = `sha512-${crypto.createHash('sha512').update(fs.readFileSync(tarball)).digest('base64')}`;
  if (integrity !== pkg.integrity) throw new Error(`${spec}: the registry's tarball has ${integrity}, the pin says ${pkg.integrity}`);
  const unpacked = path.join(work, pkg.directory);
  fs.mkdirSync(unpacked);
  execFileSync('tar', ['-xzf', tarball, '-C', unpacked]);
  return unpacked;
}

function refresh() {
  const manifest = readManifest();
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'lirano-vendor-'));
  try {
    for (const pkg of manifest.packages) {
      const unpacked = fetchPackage(pkg, work);
      const target = path.join(vendorDir, pkg.directory);
      fs.mkdirSync(target, { recursive: true });
      for (const entry of pkg.files) {
        const body = fs.readFileSync(path.join(unpacked, entry.from));
        fs.writeFileSync(path.join(target, entry.to), body);
        entry.sha256 = sha256(body);
      }
      for (const entry of pkg.added ?? []) entry.sha256 = sha256(fs.readFileSync(path.join(target, entry.to)));
      process.stderr.write(`${pkg.name}@${pkg.version}: ${pkg.files.length} files\n`);
    }
    fs.writeFileSync(manifestFile, JSON.stringify(manifest, null, 2) + '\n');
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

function check() {
  const bad = vendoredFiles().filter((entry) => entry.actual !== entry.expected);
  for (const entry of bad) process.stderr.write(`${entry.package}: ${entry.file} ${entry.actual ? 'differs from its pin' : 'is missing'}\n`);
  return bad.length === 0 ? 0 : 1;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  if (process.argv.includes('--check')) process.exitCode = check();
  else refresh();
}
