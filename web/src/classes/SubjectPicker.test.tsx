// The subject picker's own-subject creation: a refused creation stays in the picker with its
// reason, shown the way every failure is shown.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { ApiError } from '../api/errors';
import { SubjectPicker } from './SubjectPicker';

describe('subject creation', () => {
  it.each([
    [
      'a 500 whose message carries secrets',
      new ApiError('创建失败 password=Zq9Leak1 Authorization: Bearer Zq9Leak2 管理密码：Zq9Leak3', { status: 500 }),
      '创建失败 password=[已隐藏] Authorization=[已隐藏] 管理密码=[已隐藏]',
    ],
    ['escaped JSON naming a token', new ApiError('上游回复 {\\"accessToken\\":\\"Zq9Leak4\\"}', { status: 500 }), '上游回复 {\\"accessToken\\":\\"[已隐藏]\\"}'],
    ['a proxy page', new ApiError('<!DOCTYPE html><html><body><h1>502 Bad Gateway</h1></body></html>', { status: 502 }), '服务器暂时无法完成请求（HTTP 502）。'],
    ['a bare rejection text', '学科名称已存在 token=Zq9Leak5', '学科名称已存在 token=[已隐藏]'],
  ])('shows %s without its secrets or markup and keeps the form', async (_name, refusal, shown) => {
    const onChange = vi.fn();
    render(<SubjectPicker value="语文" subjects={[]} onChange={onChange} onCreate={() => Promise.reject(refusal)} />);
    fireEvent.click(screen.getByRole('button', { name: '新建学科' }));
    fireEvent.change(screen.getByPlaceholderText('输入学科名称'), { target: { value: '书法' } });
    await act(async () => fireEvent.click(screen.getByText('创建并选用')));
    expect(screen.getByRole('alert').textContent).toBe(shown);
    expect(document.body.textContent).not.toMatch(/Zq9Leak|Bad Gateway/);
    expect(onChange).not.toHaveBeenCalled();
    expect((screen.getByPlaceholderText('输入学科名称') as HTMLInputElement).value).toBe('书法');
  });
});
