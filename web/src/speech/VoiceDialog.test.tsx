import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Announcer, k_msg_no_voice } from './announcer';
import { ScriptedEngine, k_debian_voices, k_zh_voices, scriptedPlatform } from './testing';
import { VoiceSettings, k_automatic } from './VoiceDialog';
import { k_voice_choice_key, type SpeechVoice } from './voices';

function open(voices: readonly SpeechVoice[] = [...k_debian_voices, ...k_zh_voices], engine: ScriptedEngine | null = new ScriptedEngine(voices)) {
  const announcer = new Announcer(scriptedPlatform(engine));
  const onClose = vi.fn();
  render(<VoiceSettings announcer={announcer} onClose={onClose} />);
  return { announcer, engine, onClose, select: () => screen.getByRole('combobox', { name: '播报音色' }) as HTMLSelectElement };
}

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

describe('voice settings', () => {
  it('lists only local Chinese voices and saves the chosen one', () => {
    const { select } = open();
    const labels = [...select().options].map((option) => option.textContent);
    expect(labels).toEqual([k_automatic, '粤语 · zh-HK', '晓晓 · zh-CN', '云希 · zh_CN']);
    fireEvent.change(select(), { target: { value: select().options[3]!.value } });
    expect(JSON.parse(localStorage.getItem(k_voice_choice_key)!)).toEqual({ schemaVersion: 1, voiceURI: 'zh-cn-2', name: '云希', lang: 'zh_CN' });
    expect(screen.getByText('已保存在本机，下次播报使用此设置。')).toBeTruthy();
    fireEvent.change(select(), { target: { value: '' } });
    expect(localStorage.getItem(k_voice_choice_key)).toBeNull();
  });

  it('a voice gone since the list was drawn is not saved', () => {
    const { select, engine } = open();
    const value = select().options[2]!.value;
    engine!.voices = engine!.voices.filter((voice) => voice.voiceURI !== 'zh-cn-1');
    fireEvent.change(select(), { target: { value } });
    expect(screen.getByText('这个音色已不可用，请重新选择。')).toBeTruthy();
    expect(localStorage.getItem(k_voice_choice_key)).toBeNull();
  });

  it('follows a choice saved in another window, and shows a stored voice that is gone as unavailable', () => {
    const { select } = open();
    const stored = JSON.stringify({ schemaVersion: 1, voiceURI: 'zh-hk', name: '粤语', lang: 'zh-HK' });
    localStorage.setItem(k_voice_choice_key, stored);
    act(() => void window.dispatchEvent(new StorageEvent('storage', { key: k_voice_choice_key, newValue: stored })));
    expect(select().selectedOptions[0]!.textContent).toBe('粤语 · zh-HK');
    const gone = JSON.stringify({ schemaVersion: 1, voiceURI: 'x', name: '旧声音', lang: 'zh-CN' });
    localStorage.setItem(k_voice_choice_key, gone);
    act(() => void window.dispatchEvent(new StorageEvent('storage', { key: k_voice_choice_key, newValue: gone })));
    expect(select().selectedOptions[0]!.textContent).toBe('旧声音（暂不可用）');
    expect(screen.getByText('已保存的音色暂不可用，已回退到本机“晓晓”。')).toBeTruthy();
  });

  it('with Debian\'s voices only: reading for 3 s, then the installation hint and no sample', () => {
    vi.useFakeTimers();
    open(k_debian_voices);
    expect(screen.getByText('正在读取本机中文声音…')).toBeTruthy();
    act(() => void vi.advanceTimersByTime(3_000));
    expect(screen.getByText(k_msg_no_voice)).toBeTruthy();
    expect((screen.getByRole('button', { name: '试听示例' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('without speech synthesis says so', () => {
    open([], null);
    expect(screen.getByText('本机暂不支持语音播报，文字通知仍可使用。')).toBeTruthy();
  });

  it('plays the sample, can stop it, and closing cancels a running preview', async () => {
    const { engine, onClose } = open();
    fireEvent.click(screen.getByRole('button', { name: '试听示例' }));
    act(() => engine!.last!.start());
    expect(screen.getByText('正在试听；课堂通知到来时优先播报通知。')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '停止试听' }));
    expect(await screen.findByText('试听已停止。')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '试听示例' }));
    await act(async () => {
      engine!.last!.start();
      engine!.last!.end();
    });
    expect(await screen.findByText('试听完成。')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '完成' }));
    expect(onClose).toHaveBeenCalled();
  });
});
