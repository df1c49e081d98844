// The update key of the system build, made at test time and kept beside the build, so the
// build trusts it and the update journey signs its feeds with it (tests/system/feed/).
//   node update-key.mjs <key-file>   makes the key file when missing and prints the public key
//                                    as the build takes it (base64 of the minisign key file)
import { createPrivateKey, createPublicKey, randomBytes } from 'node:crypto';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';

// PKCS #8 of an Ed25519 private key, up to its 32-byte seed.
const k_pkcs8_prefix = Buffer.from('302e020100300506032b657004220420', 'hex');

export function updatePublicKey(file) {
  if (!existsSync(file)) {
    writeFileSync(file, `${randomBytes(32).toString('hex')} ${randomBytes(8).toString('hex')}\n`, { mode: 0o600 });
  }
  const [seed, keyId] = readFileSync(file, 'utf8').trim().split(' ').map((hex) => Buffer.from(hex, 'hex'));
  const key = createPrivateKey({ key: Buffer.concat([k_pkcs8_prefix, seed]), format: 'der', type: 'pkcs8' });
  const raw = createPublicKey(key).export({ format: 'der', type: 'spki' }).subarray(-32);
  const text = `untrusted comment: minisign public key\n${Buffer.concat([Buffer.from('Ed'), keyId, raw]).toString('base64')}\n`;
  return Buffer.from(text).toString('base64');
}

if (process.argv[1] && import.meta.url === new URL(`file://${process.argv[1]}`).href) {
  console.log(updatePublicKey(process.argv[2]));
}
