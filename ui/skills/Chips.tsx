// A row of toggle chips where exactly one value is chosen.
export function Chips<V extends string>({
  values,
  value,
  label,
  onChange,
  disabled,
  name,
}: {
  values: readonly V[];
  value: V;
  label: (v: V) => string;
  onChange: (v: V) => void;
  disabled?: boolean;
  name?: string;
}) {
  return (
    <div className="sk-chips" role="group" aria-label={name}>
      {values.map((v) => (
        <button key={v} type="button" className="sk-chip-btn" aria-pressed={value === v} disabled={disabled} onClick={() => onChange(v)}>
          {label(v)}
        </button>
      ))}
    </div>
  );
}
