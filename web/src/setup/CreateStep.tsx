// Creating a class and binding this computer to it.
import { useRef, useState, type FormEvent } from 'react';
import type { ViewProps } from '../app/registry';
import { Button } from '../ui/Button';
import { Field } from '../ui/Field';
import { PasswordInput } from '../ui/PasswordInput';
import { createClassroom, creationPrecheck } from './flows';
import { creationKeyAfterEdit, keyForGeneration, newUuid, type CreationField, type GenerationKey } from './keys';
import { creationErrors, k_class_name_max, type CreationErrors, type CreationValues } from './rules';
import { shownFailure } from '../ui/redact';

const k_empty: CreationValues = { className: '', joinPassword: '', joinConfirm: '', adminPassword: '', adminConfirm: '', confirmed: false };

export function CreateStep({ app }: ViewProps) {
  const [values, setValues] = useState<CreationValues>(k_empty);
  const [errors, setErrors] = useState<CreationErrors>({});
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const generation = app.runtime.classroomReleaseGeneration;
  const key = useRef<GenerationKey>({ key: newUuid(), generation });
  key.current = keyForGeneration(key.current, generation, newUuid);

  const edit = <K extends CreationField>(field: K, value: CreationValues[K]) => {
    key.current = { key: creationKeyAfterEdit(key.current.key, field, newUuid), generation: key.current.generation };
    setValues((current) => ({ ...current, [field]: value }));
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (running.current) return;
    const precheck = creationPrecheck(app);
    if (precheck) {
      setErrors({ general: precheck });
      return;
    }
    const found = creationErrors(values, app.online);
    setErrors(found);
    if (Object.keys(found).length > 0) return;
    running.current = true;
    setBusy(true);
    try {
      await createClassroom(app, values, key.current.key);
    } catch (failure) {
      setErrors({ general: shownFailure(failure) });
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  return (
    <section className="setup-card" data-setup="create">
      <button type="button" className="setup-link" onClick={() => app.setSetupStep('mode')}>
        返回身份选择
      </button>
      <h1>创建班级</h1>
      <div className="setup-warning">本机同时只连接一个班级。之后可在教室管理中使用管理密码更换班级，旧班资料保留。</div>
      <form onSubmit={submit} noValidate className="setup-form">
        <Field label="班级名称" error={errors.className ?? null}>
          <input maxLength={k_class_name_max * 2} placeholder="例如：高一（1）班" value={values.className} onChange={(e) => edit('className', e.target.value)} />
        </Field>
        <h2>教师加入密码</h2>
        <p>分享给任课教师，用于加入班级</p>
        <Field label="设置加入密码" error={errors.joinPassword ?? null}>
          <PasswordInput placeholder="至少 6 位" value={values.joinPassword} onChange={(e) => edit('joinPassword', e.target.value)} />
        </Field>
        <Field label="确认加入密码" error={errors.joinConfirm ?? null}>
          <PasswordInput value={values.joinConfirm} onChange={(e) => edit('joinConfirm', e.target.value)} />
        </Field>
        <h2>教室管理密码</h2>
        <p>仅供班主任或信息管理员使用</p>
        <Field label="设置管理密码" error={errors.adminPassword ?? null}>
          <PasswordInput placeholder="至少 8 位" value={values.adminPassword} onChange={(e) => edit('adminPassword', e.target.value)} />
        </Field>
        <Field label="确认管理密码" error={errors.adminConfirm ?? null}>
          <PasswordInput value={values.adminConfirm} onChange={(e) => edit('adminConfirm', e.target.value)} />
        </Field>
        <label className="setup-check">
          <input type="checkbox" checked={values.confirmed} onChange={(e) => edit('confirmed', e.target.checked)} />
          <span>我已确认这是本班教室的主设备，并了解更换班级需要管理密码。</span>
        </label>
        {errors.general ? (
          <div role="alert" className="setup-error">
            {errors.general}
          </div>
        ) : null}
        <Button type="submit" variant="primary" disabled={busy || app.classroom != null}>
          {busy ? '正在创建并绑定…' : '创建班级并绑定本机'}
        </Button>
      </form>
    </section>
  );
}
