// The avatar's drawing, awake or asleep: the welcome screen shows it, and the frame flies it onto
// the home screen when the welcome screen hands over.

export const AVATAR_SIZE = 96;

export function AvatarDrawing({ asleep, id }: { asleep: boolean; id: string }) {
  const glow = `${id}-glow`;
  return (
    <svg viewBox="0 0 120 120" width={AVATAR_SIZE} height={AVATAR_SIZE} aria-hidden="true" className="block">
      <defs>
        <radialGradient id={glow} cx="50%" cy="45%" r="60%">
          <stop offset="0%" stopColor="var(--color-welcome-primary)" stopOpacity="0.9" />
          <stop offset="100%" stopColor="var(--color-welcome-primary)" stopOpacity="0.55" />
        </radialGradient>
      </defs>
      <circle cx="60" cy="60" r="46" fill={`url(#${glow})`} />
      {asleep ? (
        <>
          <path d="M40 58 q6 5 12 0" stroke="var(--color-welcome-on-primary)" strokeWidth="4" fill="none" strokeLinecap="round" />
          <path d="M68 58 q6 5 12 0" stroke="var(--color-welcome-on-primary)" strokeWidth="4" fill="none" strokeLinecap="round" />
        </>
      ) : (
        <>
          <ellipse cx="46" cy="56" rx="5" ry="7" fill="var(--color-welcome-on-primary)" />
          <ellipse cx="74" cy="56" rx="5" ry="7" fill="var(--color-welcome-on-primary)" />
        </>
      )}
    </svg>
  );
}
