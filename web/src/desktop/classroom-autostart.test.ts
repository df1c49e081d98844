import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createFakeNative, type FakeNative } from '../../tests/fakes/fake-native.mjs';
import { FakeIpc, removeIpc } from '../testing/fake-ipc';
import { k_autostart_preference_key, k_msg_autostart_not_saved, setClassroomAutostart } from './classroom-autostart';

let native: FakeNative;
beforeEach(() => {
  localStorage.clear();
  native = createFakeNative();
  native.installInto(new FakeIpc()).install();
});
afterEach(() => removeIpc());

describe('the classroom autostart switch', () => {
  it.each([true, false])('confirms %s and remembers the choice', async (enabled) => {
    native.state.autostart = { registered: !enabled, targetMatches: !enabled, windowsDisabled: false, enabled: !enabled };
    await expect(setClassroomAutostart(enabled)).resolves.toBe(enabled);
    expect(native.state.autostart.enabled).toBe(enabled);
    expect(localStorage.getItem(k_autostart_preference_key)).toBe(enabled ? 'enabled' : 'disabled');
  });

  it('an entry the desktop keeps switched off is not confirmed and no choice is stored', async () => {
    native.state.autostart = { registered: true, targetMatches: true, windowsDisabled: true, enabled: false };
    await expect(setClassroomAutostart(true)).rejects.toThrow(k_msg_autostart_not_saved);
    expect(localStorage.getItem(k_autostart_preference_key)).toBeNull();
  });

  it("the command's refusal is the failure", async () => {
    native.state.autostartRefusal = '只能为 Orvane主程序设置开机启动。';
    await expect(setClassroomAutostart(true)).rejects.toBe('只能为 Orvane主程序设置开机启动。');
    expect(localStorage.getItem(k_autostart_preference_key)).toBeNull();
  });
});
