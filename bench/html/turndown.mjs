// Converts every file named on stdin (one path a line) with turndown, in this one process.
import { readFileSync } from "node:fs";
import TurndownService from "turndown";

const paths = readFileSync(0, "utf8").split("\n").filter(Boolean);
const service = new TurndownService();
let chars = 0;
for (const path of paths) chars += service.turndown(readFileSync(path, "utf8")).length;
console.log(`turndown: ${paths.length} pages, ${chars} characters of markdown`);
