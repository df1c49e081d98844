// The main window's modes, views and dialogs, and the page name of each view.

export type Mode = 'teacher' | 'classroom';

export type View =
  | 'teacher'
  | 'students'
  | 'calls'
  | 'settings'
  | 'library'
  | 'downloads'
  | 'notices'
  | 'management'
  | 'tools';

export type DialogType = 'call' | 'join' | 'upload' | 'versions' | 'open' | 'update' | 'mini-guide' | 'help' | 'identity';

export function pageName(view: View, mode: Mode): string {
  switch (view) {
    case 'teacher':
      return '班级课件';
    case 'students':
      return '学生名单';
    case 'calls':
      return '呼叫记录';
    case 'settings':
      return '个人设置';
    case 'library':
      return '课件库';
    case 'downloads':
      return '下载任务';
    case 'notices':
      return '课堂通知';
    case 'management':
      return '教室管理';
    case 'tools':
      return mode === 'teacher' ? '教学工具' : '课堂工具';
  }
}

export function defaultView(mode: Mode): View {
  return mode === 'teacher' ? 'teacher' : 'library';
}

// Views that stay when the teacher picks another class; any other view goes back to the
// class's courseware.
export function viewAfterClassChange(view: View): View {
  return view === 'teacher' || view === 'students' || view === 'calls' || view === 'tools' ? view : 'teacher';
}
