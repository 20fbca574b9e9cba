// The signed client release and startup recovery: a copy whose release does
// not verify refuses to start, and a copy that cannot verify the release that
// set up the workspace hands the user to the verified earlier copy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { sandbox, startService, runHelper, resourcesDir, LIMIT } from './harness.mjs';
import { signedReleaseText } from '../../resources/service/release.mjs';
import { sourceEntries } from '../../resources/service/tools/pack-client.mjs';
import { readPack } from '../../resources/service/pack.mjs';

const RECOVERY_TEXT = '这个安装包无法验证原工作区的发行签名。你可以打开与原工作区匹配的已验证版本。';

// A copy of the resources inside an application bundle of its own.
function bundle(box, name) {
  const resources = path.join(box.dir, name, 'Contents', 'Resources');
  fs.mkdirSync(resources, { recursive: true });
  fs.cpSync(path.join(resourcesDir, 'desktop-entry.mjs'), path.join(resources, 'desktop-entry.mjs'));
  fs.cpSync(path.join(resourcesDir, 'service'), path.join(resources, 'service'), { recursive: true });
  fs.cpSync(path.join(resourcesDir, 'client'), path.join(resources, 'client'), { recursive: true, filter: (p) => !p.includes(`${path.sep}src`) });
  return resources;
}

// Re-signs a bundle's release with a fresh key that alone is trusted.
function resign(resources) {
  const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
  const client = path.join(resources, 'client');
  const release = JSON.parse(fs.readFileSync(path.join(client, 'release.json'), 'utf8'));
  const id = 'test-key-2';
  release.key_id = id;
  release.signature = crypto.sign(null, Buffer.from(signedReleaseText(release)), privateKey).toString('base64');
  fs.writeFileSync(path.join(client, 'release.json'), JSON.stringify(release));
  fs.writeFileSync(path.join(client, 'public-keys.json'), JSON.stringify({
    schema: 'music.release-keys/v1',
    keys: [{ id, algorithm: 'ed25519', public_key: publicKey.export({ type: 'spki', format: 'der' }).toString('base64') }],
  }));
}

test('a release that does not verify is refused before anything is served', LIMIT, async (t) => {
  const box = await sandbox(t, { workspace: true });
  const tamper = {
    'a changed payload byte': (r) => {
      const file = path.join(r, 'client', 'payload.pack');
      const body = fs.readFileSync(file);
      body[body.length - 100] ^= 1;
      fs.writeFileSync(file, body);
    },
    'a changed version': (r) => {
      const file = path.join(r, 'client', 'release.json');
      fs.writeFileSync(file, JSON.stringify({ ...JSON.parse(fs.readFileSync(file, 'utf8')), version: '9.9.9' }));
    },
    'an untrusted signing key': (r) => {
      const file = path.join(r, 'client', 'public-keys.json');
      fs.writeFileSync(file, JSON.stringify({ schema: 'music.release-keys/v1', keys: [] }));
    },
    'a missing payload': (r) => fs.rmSync(path.join(r, 'client', 'payload.pack')),
  };
  for (const [name, change] of Object.entries(tamper)) {
    const resources = bundle(box, `${name.replace(/\W+/g, '-')}.app`);
    change(resources);
    const run = await runHelper(box, [], { resources });
    assert.equal(run.code, 1, name);
    assert.deepEqual(run.types, ['progress', 'error'], name);
    assert.match(run.messages[1].message, /校验失败/, name);
  }
  assert.equal(fs.existsSync(path.join(box.root, 'control.json')), false);
});

test('a copy that cannot verify the workspace offers the verified earlier copy', LIMIT, async (t) => {
  const box = await sandbox(t);
  const earlier = bundle(box, 'Earlier.app');
  const first = startService(box, [], { resources: earlier });
  await first.waitFor((m) => m.type === 'storage_required');
  assert.equal((await runHelper(box, ['--storage-directory', box.workspaceDir], { resources: earlier })).code, 0);
  await first.ready();
  await runHelper(box, ['--quit'], { resources: earlier });
  await first.exited;
  const recorded = JSON.parse(fs.readFileSync(path.join(box.workspaceDir, 'workspace.json'), 'utf8'));
  assert.equal(recorded.release.application, path.join(box.dir, 'Earlier.app'));

  const newer = bundle(box, 'Newer.app');
  resign(newer);
  const offer = await runHelper(box, [], { resources: newer });
  assert.equal(offer.code, 0);
  assert.deepEqual(offer.types, ['progress', 'progress', 'startup_recovery']);
  assert.equal(offer.messages[2].application, path.join(box.dir, 'Earlier.app'));
  assert.equal(offer.messages[2].message, RECOVERY_TEXT);
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(box.workspaceDir, 'workspace.json'), 'utf8')), recorded, 'the workspace is untouched');

  // A reconnection run is not offered the hand-over; it reports the failure.
  const rerun = await runHelper(box, ['--run'], { resources: newer });
  assert.equal(rerun.code, 1);
  assert.equal(rerun.messages.at(-1).type, 'error');

  // Without the earlier copy there is nothing to offer.
  fs.rmSync(path.join(box.dir, 'Earlier.app'), { recursive: true });
  const stranded = await runHelper(box, [], { resources: newer });
  assert.equal(stranded.code, 1);
  assert.equal(stranded.messages.at(-1).type, 'error');
  assert.notEqual(stranded.messages.at(-1).message, RECOVERY_TEXT);
  assert.equal(fs.existsSync(path.join(box.root, 'service.lock')), false);
});

test('the payload holds exactly the page sources of this tree', LIMIT, () => {
  const pack = readPack(fs.readFileSync(path.join(resourcesDir, 'client', 'payload.pack')));
  for (const entry of sourceEntries()) {
    const packed = pack.get(entry.path);
    assert.ok(packed, `${entry.path} is missing from payload.pack; run resources/service/tools/pack-client.mjs`);
    assert.ok(packed.body.equals(entry.body), `${entry.path} in payload.pack is stale; run resources/service/tools/pack-client.mjs`);
  }
  // A work's MP3 and MP4 are made from the work; the release carries no recording.
  assert.deepEqual([...pack.keys()].filter((name) => /\.(mp3|mp4|wav)$/.test(name)), []);
});
