// The teacher's default view: the courseware library of the shown class, with its tabs,
// filters, download states, the information dialog, the version history and the removal from
// the class.
import { useMemo, useState } from 'react';
import type { ViewProps } from '../../app/registry';
import type { CoursewareFile } from '../../data/service-records';
import { Button } from '../../ui/Button';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { CoursewareThumbnail } from '../../ui/CoursewareThumbnail';
import { Dialog } from '../../ui/Dialog';
import { EmptyState } from '../../ui/EmptyState';
import { Icon } from '../../ui/Icon';
import { MoreActionsMenu } from '../../ui/MoreActionsMenu';
import { StatusBadge } from '../../ui/StatusBadge';
import { uploadPayload } from './UploadDrawer';
import { versionsPayload } from './VersionsDialog';
import {
  classRecords,
  coursewareIdOf,
  dateChoices,
  filterRecords,
  isOwnRecord,
  k_empty_filter,
  librarySummary,
  removalText,
  subjectChoices,
  timeLabel,
  versionLabel,
  type LibraryFilter,
} from './upload-rules';
import { shownText } from '../../ui/shown-text';
import './teacher.css';

export const k_toast_removed = '已从当前班级删除课件';

export function LibraryView({ app }: ViewProps) {
  const shownClass = app.classes.find((item) => item.id === app.activeClassId) ?? app.classes[0] ?? null;
  const [filter, setFilter] = useState<LibraryFilter>(k_empty_filter);
  const [filterClass, setFilterClass] = useState<string | null>(shownClass?.id ?? null);
  const [info, setInfo] = useState<string | null>(null);
  const [removing, setRemoving] = useState<CoursewareFile | null>(null);
  const teacher = { id: app.profile.id, name: shownText(app.profile.name) };

  // Another class clears search, subject and date, not the tab.
  const classId = shownClass?.id ?? null;
  let shownFilter = filter;
  if (filterClass !== classId) {
    shownFilter = { ...k_empty_filter, tab: filter.tab };
    setFilterClass(classId);
    setFilter(shownFilter);
  }

  const records = useMemo(() => classRecords(app.files, classId), [app.files, classId]);
  const shown = useMemo(() => filterRecords(records, shownFilter, { id: teacher.id, name: teacher.name }), [records, shownFilter, teacher.id, teacher.name]);
  const ownCount = records.filter((record) => isOwnRecord(record, teacher)).length;
  const subjects = subjectChoices(records);
  const dates = dateChoices(records);
  const update = (patch: Partial<LibraryFilter>) => setFilter((current) => ({ ...current, ...patch }));
  const openUpload = () => app.showModal({ type: 'upload', payload: uploadPayload({ kind: 'new' }) });
  const infoRecord = info == null ? null : (records.find((record) => record.id === info) ?? null);

  if (shownClass == null) {
    return (
      <section className="teacher-library">
        <EmptyState
          icon="users"
          title="尚未加入班级"
          description="向班主任获取班级号和教师加入密码，即可开始上传课件。"
          action={
            <>
              <Button variant="primary" icon="plus" onClick={() => app.showModal({ type: 'join' })}>
                加入班级
              </Button>
              <p className="teacher-library-small">班级由教室电脑创建，教师可加入多个班级。</p>
            </>
          }
        />
      </section>
    );
  }

  return (
    <section className="teacher-library" aria-label={`${shownText(shownClass.name)} 课件`}>
      <header className="teacher-library-head">
        <div>
          <h1 className="teacher-library-title">{shownText(shownClass.name)}</h1>
          <p className="teacher-library-summary">{librarySummary(records)}</p>
        </div>
        <Button variant="primary" icon="upload" onClick={openUpload}>
          上传课件
        </Button>
      </header>

      <div className="teacher-library-bar">
        <div className="teacher-tabs" role="tablist" aria-label="课件范围">
          {(
            [
              ['all', '全部课件', records.length],
              ['mine', '我上传的', ownCount],
            ] as const
          ).map(([tab, label, total]) => (
            <button
              key={tab}
              type="button"
              role="tab"
              aria-selected={shownFilter.tab === tab}
              className={shownFilter.tab === tab ? 'teacher-tab is-active' : 'teacher-tab'}
              onClick={() => update({ tab })}
            >
              {label}
              <span className="teacher-tab-count">{total}</span>
            </button>
          ))}
        </div>
        <div className="teacher-filters">
          <div className="teacher-search">
            <Icon name="search" size={16} />
            <input
              type="search"
              aria-label="搜索课件或教师"
              placeholder="搜索课件名称、教师…"
              value={shownFilter.search}
              onChange={(event) => update({ search: event.target.value })}
            />
            {shownFilter.search !== '' ? (
              <button type="button" className="teacher-search-clear" aria-label="清空搜索" onClick={() => update({ search: '' })}>
                <Icon name="x" size={14} />
              </button>
            ) : null}
          </div>
          <select aria-label="按学科筛选" value={shownFilter.subject} onChange={(event) => update({ subject: event.target.value })}>
            <option value="">全部学科</option>
            {subjects.map((subject) => (
              <option key={subject} value={subject}>
                {subject}
              </option>
            ))}
          </select>
          <select aria-label="按上课日期筛选" value={shownFilter.date} onChange={(event) => update({ date: event.target.value })}>
            <option value="">全部日期</option>
            {dates.map((date) => (
              <option key={date} value={date}>
                {date}
              </option>
            ))}
          </select>
          {shownFilter.subject !== '' || shownFilter.date !== '' ? (
            <Button variant="ghost" onClick={() => update({ subject: '', date: '' })}>
              重置
            </Button>
          ) : null}
        </div>
      </div>

      {shown.length === 0 ? (
        records.length > 0 ? (
          <EmptyState
            icon="search"
            title="没有找到相关课件"
            description="换个关键词，或清除筛选条件试试。"
            action={<Button onClick={() => setFilter(k_empty_filter)}>清除筛选</Button>}
          />
        ) : (
          <EmptyState
            title="本班暂无课件"
            description="上传你准备好的 PPT，教室电脑会自动下载。"
            action={
              <Button variant="primary" icon="upload" onClick={openUpload}>
                上传课件
              </Button>
            }
          />
        )
      ) : (
        <table className="teacher-table" key={classId}>
          <thead>
            <tr>
              <th>课件名称</th>
              <th>上传教师</th>
              <th>上课日期</th>
              <th>版本</th>
              <th>教室状态</th>
              <th>操作</th>
            </tr>
          </thead>
          <tbody>
            {shown.map((record) => {
              const own = isOwnRecord(record, teacher);
              return (
                <tr key={record.id} data-record={record.id}>
                  <td>
                    <div className="teacher-file">
                      <CoursewareThumbnail file={{ title: record.title, subject: record.subject, teacher: record.teacher, theme: record.theme, version: record.version }} />
                      <div className="teacher-file-lines">
                        <button type="button" className="teacher-file-title" onClick={() => setInfo(record.id)}>
                          {shownText(record.title)}
                        </button>
                        <span className="teacher-file-meta">
                          {shownText(record.subject) !== '' ? <span className="teacher-subject-tag">{shownText(record.subject)}</span> : null}
                          {record.size} · {timeLabel(record.uploadedAt)}
                        </span>
                      </div>
                    </div>
                  </td>
                  <td>
                    {shownText(record.teacher)}
                    {own ? <span className="teacher-own-mark">我</span> : null}
                  </td>
                  <td>{shownText(record.date)}</td>
                  <td>
                    <button
                      type="button"
                      className="teacher-version-link"
                      onClick={() => app.showModal({ type: 'versions', payload: versionsPayload(record) })}
                    >
                      {versionLabel(record.version)}
                    </button>
                  </td>
                  <td>
                    <StatusBadge status={record.status} progress={record.progress} />
                  </td>
                  <td>
                    <div className="teacher-row-actions">
                      <button type="button" className="teacher-icon-button" aria-label="课件信息" title="课件信息" onClick={() => setInfo(record.id)}>
                        <Icon name="info" size={17} />
                      </button>
                      <MoreActionsMenu>
                        <button type="button" onClick={() => app.showModal({ type: 'versions', payload: versionsPayload(record) })}>
                          <Icon name="history" size={16} />
                          版本记录
                        </button>
                        {own ? (
                          <>
                            <button
                              type="button"
                              onClick={() => app.showModal({ type: 'upload', payload: uploadPayload({ kind: 'update', record }) })}
                            >
                              <Icon name="refresh-cw" size={16} />
                              更新课件
                            </button>
                            <button type="button" className="is-danger" onClick={() => setRemoving(record)}>
                              <Icon name="trash-2" size={16} />
                              从本班删除
                            </button>
                          </>
                        ) : (
                          <p className="more-actions-note">仅上传教师可修改或删除</p>
                        )}
                      </MoreActionsMenu>
                    </div>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}

      {infoRecord != null ? (
        <Dialog
          title="课件信息"
          subtitle="确认课件内容与教室同步状态"
          onClose={() => setInfo(null)}
          footer={<Button onClick={() => setInfo(null)}>关闭</Button>}
        >
          <div className="teacher-info">
            <CoursewareThumbnail
              large
              file={{ title: infoRecord.title, subject: infoRecord.subject, teacher: infoRecord.teacher, theme: infoRecord.theme, version: infoRecord.version }}
            />
            <h3 className="teacher-info-title">{shownText(infoRecord.title)}</h3>
            <dl className="teacher-info-list">
              <dt>上传教师</dt>
              <dd>{shownText(infoRecord.teacher)}</dd>
              <dt>上课日期</dt>
              <dd>{shownText(infoRecord.date)}</dd>
              <dt>文件大小</dt>
              <dd>{infoRecord.size}</dd>
              <dt>当前版本</dt>
              <dd>{versionLabel(infoRecord.version)}</dd>
              <dt>教室状态</dt>
              <dd>
                <StatusBadge status={infoRecord.status} progress={infoRecord.progress} />
              </dd>
            </dl>
          </div>
        </Dialog>
      ) : null}

      {removing != null ? (
        <ConfirmDialog
          title="从本班删除这份课件？"
          text={removalText(shownText(removing.title), shownText(shownClass.name))}
          confirmLabel="确认删除"
          onConfirm={async () => {
            await app.api.withdrawCourseware(shownClass.id, coursewareIdOf(removing));
            await app.refreshCoursewareForClasses([shownClass.id]).catch(() => false);
            app.notify(k_toast_removed, 'success');
          }}
          onClose={() => setRemoving(null)}
        />
      ) : null}
    </section>
  );
}
