/** @type {import('tailwindcss').Config} */
// Colours are RGB channel variables so utilities can add an opacity without color-mix (the
// program's web view is Chromium 102).
const token = (name) => `rgb(var(--rgb-${name}) / <alpha-value>)`;

// Hover looks apply wherever some pointer can hover, not only where the primary one can: a
// laptop whose primary pointer is its touchscreen still has a touchpad, and a web view that
// reports no primary pointer at all may still get mouse moves.
const SOME_POINTER_HOVERS = "@media (any-hover: hover)";
// Where no pointer can hover (touch alone). Not `(any-hover: none)`, which also matches beside a
// mouse when another pointer (a touchscreen) cannot hover.
const NO_POINTER_HOVERS = "@media not all and (any-hover: hover)";

function pointerVariants({ addVariant }) {
  // The built-in variants again, each kept in its place among the others.
  addVariant("hover", `${SOME_POINTER_HOVERS} { &:hover }`, { before: "focus" });
  addVariant("group-hover", `${SOME_POINTER_HOVERS} { :merge(.group):hover & }`, { before: "group-focus" });
  addVariant("peer-hover", `${SOME_POINTER_HOVERS} { :merge(.peer):hover ~ & }`, { before: "peer-focus" });
  // For a control that shows only while its group is under the pointer: where no pointer can
  // hover, it always shows, so it stays within reach.
  addVariant("reveal", [`${SOME_POINTER_HOVERS} { :merge(.group):hover & }`, `${NO_POINTER_HOVERS} { & }`]);
}

export default {
  content: ["./index.html", "./src/**/*.{ts,tsx}"],
  theme: {
    extend: {
      colors: {
        ink: token("ink"),
        panel: token("panel"),
        raised: token("raised"),
        line: token("line"),
        cream: token("cream"),
        muted: token("muted"),
        dim: token("dim"),
        amber: token("amber"),
        tape: token("tape"),
      },
      fontFamily: {
        sans: "var(--font-sans)",
        display: "var(--font-display)",
        hand: "var(--font-hand)",
        mono: "var(--font-mono)",
      },
    },
  },
  // The utilities' variable defaults go only on the elements that use them, not on every
  // element and pseudo-element: this triples the speed of style recalculation, which windowed
  // lists pay for every row they add while scrolling. The flag is chosen knowingly and the
  // version is pinned, so Tailwind's notice of experimental flags, which lists only the flags it
  // can enumerate, is not repeated at every build (tests/styles.test.mjs checks both).
  experimental: Object.defineProperty({}, "optimizeUniversalDefaults", { value: true, enumerable: false }),
  plugins: [pointerVariants],
};
