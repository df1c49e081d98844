// Which set-up screen shows and the label of its step.

export type SetupStepName = 'mode' | 'teacher-auth' | 'create' | 'release-binding' | 'success';

export interface SetupRuntimeView {
  readonly fatalError?: string | undefined;
  readonly hasClassroomIdentity: boolean;
  readonly authenticated: boolean;
  readonly classroomReleasePending: boolean;
}

export type SetupScreenChoice =
  | { readonly kind: 'fatal'; readonly error: string }
  | { readonly kind: 'confirm-classroom' }
  | { readonly kind: 'step'; readonly step: string };

export function setupScreenOf(runtime: SetupRuntimeView, step: string): SetupScreenChoice {
  if (runtime.fatalError) return { kind: 'fatal', error: runtime.fatalError };
  if (runtime.hasClassroomIdentity && !runtime.authenticated && !runtime.classroomReleasePending && step !== 'release-binding') {
    return { kind: 'confirm-classroom' };
  }
  return { kind: 'step', step: runtime.classroomReleasePending ? 'release-binding' : step };
}

export function stepLabel(choice: SetupScreenChoice): string {
  if (choice.kind === 'confirm-classroom') return '确认当前班级';
  if (choice.kind !== 'step') return '设置完成';
  switch (choice.step) {
    case 'mode':
      return '首次使用';
    case 'create':
      return '创建班级';
    case 'teacher-auth':
      return '教师账号';
    case 'release-binding':
      return '更换班级';
    default:
      return '设置完成';
  }
}
