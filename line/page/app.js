// The line's page: asks the API every second and draws what it says.
// Every text from the records goes in through textContent, never as HTML.
"use strict";

const REFRESH_MS = 1000;  // the page's pace; stations write at most once a second a port
const KEYS = ["range", "from", "to", "station", "image"];
const SVG = "http://www.w3.org/2000/svg";

function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) node.setAttribute(k, v);
  for (const c of children) node.append(c instanceof Node ? c : document.createTextNode(String(c)));
  return node;
}

function svg(tag, attrs) {
  const node = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs || {})) node.setAttribute(k, String(v));
  return node;
}

// The view as the URL holds it, so that a view can be shared.
function currentQuery() {
  const params = new URLSearchParams(location.search);
  const parts = [];
  for (const k of KEYS) {
    const v = params.get(k);
    if (v !== null && v !== "") parts.push(k + "=" + encodeURIComponent(v));
  }
  return parts.join("&");
}

function fillForm() {
  const params = new URLSearchParams(location.search);
  const range = params.get("range");
  const custom = !range && (params.get("from") || params.get("to"));
  document.getElementById("f-range").value = custom ? "" : (range || "24h");
  for (const k of ["from", "to", "station", "image"]) document.getElementById("f-" + k).value = params.get(k) || "";
  showCustom();
}

function showCustom() {
  const custom = document.getElementById("f-range").value === "";
  for (const s of document.querySelectorAll("label.span")) s.hidden = !custom;
}

function applyForm(event) {
  event.preventDefault();
  const parts = [];
  const range = document.getElementById("f-range").value;
  if (range) parts.push("range=" + encodeURIComponent(range));
  for (const k of range ? ["station", "image"] : ["from", "to", "station", "image"]) {
    const v = document.getElementById("f-" + k).value.trim();
    if (v) parts.push(k + "=" + encodeURIComponent(v));
  }
  history.pushState(null, "", parts.length ? "?" + parts.join("&") : location.pathname);
  refreshNow();
}

function setStatus(text, down) {
  const status = document.getElementById("status");
  status.textContent = text;
  status.className = down ? "down" : "";
}

async function getJson(path) {
  const response = await fetch(path, { credentials: "same-origin", cache: "no-store" });
  if (response.status === 401) {
    location.assign("/login");
    throw new Error("log in first");
  }
  let body = null;
  try { body = await response.json(); } catch (e) { body = null; }
  if (!response.ok) {
    const error = new Error(body && body.error ? body.error : "HTTP " + response.status);
    error.status = response.status;
    throw error;
  }
  return body;
}

function figure(name, value) {
  return el("span", {}, el("b", { "data-figure": name }, value), " " + name.replace(/-/g, " "));
}

function setFigures(root, f) {
  const values = {
    "done": f.done, "failed": f.failed, "yield": f.yield,
    "first-pass-yield": f.first_pass_yield, "boards-per-hour": f.boards_per_hour,
  };
  for (const [name, value] of Object.entries(values)) {
    const node = root.querySelector('[data-figure="' + name + '"]');
    if (node) node.textContent = String(value);
  }
}

function portTile(port, live) {
  let state = "unknown", text = "no live state";
  if (live) {
    state = live.stuck ? "stuck" : live.state;
    text = live.state;
    if (live.state === "flashing" && live.percent !== null) text += " " + live.percent + " %";
    if (live.stuck) text += " (no word for " + live.age_seconds + " s)";
  }
  const tile = el("div", { "class": "port " + state, "data-port": port },
                  el("span", { "class": "name" }, port), el("span", { "class": "state" }, text));
  if (live && live.serial) tile.append(el("div", { "class": "board" }, "board " + live.serial));
  if (live && live.detail) tile.append(el("div", { "class": "detail" }, live.detail));
  if (live) tile.title = "since " + live.changed_at;
  return tile;
}

function drawStations(summary, live) {
  const grid = document.getElementById("stations-grid");
  const byStation = new Map();
  for (const s of summary.stations) byStation.set(s.station, { figures: s, ports: new Map() });
  for (const s of summary.stations) for (const p of s.ports) byStation.get(s.station).ports.set(p.port, null);
  for (const p of live.ports) {
    if (!byStation.has(p.station)) byStation.set(p.station, { figures: null, ports: new Map() });
    byStation.get(p.station).ports.set(p.port, p);
  }
  const names = [...byStation.keys()].sort();
  const list = document.getElementById("stations");
  list.replaceChildren(...names.map((n) => { const o = el("option"); o.value = n; return o; }));
  grid.replaceChildren(...names.map((name) => {
    const s = byStation.get(name);
    const f = s.figures || { done: 0, failed: 0, yield: 0, first_pass_yield: 0, boards_per_hour: 0 };
    const figures = el("div", { "class": "figures" },
      figure("done", f.done), figure("failed", f.failed), figure("yield", f.yield),
      figure("first-pass-yield", f.first_pass_yield), figure("boards-per-hour", f.boards_per_hour));
    const ports = el("div", { "class": "ports" },
      ...[...s.ports.keys()].sort().map((p) => portTile(p, s.ports.get(p))));
    const box = el("div", { "class": "station" }, el("h3", {}, name), figures, ports);
    box.dataset.station = name;
    return box;
  }));
}

// Bars (or dots) of one value of each bucket, on a floor..max scale.
function drawChart(id, series, key, max, dots, floor) {
  const width = 600, height = 180, left = 34, bottom = 20, top = 8;
  const chart = svg("svg", { viewBox: "0 0 " + width + " " + height, role: "img" });
  const top_value = max || Math.max(1, ...series.map((b) => b[key]));
  const low = floor || 0;
  chart.append(svg("line", { "class": "axis", x1: left, y1: height - bottom, x2: width, y2: height - bottom }));
  chart.append(svg("line", { "class": "axis", x1: left, y1: top, x2: left, y2: height - bottom }));
  const label = svg("text", { x: 2, y: top + 8 });
  label.textContent = String(Math.round(top_value));
  chart.append(label);
  const base = svg("text", { x: 2, y: height - bottom });
  base.textContent = String(low);
  chart.append(base);
  const step = series.length ? (width - left) / series.length : 0;
  series.forEach((b, i) => {
    const h = (height - bottom - top) * Math.max(0, b[key] - low) / (top_value - low);
    const x = left + i * step;
    const title = svg("title");
    title.textContent = b.at + ": " + b[key];
    const mark = dots
      ? svg("circle", { "class": "dot", cx: x + step / 2, cy: height - bottom - h, r: Math.min(4, Math.max(2, step / 3)) })
      : svg("rect", { "class": "bar", x: x + step * 0.1, y: height - bottom - h, width: Math.max(1, step * 0.8), height: h });
    mark.append(title);
    chart.append(mark);
  });
  if (series.length) {
    for (const [i, anchor] of [[0, "start"], [series.length - 1, "end"]]) {
      const t = svg("text", { x: i === 0 ? left : width, y: height - 6, "text-anchor": anchor });
      t.textContent = series[i].at.replace("T", " ").replace(":00:00Z", ":00").replace(" 00:00Z", "");
      chart.append(t);
    }
  }
  document.getElementById(id).replaceChildren(chart);
}

function fillTable(id, rows) {
  document.querySelector("#" + id + " tbody").replaceChildren(
    ...rows.map((cells) => el("tr", {}, ...cells.map((c) => el("td", {}, c === null || c === undefined ? "–" : c)))));
}

function drawDetails(d) {
  // Yield from the tens below its lowest point: a line at 90 to 100 % shows its dips.
  const lowest = Math.min(100, ...d.series.map((b) => b.yield));
  drawChart("chart-yield", d.series, "yield", 100, true, Math.max(0, Math.floor(lowest / 10) * 10 - 10));
  drawChart("chart-rate", d.series, "boards_per_hour", 0, false);
  fillTable("cycles", d.cycle_times.map((c) => [c.station, c.port, c.boards, c.median_seconds, c.p95_seconds]));
  fillTable("causes", d.failures.by_cause.map((c) => [c.boards, c.result, c.cause, c.last_at, c.last_text]));
  fillTable("last-failures", d.failures.last.map((f) => [f.started_at, f.station, f.port, f.serial, f.result, f.failure]));
  const pools = [];
  for (const p of d.pools) {
    pools.push([p.pool, "all", p.given, p["void"], p.in_run, p.left]);
    for (const l of p.leases) pools.push([p.pool, l.station, l.given, l["void"], l.in_run, l.left]);
  }
  fillTable("pools", pools);
}

let timer = null;
let generation = 0;

async function refresh() {
  const mine = ++generation;
  const query = currentQuery();
  const q = query ? "?" + query : "";
  const station = new URLSearchParams(location.search).get("station");
  const liveQuery = station ? "?range=all&station=" + encodeURIComponent(station) : "?range=all";
  document.getElementById("csv").href = "/api/v1/boards.csv" + q;
  try {
    const [summary, live, details] = await Promise.all([
      getJson("/api/v1/summary" + q), getJson("/api/v1/live" + liveQuery), getJson("/api/v1/details" + q)]);
    if (mine !== generation) return;
    setFigures(document.getElementById("tally"), summary.tally);
    drawStations(summary, live);
    drawDetails(details);
    setStatus(live.available ? "" : "no live state in these records (their schema is older)", false);
    document.getElementById("updated").textContent = "updated " + new Date().toISOString();
    document.body.dataset.ready = "yes";
  } catch (error) {
    if (mine !== generation) return;
    // fwline's answers say what is wrong ("records server not answering:
    // ..." when the database went away); no answer at all is fwline's own.
    if (error.status) setStatus(error.message, true);
    else setStatus("fwline not answering: " + error.message, true);
  }
}

function refreshNow() {
  clearTimeout(timer);
  refresh().finally(() => { timer = setTimeout(refreshNow, REFRESH_MS); });
}

document.addEventListener("DOMContentLoaded", () => {
  fillForm();
  document.getElementById("filters").addEventListener("submit", applyForm);
  document.getElementById("f-range").addEventListener("change", showCustom);
  window.addEventListener("popstate", () => { fillForm(); refreshNow(); });
  refreshNow();
});
