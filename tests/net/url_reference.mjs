// Reads a JSON list of URL texts (the file named by the first argument) and prints, for each,
// what Node's own WHATWG URL parser makes of it: null when it refuses the text.
import { readFileSync } from "node:fs";

const inputs = JSON.parse(readFileSync(process.argv[2], "utf8"));
const answers = inputs.map((text) => {
  try {
    const u = new URL(text);
    return { href: u.href, hostname: u.hostname, port: u.port, pathname: u.pathname };
  } catch {
    return null;
  }
});
process.stdout.write(JSON.stringify(answers));
