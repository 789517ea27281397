// The alert sound: two sine tones, 880 Hz then 1320 Hz 0.12 s later, each a short
// exponential swell and fade. The page keeps one audio context (held by the caller).

export function playAlert(holder: { ctx?: AudioContext | null }): void {
  try {
    const Ctor = window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
    if (!Ctor) return;
    holder.ctx ??= new Ctor();
    const ctx = holder.ctx;
    const start = ctx.currentTime;
    for (const [freq, offset] of [
      [880, 0],
      [1320, 0.12],
    ] as const) {
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = "sine";
      osc.frequency.value = freq;
      const t0 = start + offset;
      gain.gain.setValueAtTime(0.0001, t0);
      gain.gain.exponentialRampToValueAtTime(0.18, t0 + 0.02);
      gain.gain.exponentialRampToValueAtTime(0.0001, t0 + 0.22);
      osc.connect(gain).connect(ctx.destination);
      osc.start(t0);
      osc.stop(t0 + 0.25);
    }
  } catch {
    // No audio here: alerts stay silent.
  }
}
