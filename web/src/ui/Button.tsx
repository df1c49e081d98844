import type { ButtonHTMLAttributes } from 'react';
import { Icon } from './Icon';

export type ButtonVariant = 'primary' | 'secondary' | 'danger' | 'ghost';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  readonly variant?: ButtonVariant;
  readonly icon?: string;
  readonly loading?: boolean;
}

export function Button({
  variant = 'secondary',
  icon,
  loading = false,
  disabled,
  className,
  type = 'button',
  children,
  ...rest
}: ButtonProps) {
  const classes = ['btn', `btn-${variant}`, className].filter(Boolean).join(' ');
  return (
    <button {...rest} type={type} className={classes} disabled={disabled || loading} aria-busy={loading || undefined}>
      {loading ? (
        <Icon name="loader-circle" size={17} className="icon-spin" />
      ) : icon != null ? (
        <Icon name={icon} size={17} />
      ) : null}
      {children}
    </button>
  );
}
