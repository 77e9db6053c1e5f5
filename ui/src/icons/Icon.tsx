// Line icons on a 24-unit grid: stroke 2, round caps and joins, no fill, current colour.
// Here only the frame and the icons the page's entry must carry: the power icon of the
// overlay's first frame (the sign-in card's close button), and the cross that both windows'
// chunks draw (in the entry, neither chunk has to load a third one for it).
import type { ComponentChildren } from "preact";

export type IconProps = { size?: number };

export function Icon({ size = 15, children }: IconProps & { children: ComponentChildren }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="2"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}

export const PowerIcon = (p: IconProps) => (
  <Icon {...p}>
    <path d="M12 2v10" />
    <path d="M18.4 6.6a9 9 0 1 1-12.8 0" />
  </Icon>
);

export const CrossIcon = ({ size = 13 }: IconProps) => (
  <Icon size={size}>
    <path d="M18 6L6 18M6 6l12 12" />
  </Icon>
);
