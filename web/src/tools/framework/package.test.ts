// Offline configuration packages: export form, file checks before reading and the validation
// order of an imported package.
import { describe, expect, it, vi } from 'vitest';
import { k_msg_classroom_tool_only } from './catalog';
import {
  k_msg_package_file,
  k_msg_package_incompatible,
  k_msg_package_keys,
  k_msg_package_permissions,
  k_msg_package_shape,
  k_msg_package_unreadable,
  k_msg_tool_unavailable,
  officialManifest,
  packageFileName,
  packageText,
  readPackageFile,
  validatePluginPackage,
} from './package';

const picker = officialManifest('classroom.random-picker');

function file(name: string, text: string, size = new TextEncoder().encode(text).length) {
  return { name, size, text: vi.fn(() => Promise.resolve(text)) };
}

describe('export', () => {
  it('writes the fields in order with a two-space indent, named after the tool', () => {
    expect(packageText(picker)).toBe(
      '{\n  "format": "quorvel-plugin",\n  "id": "classroom.random-picker",\n  "version": "1.0.0",\n  "apiVersion": 1,\n  "runtime": "builtin:random-picker",\n  "permissions": [\n    "roster.read",\n    "activity.write",\n    "speech.request"\n  ]\n}',
    );
    expect(packageFileName({ name: '课堂抽人', version: '1.0.0' })).toBe('课堂抽人-1.0.0.classplugin');
  });
});

describe('validation', () => {
  it.each([
    { name: 'an array', pkg: [picker], error: k_msg_package_shape },
    { name: 'null', pkg: null, error: k_msg_package_shape },
    { name: 'an unknown tool', pkg: { ...picker, id: 'classroom.quiz' }, error: k_msg_tool_unavailable },
    { name: 'a teacher tool in classroom mode', pkg: officialManifest('teaching.memos'), error: '这是教师端教学工具，请在教师端安装和使用。' },
    { name: 'an extra key', pkg: { ...picker, entry: 'run.js' }, error: k_msg_package_keys },
    { name: 'a missing key', pkg: { ...picker, runtime: undefined }, error: k_msg_package_keys },
    { name: 'apiVersion as text', pkg: { ...picker, apiVersion: '1' }, error: k_msg_package_incompatible },
    { name: 'another runtime', pkg: { ...picker, runtime: 'https://example.invalid/x.js' }, error: k_msg_package_incompatible },
    { name: 'another version', pkg: { ...picker, version: '2.0.0' }, error: k_msg_package_incompatible },
    { name: 'a duplicate permission', pkg: { ...picker, permissions: ['roster.read', 'roster.read', 'speech.request'] }, error: k_msg_package_permissions },
    { name: 'an extra permission', pkg: { ...picker, permissions: [...picker.permissions, 'audio.play'] }, error: k_msg_package_permissions },
    { name: 'permissions as text', pkg: { ...picker, permissions: 'roster.read' }, error: k_msg_package_permissions },
  ])('refuses $name', ({ pkg, error }) => {
    const clean = pkg != null && typeof pkg === 'object' && !Array.isArray(pkg) ? JSON.parse(JSON.stringify(pkg)) : pkg;
    expect(() => validatePluginPackage(clean, 'classroom')).toThrow(error);
  });

  it('checks the mode before the key set', () => {
    expect(() => validatePluginPackage({ ...officialManifest('classroom.timer'), extra: 1 }, 'teacher')).toThrow(k_msg_classroom_tool_only);
  });

  it('accepts permissions in another order and answers the official manifest, never the file', () => {
    const shuffled = JSON.parse(JSON.stringify({ ...picker, permissions: [...picker.permissions].reverse() }));
    const result = validatePluginPackage(shuffled, 'classroom');
    expect(result).toEqual(picker);
    expect(result).not.toBe(shuffled);
    expect(result.permissions).toEqual(['roster.read', 'activity.write', 'speech.request']);
  });
});

describe('reading a package file', () => {
  it.each([
    { name: 'a .json file', file: file('课堂抽人.json', packageText(picker)), error: k_msg_package_file },
    { name: '32,769 bytes', file: file('big.classplugin', 'x', 32_769), error: k_msg_package_file },
  ])('refuses $name before reading it', async ({ file: chosen, error }) => {
    await expect(readPackageFile(chosen, 'classroom')).rejects.toThrow(error);
    expect(chosen.text).not.toHaveBeenCalled();
  });

  it('reads a file of exactly 32,768 bytes and refuses text that is not JSON', async () => {
    const padded = packageText(picker).padEnd(32_768, ' ');
    await expect(readPackageFile(file('a.classplugin', padded), 'classroom')).resolves.toEqual(picker);
    await expect(readPackageFile(file('a.classplugin', '{"format":'), 'classroom')).rejects.toThrow(k_msg_package_unreadable);
  });
});
