// bench/html/peers.sh: converts every page named in the list (argument 1) with turndown in this one
// process, timing the conversion loop only (like the in-process figure of ours); with a folder as
// argument 2, writes each page's markdown there.
const fs = require("fs");
const path = require("path");
const TurndownService = require("turndown");

const [list, outDir] = process.argv.slice(2);
const pages = fs.readFileSync(list, "utf8").split("\n").filter(Boolean).map((f) => fs.readFileSync(f, "utf8"));
const service = new TurndownService({ headingStyle: "atx", codeBlockStyle: "fenced" });
const cpu0 = process.cpuUsage();
const t0 = process.hrtime.bigint();
const out = pages.map((page) => service.turndown(page));
const wall = Number(process.hrtime.bigint() - t0) / 1e9;
const cpu = process.cpuUsage(cpu0);
if (outDir) out.forEach((text, i) => fs.writeFileSync(path.join(outDir, `${i}.md`), text));
console.log(JSON.stringify({ wall, cpu: (cpu.user + cpu.system) / 1e6 }));
