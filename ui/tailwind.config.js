/** @type {import('tailwindcss').Config} */
// Colours are RGB channel variables so utilities can add an opacity without color-mix (the
// program's web view is Chromium 102).
const token = (name) => `rgb(var(--rgb-${name}) / <alpha-value>)`;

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
  future: { hoverOnlyWhenSupported: true },
  // The utilities' variable defaults go only on the elements that use them, not on every
  // element and pseudo-element: this triples the speed of style recalculation, which windowed
  // lists pay for every row they add while scrolling.
  experimental: { optimizeUniversalDefaults: true },
  plugins: [],
};
