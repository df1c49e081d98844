// A page that shows the component kit inside the application frame, built only by the page
// tests so the look can be reviewed from a screenshot. It is not part of the program.
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import { CompanionCard } from '../../../src/frame/CompanionHint';
import { browserImageLoader, createCompanionHint } from '../../../src/frame/companion';
import { HelpDialog } from '../../../src/frame/HelpDialog';
import { ShellContent } from '../../../src/frame/ShellContent';
import { Sidebar } from '../../../src/frame/Sidebar';
import { TopBar } from '../../../src/frame/TopBar';
import type { View } from '../../../src/frame/views';
import { Button } from '../../../src/ui/Button';
import { CoursewareThumbnail } from '../../../src/ui/CoursewareThumbnail';
import { Dialog } from '../../../src/ui/Dialog';
import { EmptyState } from '../../../src/ui/EmptyState';
import { Field } from '../../../src/ui/Field';
import { MoreActionsMenu } from '../../../src/ui/MoreActionsMenu';
import { PasswordInput } from '../../../src/ui/PasswordInput';
import { StatusBadge } from '../../../src/ui/StatusBadge';
import '../../../src/styles/main.css';

const hint = createCompanionHint(window.localStorage, browserImageLoader);
const statuses = ['ready', 'downloading', 'verifying', 'queued', 'update', 'paused', 'offline', 'failed', 'expired', 'evicted'];
const covers = [
  { title: '函数的单调性与最值', subject: '数学', teacher: '王老师', version: 3 },
  { title: '《荷塘月色》精读', subject: '语文', teacher: '李老师', version: 1 },
  { title: 'Unit 3 Reading', subject: '英语', teacher: '赵老师', version: 2 },
  { title: '牛顿第二定律', subject: '物理', teacher: '陈老师', version: 1 },
  { title: '细胞的结构', subject: '生物', teacher: '周老师', version: 1 },
  { title: '中国的地形', subject: '地理', teacher: '孙老师', version: 1, theme: 'geography' },
];

function Showcase() {
  const [view, setView] = useState<View>('teacher');
  const [dialog, setDialog] = useState<'edit' | 'help' | null>(null);
  return (
    <div className="app-frame" data-mode="teacher">
      <Sidebar
        mode="teacher"
        view={view}
        version="1.11.8"
        updateWaiting={false}
        teacher={{ name: '王老师', subject: '数学' }}
        classes={[
          { id: 'a', name: '高一(3)班', presence: 'online', presenceLabel: '教室在线' },
          { id: 'b', name: '高一(5)班', presence: 'offline', presenceLabel: '教室离线' },
        ]}
        activeClassId="a"
        pinnedTools={[
          { id: 'picker', name: '随机点名', icon: 'shuffle' },
          { id: 'timer', name: '倒计时', icon: 'timer' },
        ]}
        bottom={<CompanionCard hint={hint} onOpenCode={() => {}} />}
        onNavigate={setView}
        onOpenTool={() => setView('tools')}
        onOpenDialog={(type) => setDialog(type === 'help' ? 'help' : null)}
      />
      <TopBar
        mode="teacher"
        view={view}
        connection="connected"
        lastSyncText="今天 08:30"
        teacher={{ name: '王老师', subject: '数学' }}
        onNavigate={setView}
        onOpenTools={() => setView('tools')}
        onOpenIdentity={() => {}}
      />
      <ShellContent mode="teacher" view={view} offline={false}>
        <section className="showcase-row">
          <Button variant="primary" icon="upload">
            上传课件
          </Button>
          <Button icon="refresh-cw">同步课件</Button>
          <Button variant="ghost" icon="list">
            查看版本
          </Button>
          <Button variant="danger" icon="trash-2">
            删除
          </Button>
          <Button variant="primary" loading>
            正在保存
          </Button>
          <MoreActionsMenu>
            <button type="button">重命名</button>
            <button type="button">下载本机副本</button>
          </MoreActionsMenu>
          <Button id="open-dialog" onClick={() => setDialog('edit')}>
            编辑课件信息
          </Button>
        </section>
        <section className="showcase-row">
          {statuses.map((status) => (
            <StatusBadge key={status} status={status} progress={64} />
          ))}
          <StatusBadge status="ready" cacheCheckFailed />
        </section>
        <section className="showcase-grid">
          {covers.map((cover) => (
            <CoursewareThumbnail key={cover.title} file={cover} />
          ))}
        </section>
        <section className="showcase-columns">
          <form className="showcase-form" onSubmit={(event) => event.preventDefault()}>
            <Field label="班级号" required error="请输入 4 位班级号">
              <input name="number" defaultValue="10" />
            </Field>
            <Field label="加入密码">
              <PasswordInput name="password" defaultValue="secret" />
            </Field>
          </form>
          <EmptyState description="教师发布课件后，会自动出现在这里。" action={<Button variant="primary">刷新</Button>} />
        </section>
      </ShellContent>
      {dialog === 'edit' ? (
        <Dialog
          title="编辑课件信息"
          subtitle="修改后会同步到已发布的班级"
          onClose={() => setDialog(null)}
          footer={
            <>
              <Button onClick={() => setDialog(null)}>取消</Button>
              <Button variant="primary">保存</Button>
            </>
          }
        >
          <form>
            <Field label="课件标题" required>
              <input name="title" defaultValue="函数的单调性与最值" />
            </Field>
            <Field label="授课日期">
              <input name="date" type="date" defaultValue="2026-03-02" />
            </Field>
          </form>
        </Dialog>
      ) : null}
      {dialog === 'help' ? <HelpDialog mode="teacher" onNavigate={setView} onClose={() => setDialog(null)} /> : null}
    </div>
  );
}

const style = document.createElement('style');
style.textContent = `
  .showcase-row { display: flex; flex-wrap: wrap; align-items: center; gap: 12px; margin-bottom: 24px; }
  .showcase-grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(200px, 1fr)); gap: 16px; margin-bottom: 24px; }
  .showcase-columns { display: grid; grid-template-columns: 1fr 1fr; gap: 24px; align-items: start; }
  .showcase-form { padding: 20px; border-radius: 12px; background: #fff; box-shadow: var(--shadow-1); }
`;
document.head.append(style);
createRoot(document.getElementById('root')!).render(<Showcase />);
