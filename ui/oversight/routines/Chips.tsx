// A row of choice chips; the chosen one is pressed.
export function Chips<T extends string>({
  label,
  options,
  isOn,
  onPick,
}: {
  label: string;
  options: readonly { value: T; label: string }[];
  isOn: (value: T) => boolean;
  onPick: (value: T) => void;
}) {
  return (
    <div className="ov-chips" role="group" aria-label={label}>
      {options.map((o) => (
        <button key={o.value} type="button" className="ov-chip" aria-pressed={isOn(o.value)} onClick={() => onPick(o.value)}>
          {o.label}
        </button>
      ))}
    </div>
  );
}
