// The bench panel in a real headless Chromium (Debian's), while tavoprobe's
// entries run on the virtual console of panel_bench in one process:
//   node panel_browser_test.mjs <panel_bench> [--screenshot <png>]
// With --screenshot it only takes a picture of the page during entry 8.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { existsSync } from "node:fs";

const CHROMIUM = "/usr/bin/chromium";
const WAIT_MS = 30000;
// CTest's SKIP_RETURN_CODE for this test (tests/panel/CMakeLists.txt).
const SKIP = 77;
const INSTALL = "tools/install-browser-test";

const [bench, flag, shotPath] = process.argv.slice(2);
if (!bench) throw new Error("usage: panel_browser_test.mjs <panel_bench> [--screenshot <png>]");
// Without its modules or the browser the test cannot run at all: that is a
// skip that says how to install them, not a failure. Once installed, any
// fault fails the test.
const modules = new URL("./node_modules/puppeteer-core/package.json", import.meta.url);
for (const [present, what] of [[existsSync(modules), "puppeteer-core (tests/panel/browser/node_modules)"],
                               [existsSync(CHROMIUM), CHROMIUM]]) {
  if (!present) {
    console.log(`SKIP panel_browser: ${what} is not installed; ${INSTALL} installs it`);
    process.exit(SKIP);
  }
}
const { default: puppeteer } = await import("puppeteer-core");
const screenshotOnly = flag === "--screenshot";

// --- The program, steered over its stdin ----------------------------------------
const child = spawn(bench, [], { stdio: ["pipe", "pipe", "inherit"] });
const lines = createInterface({ input: child.stdout });
const pending = [];
const queued = [];
lines.on("line", l => (pending.length ? pending.shift()(l) : queued.push(l)));
child.on("exit", code => { for (const p of pending.splice(0)) p(`fail "panel_bench ended (${code})"`); });
const nextLine = () => new Promise(resolve => (queued.length ? resolve(queued.shift()) : pending.push(resolve)));

async function send(command) {
  child.stdin.write(command + "\n");
  const answer = await nextLine();
  if (answer.startsWith("fail")) {
    const screen = answer.slice(5);
    throw new Error(`'${command}' failed; screen:\n${screen.startsWith('"') ? JSON.parse(screen) : screen}`);
  }
  return answer;
}
const key = k => send("key " + k);
const waitText = (text, row = -1) => send(`wait ${row} ${text}`);
const MENU = "Ovrin Sample Code - Board # 1";

let browser;
let failures = 0;
function check(ok, what) {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  if (!ok) failures++;
}

// Polls the page until `probe` returns a value that `good` accepts; returns
// the last value (bounded: WAIT_MS).
async function pageUntil(page, probe, good) {
  const deadline = Date.now() + WAIT_MS;
  let value;
  for (;;) {
    value = await page.evaluate(probe);
    if (good(value) || Date.now() > deadline) return value;
    await new Promise(r => setTimeout(r, 50));
  }
}

try {
  const port = Number((await nextLine()).split(" ")[1]);
  if (!(port > 0)) throw new Error("panel_bench started no panel");
  browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-dev-shm-usage"],
  });
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 980 });
  const requests = [];
  page.on("request", r => requests.push(r.url()));
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.waitForFunction(() => document.getElementById("link").textContent === "live", { timeout: WAIT_MS });

  await waitText("Please Make selection");
  await key("1");
  await waitText(MENU);

  if (!screenshotOnly) {
    // Entry 5, action A: every meter at -9.836 V.
    await key("5");
    await waitText("Press any key to continue....");
    await key(" ");
    await waitText("X - Return to main menu");
    await key("A");
    await waitText("Use a meter to verify all channels set to -9.836V.");
    const meters = await pageUntil(page,
      () => [0, 1, 2, 3].map(ch => parseFloat(document.getElementById("volts" + ch).textContent)),
      v => v.every(x => Math.abs(x + 9.836) <= 0.01));
    check(meters.every(x => Math.abs(x + 9.836) <= 0.01), `entry 5 A: meters read ${meters.join(", ")} V`);
    await key(" ");
    await waitText("X - Return to main menu");
    await key("X");
    await waitText(MENU);
  }

  // Entry 8: the scope shows the square wave, about 499 Hz, on every channel.
  await key("8");
  await waitText("Please Verify that all Channels are now at Zero Volts.");
  await key(" ");
  await waitText("Continuously Looping now...");
  await page.select("#timebase", "20");
  await page.select("#mode", "trig");
  const hz = await pageUntil(page,
    () => [0, 1, 2, 3].map(ch => document.getElementById("freq" + ch).textContent),
    v => v.every(t => Math.abs(parseFloat(t) - 499) < 5));
  check(hz.every(t => Math.abs(parseFloat(t) - 499) < 5 && t.endsWith(" Hz")), `entry 8: scope measures ${hz.join(", ")}`);
  // The page shows the trigger's state at its next frame after the mode
  // changed; a busy machine may not have drawn one yet.
  const trig = await pageUntil(page, () => document.getElementById("trigState").textContent, t => t === "trig'd");
  check(trig === "trig'd", `entry 8: triggered (${trig})`);
  if (screenshotOnly) {
    await page.screenshot({ path: shotPath });
    console.log(`screenshot: ${shotPath}`);
  }
  await key("X");
  await waitText(MENU);

  if (!screenshotOnly) {
    // Entry B: a pin switched on the page shows in the "DIO = " line.
    await key("B");
    await waitText("DIO = 00000000", 8);
    await page.click("#pin9");
    await page.click("#pin2");
    const shown = await send("wait 8 DIO = 00000204").then(() => true, () => false);
    check(shown, "entry B: pins 9 and 2 switched on the page read DIO = 00000204");
    await key("X");
    await waitText(MENU);

    // Entry 3: a source set on the page changes the reading of its channel.
    await key("3");
    await waitText("Selection: ");
    await key("2");
    await waitText("Connect All HI(+) and LO(-) inputs to INPUT RETURN.");
    await key(" ");
    await waitText("CH00", 4);
    await page.evaluate(() => {
      const tr = document.getElementById("input5");
      tr.querySelector(".kind").value = "dc";
      tr.querySelector(".level").value = "291";
      tr.querySelector(".amplitude").value = "0";
      tr.querySelector(".frequency").value = "0";
      tr.classList.add("dirty");
    });
    await page.click("#input5 .set");
    // Channel 5 is the sixth reading of row 4: "CH00   " then "%04X " each.
    const seen = await send("wait 4 0123 ").then(() => true, () => false);
    const row = JSON.parse(await send("screen")).split("\n")[4];
    check(seen && row.substr(7 + 5 * 5, 4) === "0123", `entry 3: channel 5 reads 0x123 after the page set it (${row.trim()})`);
    for (let pass = 0; pass < 3; pass++) await key(" ");
    await waitText(MENU);

    const outside = requests.filter(u => !u.startsWith(`http://127.0.0.1:${port}/`));
    check(outside.length === 0, `the page asked nothing outside the panel (${outside.join(" ") || "none"})`);
  }
} catch (e) {
  console.log("FAIL " + e.message);
  failures++;
} finally {
  if (browser) await browser.close();
  child.stdin.write("quit\n");
}
process.exitCode = failures ? 1 : 0;
