// A drawn compact cassette: label with title and side, cover or tape length, and two reels whose
// tape packs follow the share of the side already played.
import { useId, type SVGProps } from "react";
import { coverUrl } from "../ui/Artwork";
import { seedColor } from "../ui/format";

export interface CassetteProps {
  title: string;
  subtitle?: string | null;
  side?: string;
  seed?: number;
  spinning?: boolean;
  progress?: number;
  artwork?: string | null;
  color?: string | null;
  tape?: string;
  className?: string;
  frame?: SVGProps<SVGSVGElement>;
  /** Leaves the reels out of the picture: the caller draws them on layers of their own (TurningCassette). */
  reelsApart?: boolean;
}

const FULL = 46;
const HUB = 17;

/** Radii of the left and right tape packs for a share of the side played. */
export function packRadii(progress: number | undefined): [number, number] {
  const p = typeof progress === "number" && Number.isFinite(progress) ? progress : 0;
  const f = Math.min(Math.max(p, 0), 1);
  return [HUB + (FULL - HUB) * (1 - f), HUB + (FULL - HUB) * f];
}

/** Text cut to `max` UTF-16 units, the last one replaced by an ellipsis when it is longer. */
export function cut(text: string, max: number): string {
  return text.length > max ? text.slice(0, max - 1) + "…" : text;
}

const TEETH = [0, 60, 120, 180, 240, 300];

/**
 * The cover's box at the widest a cassette is drawn (the now-playing stage, 640 px), in CSS px:
 * 60 of the drawing's 400 units. The cover is loaded as the thumbnail that fills this box. The
 * whole embedded picture, drawn this small, left a share of its decoding behind in the page's
 * process every time a cassette was drawn anew (each visit to Now Playing or an album) that the
 * engine never gave back; one thumbnail of the box's size is one small picture for all of them.
 */
export const COVER_BOX = (640 * 60) / 400;

/** Where the reels turn, in the drawing's units: their centres' x, the y of both, and their radius. */
export const REEL_XS = [150, 250] as const;
export const REEL_Y = 119;
export const REEL_RADIUS = 15;

/** A reel's hub, teeth and centre hole around (cx, 119). */
export function ReelParts({ cx }: { cx: number }) {
  return (
    <>
      <circle cx={cx} cy={REEL_Y} r={REEL_RADIUS} fill="#efe4d0" />
      {TEETH.map((angle) => (
        <rect
          key={angle}
          x={cx - 2}
          y={105}
          width={4}
          height={7}
          rx={1}
          fill="#1a1310"
          transform={`rotate(${angle} ${cx} 119)`}
        />
      ))}
      <circle cx={cx} cy={REEL_Y} r={6.5} fill="#1a1310" />
    </>
  );
}

function Reel({ cx, spinning }: { cx: number; spinning: boolean }) {
  return (
    <g className={spinning ? "reel running" : "reel"} data-reel="">
      <ReelParts cx={cx} />
    </g>
  );
}

export function Cassette({
  title,
  subtitle,
  side = "A",
  seed,
  spinning = false,
  progress = 0,
  artwork,
  color,
  tape = "C-60",
  className,
  frame,
  reelsApart = false,
}: CassetteProps) {
  const id = useId().replace(/:/g, "");
  const label = color || seedColor(seed ?? 0);
  const [rL, rR] = packRadii(progress);
  const art = coverUrl(artwork, COVER_BOX, typeof window === "undefined" ? 1 : window.devicePixelRatio);
  const packStyle = { transition: "r 0.6s linear" };
  const shownTitle = cut(title, 30);
  const shownSubtitle = subtitle ? cut(subtitle, 44) : "";

  return (
    <svg
      xmlns="http://www.w3.org/2000/svg"
      viewBox="0 0 400 256"
      {...frame}
      className={className}
      role="img"
      aria-label={`Cassette: ${title}, side ${side}`}
    >
      <defs>
        <linearGradient id={`body-${id}`} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="#3b3029" />
          <stop offset="1" stopColor="#1f1814" />
        </linearGradient>
        <clipPath id={`window-${id}`}>
          <rect x={112} y={88} width={176} height={62} rx={31} />
        </clipPath>
        <clipPath id={`label-${id}`}>
          <rect x={28} y={20} width={344} height={156} rx={9} />
        </clipPath>
        <clipPath id={`art-${id}`}>
          <rect x={40} y={88} width={60} height={60} rx={4} />
        </clipPath>
      </defs>

      <rect x={3} y={3} width={394} height={250} rx={18} fill={`url(#body-${id})`} stroke="#0d0a08" strokeWidth={2} />

      {[
        [18, 18],
        [382, 18],
        [18, 238],
        [382, 238],
      ].map(([x, y]) => (
        <g key={`${x}-${y}`}>
          <circle cx={x} cy={y} r={5.5} fill="#15100d" />
          <path d={`M${x - 3} ${y}H${x + 3}M${x} ${y - 3}V${y + 3}`} stroke="#4a3d33" strokeWidth={1.2} />
        </g>
      ))}

      <g clipPath={`url(#label-${id})`}>
        <rect x={28} y={20} width={344} height={156} fill="#f3e9d7" />
        <rect x={28} y={20} width={344} height={36} fill={label} data-part="band" />
        <rect x={28} y={158} width={344} height={7} fill={label} opacity={0.85} />
        <rect x={28} y={167} width={344} height={9} fill="#2b2420" opacity={0.85} />
        <line x1={40} y1={74} x2={360} y2={74} stroke="#d8cab3" strokeWidth={1} />
      </g>

      <text x={44} y={45} fontFamily="var(--font-hand)" fontSize={19} fill="#1d1612">
        {shownTitle}
      </text>
      {shownSubtitle && (
        <text x={44} y={69} fontFamily="var(--font-sans)" fontSize={11} fill="#5d4f43" letterSpacing={0.3}>
          {shownSubtitle}
        </text>
      )}

      <circle cx={352} cy={38} r={13} fill="#1d1612" />
      <text
        x={352}
        y={43.5}
        textAnchor="middle"
        fontFamily="var(--font-display)"
        fontWeight={700}
        fontSize={15}
        fill="#f3e9d7"
      >
        {side}
      </text>

      {art ? (
        <image
          href={art}
          x={40}
          y={88}
          width={60}
          height={60}
          preserveAspectRatio="xMidYMid slice"
          clipPath={`url(#art-${id})`}
        />
      ) : (
        <text
          x={70}
          y={128}
          textAnchor="middle"
          fontFamily="var(--font-display)"
          fontSize={11}
          fontWeight={600}
          fill="#8a7a6b"
          letterSpacing={2}
        >
          {tape}
        </text>
      )}
      <text
        x={330}
        y={128}
        textAnchor="middle"
        fontFamily="var(--font-display)"
        fontSize={9}
        fontWeight={600}
        fill="#8a7a6b"
        letterSpacing={1.5}
      >
        STEREO
      </text>

      <rect x={112} y={88} width={176} height={62} rx={31} fill="#120d0b" stroke="#0a0706" strokeWidth={2} />

      <g clipPath={`url(#window-${id})`}>
        <circle cx={150} cy={119} r={rL} fill="#4a3426" style={packStyle} data-pack="left" />
        <circle cx={250} cy={119} r={rR} fill="#4a3426" style={packStyle} data-pack="right" />
        <line x1={150} y1={119 + rL} x2={250} y2={119 + rR} stroke="#2d1f17" strokeWidth={1} />
      </g>

      {!reelsApart && REEL_XS.map((cx) => <Reel key={cx} cx={cx} spinning={spinning} />)}

      <path d="M96 253L113 196H287L304 253Z" fill="#2a211c" stroke="#0d0a08" strokeWidth={1.5} />
      <circle cx={152} cy={226} r={7} fill="#0f0b09" />
      <circle cx={248} cy={226} r={7} fill="#0f0b09" />
      <rect x={183} y={212} width={12} height={10} rx={2} fill="#0f0b09" />
      <rect x={205} y={212} width={12} height={10} rx={2} fill="#0f0b09" />
    </svg>
  );
}

export default Cassette;
