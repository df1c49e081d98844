// The student-information protection notice that a teacher acknowledges before entering pupils'
// data. The service keeps the acknowledgement per teacher account and notice version; a page
// asks it at most once per teacher and version once confirmed.
import { isObject } from '../../api/errors';
import { shownFailure } from '../../ui/redact';

export const k_privacy_version = '2026-10-17';

export const k_msg_notice_outdated = '学生信息保护说明已更新，请升级软件后再录入。';
export const k_msg_notice_cancelled = '未确认信息保护提示，操作已取消。';
export const k_msg_notice_unsupported = '请先升级 API，以启用学生信息保护提示。';

export interface PrivacyService {
  studentPrivacyNotice(): Promise<unknown>;
  acceptStudentPrivacyNotice(version: string): Promise<unknown>;
}

// Shows the notice and settles when the teacher accepted (the accept request sent) or
// cancelled (rejecting with the cancellation).
export type AskTeacher = () => Promise<void>;

export class PrivacyGate {
  readonly #service: PrivacyService;
  readonly #confirmed = new Set<string>();

  constructor(service: PrivacyService) {
    this.#service = service;
  }

  async ensure(teacherId: string, ask: AskTeacher): Promise<void> {
    const key = `${teacherId}\n${k_privacy_version}`;
    if (this.#confirmed.has(key)) return;
    const reply = await this.#service.studentPrivacyNotice();
    const answer = isObject(reply) ? reply : {};
    if (answer.version !== k_privacy_version) throw new Error(k_msg_notice_outdated);
    if (answer.accepted !== true) await ask();
    this.#confirmed.add(key);
  }

  // The accept step of the notice dialog; an error stays in the dialog.
  accept(): Promise<unknown> {
    return this.#service.acceptStudentPrivacyNotice(k_privacy_version);
  }
}

// The text shown when the acknowledgement stops a dialog from opening.
export function gateFailureText(error: unknown): string {
  if (isObject(error) && error.status === 404) return k_msg_notice_unsupported;
  return shownFailure(error, k_msg_notice_cancelled);
}
