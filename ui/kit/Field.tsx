// Form fields that show what the service said about them. A form keeps the last
// failure of its save; each field finds its own message in it by name.
import { useId, type ReactNode } from "react";
import { errorIsFor, type FieldError } from "../core/api/fieldErrors";

interface Common {
  /** The field's name as the service knows it ("name", "tags" …). */
  name: string;
  label: ReactNode;
  /** The form's last field error; shown here when it names this field. */
  error?: FieldError | null;
  hint?: ReactNode;
}

function Frame({
  id,
  label,
  hint,
  message,
  children,
}: {
  id: string;
  label: ReactNode;
  hint?: ReactNode;
  message: string | null;
  children: ReactNode;
}) {
  return (
    <div className="ds-field" data-invalid={message ? "true" : undefined}>
      <label className="ds-field__label" htmlFor={id}>
        {label}
      </label>
      {children}
      {hint && !message && (
        <p className="ds-field__hint" id={`${id}-hint`}>
          {hint}
        </p>
      )}
      {message && (
        <p className="ds-field__error" id={`${id}-error`} role="alert">
          {message}
        </p>
      )}
    </div>
  );
}

function describedBy(id: string, message: string | null, hint: ReactNode) {
  if (message) return `${id}-error`;
  return hint ? `${id}-hint` : undefined;
}

export interface TextFieldProps extends Common {
  value: string;
  onChange: (value: string) => void;
  multiline?: boolean;
  placeholder?: string;
  maxLength?: number;
  required?: boolean;
  type?: "text" | "email" | "url" | "password";
}

export function TextField(p: TextFieldProps) {
  const id = useId();
  const message = errorIsFor(p.error ?? null, p.name) ? p.error!.message : null;
  const shared = {
    id,
    name: p.name,
    className: "ds-input",
    value: p.value,
    placeholder: p.placeholder,
    maxLength: p.maxLength,
    required: p.required,
    "aria-invalid": message ? true : undefined,
    "aria-describedby": describedBy(id, message, p.hint),
  };
  return (
    <Frame id={id} label={p.label} hint={p.hint} message={message}>
      {p.multiline ? (
        <textarea {...shared} onChange={(e) => p.onChange(e.target.value)} />
      ) : (
        <input {...shared} type={p.type ?? "text"} onChange={(e) => p.onChange(e.target.value)} />
      )}
    </Frame>
  );
}

export interface SelectFieldProps extends Common {
  value: string;
  onChange: (value: string) => void;
  options: { value: string; label: string }[];
}

export function SelectField(p: SelectFieldProps) {
  const id = useId();
  const message = errorIsFor(p.error ?? null, p.name) ? p.error!.message : null;
  return (
    <Frame id={id} label={p.label} hint={p.hint} message={message}>
      <select
        id={id}
        name={p.name}
        className="ds-input"
        value={p.value}
        aria-invalid={message ? true : undefined}
        aria-describedby={describedBy(id, message, p.hint)}
        onChange={(e) => p.onChange(e.target.value)}
      >
        {p.options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    </Frame>
  );
}

export interface CheckFieldProps extends Common {
  checked: boolean;
  onChange: (checked: boolean) => void;
}

export function CheckField(p: CheckFieldProps) {
  const id = useId();
  const message = errorIsFor(p.error ?? null, p.name) ? p.error!.message : null;
  return (
    <div className="ds-field ds-field--check" data-invalid={message ? "true" : undefined}>
      <input
        id={id}
        type="checkbox"
        name={p.name}
        checked={p.checked}
        aria-invalid={message ? true : undefined}
        aria-describedby={message ? `${id}-error` : undefined}
        onChange={(e) => p.onChange(e.target.checked)}
      />
      <label className="ds-field__label" htmlFor={id}>
        {p.label}
      </label>
      {message && (
        <p className="ds-field__error" id={`${id}-error`} role="alert">
          {message}
        </p>
      )}
    </div>
  );
}
