// The desktop's default program for courseware, as a computer's own folders declare it: a
// small script that records every file it is asked to open, one line each, and opens nothing.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const k_types = [
  'application/vnd.openxmlformats-officedocument.presentationml.presentation',
  'application/vnd.ms-powerpoint',
  'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  'application/msword',
];
const k_entry = 'orvane-recording-opener.desktop';

export function installRecordingOpener(folders) {
  const record = join(folders.home, 'opened.txt');
  const script = join(folders.home, 'bin', 'record-open');
  mkdirSync(join(folders.home, 'bin'), { recursive: true });
  writeFileSync(script, `#!/bin/sh\nfor file in "$@"; do printf '%s\\n' "$file" >> '${record}'; done\n`);
  chmodSync(script, 0o755);
  const applications = join(folders.data, 'applications');
  mkdirSync(applications, { recursive: true });
  writeFileSync(join(applications, k_entry), [
    '[Desktop Entry]',
    'Type=Application',
    'Name=Recording opener',
    `Exec=${script} %f`,
    `MimeType=${k_types.join(';')};`,
    'NoDisplay=true',
    '',
  ].join('\n'));
  mkdirSync(folders.config, { recursive: true });
  writeFileSync(join(folders.config, 'mimeapps.list'), [
    '[Default Applications]',
    ...k_types.map((type) => `${type}=${k_entry}`),
    '',
  ].join('\n'));
  return {
    opened() {
      if (!existsSync(record)) return [];
      return readFileSync(record, 'utf8').split('\n').filter(Boolean);
    },
  };
}
