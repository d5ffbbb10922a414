#include "report/HtmlReport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "report/HtmlText.h"
#include "report/LogBins.h"
#include "report/RunSample.h"

namespace QEL {
namespace perf {
namespace {

// Bars of a distribution: about 20 a decade over three decades, fewer when
// a key spreads wider, so each stays wide enough to see.
constexpr size_t kMaxBins = 60;
constexpr size_t kMinBins = 12;
// Points over the run, over all keys: the page stays small and quick to
// draw however many spans and keys the capture has.
constexpr size_t kRunPointBudget = 200000;
constexpr size_t kMinBuckets = 50;
constexpr size_t kMaxBuckets = 1000;
// Keys charted, those of the largest totals: a capture of many thousands of
// keys (a pointer a call) still gives a page of a few megabytes. The table
// lists them all.
constexpr size_t kMaxChartedKeys = 200;

// One chart's frame, in SVG user units.
constexpr double kWidth = 660;
constexpr double kHeight = 210;
constexpr double kLeft = 58;
constexpr double kRight = 14;
constexpr double kTop = 12;
constexpr double kBottom = 34;
constexpr double kPlotHeight = kHeight - kTop - kBottom;
constexpr double kZeroBarWidth = 22;  // the bar of durations of 0 or below, left of the axis

constexpr char kStyle[] = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:16px 24px;color:#1d1d1f;background:#fff}
h1{font-size:22px;margin:0}h2{font-size:18px;margin:24px 0 8px}h3{font-size:15px;margin:12px 0 4px}
.version{color:#666;margin:2px 0 12px}
table{border-collapse:collapse;font-variant-numeric:tabular-nums}
th,td{padding:2px 8px;border-bottom:1px solid #e4e4e8;text-align:right;white-space:nowrap}
th{background:#f3f3f6;position:sticky;top:0}
th.t{text-align:left}td.t{text-align:left;white-space:normal;max-width:28em;overflow-wrap:break-word}
table.sortable th{cursor:pointer;user-select:none}
th[aria-sort=ascending]::after{content:" \25B2"}th[aria-sort=descending]::after{content:" \25BC"}
tr.marked td{background:#fff7e0}tr.over td{background:#fde8e6}
.note{color:#8a5a00}.over-note{color:#b42318;font-weight:600}
#filter{margin:0 0 8px;padding:3px 6px;width:20em}
article{border-top:1px solid #ddd;padding:12px 0}
.figs b{font-weight:600}.charts{display:flex;flex-wrap:wrap;gap:12px}
figure{margin:0}figcaption{color:#555;font-size:12px}
svg{width:660px;height:210px;background:#fafafc}
svg text{font:11px system-ui,sans-serif;fill:#444}
.axis{stroke:#888;stroke-width:1;fill:none}.tick{stroke:#ddd;stroke-width:1}
.bar{fill:#3b6fb6;fill-opacity:.75}.bar:hover{fill-opacity:1}
.base-line{fill:none;stroke:#d9822b;stroke-width:2}.base-bar{fill:none;stroke:#d9822b;stroke-width:2}
.mark{stroke:#222;stroke-width:1}.mark-base{stroke:#d9822b;stroke-width:1;stroke-dasharray:4 3}
.dots{fill:none;stroke:#3b6fb6;stroke-opacity:.7;stroke-width:4;stroke-linecap:round}
.slowest{fill:none;stroke:#c0392b;stroke-width:2}.p50{stroke:#222;stroke-dasharray:4 3}
.legend-current{color:#3b6fb6}.legend-base{color:#d9822b}
)";

// Sorts a table by the column clicked (numbers by their data-v, text by
// itself; again for the other way), and filters the keys by the text typed.
constexpr char kScript[] = R"(
"use strict";
(function () {
  function valueOf(cell) {
    if (cell.dataset.v === undefined) return cell.textContent;
    return cell.dataset.v === "" ? -Infinity : Number(cell.dataset.v);
  }
  function sortBy(table, column, header) {
    const body = table.tBodies[0];
    const rows = Array.from(body.rows);
    const numeric = rows.some((row) => row.cells[column] && row.cells[column].dataset.v !== undefined);
    const current = header.getAttribute("aria-sort");
    const descending = current ? current === "ascending" : numeric;
    for (const other of table.tHead.rows[0].cells) other.removeAttribute("aria-sort");
    header.setAttribute("aria-sort", descending ? "descending" : "ascending");
    const keyed = rows.map((row, index) => ({row, index, value: valueOf(row.cells[column])}));
    keyed.sort((a, b) => {
      let order = 0;
      if (typeof a.value === "number" && typeof b.value === "number") order = a.value - b.value;
      else order = String(a.value).localeCompare(String(b.value));
      if (descending) order = -order;
      return order !== 0 ? order : a.index - b.index;
    });
    body.append(...keyed.map((entry) => entry.row));
  }
  for (const table of document.querySelectorAll("table.sortable")) {
    const cells = table.tHead.rows[0].cells;
    for (let column = 0; column < cells.length; ++column) {
      cells[column].addEventListener("click", () => sortBy(table, column, cells[column]));
    }
  }
  const filter = document.getElementById("filter");
  if (filter) {
    filter.addEventListener("input", () => {
      const wanted = filter.value.toLowerCase();
      for (const element of document.querySelectorAll("[data-name]")) {
        element.hidden = wanted !== "" && !element.dataset.name.toLowerCase().includes(wanted);
      }
    });
  }
})();
)";

// Fewer bars for few spans, so that a bar holds more than one or two.
size_t BinsFor(uint64_t count) {
    const size_t wanted = 2 * static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(count))));
    return std::min(kMaxBins, std::max(kMinBins, wanted));
}

void Add(std::string& out, std::string_view text) {
    out.append(text.data(), text.size());
}

void Esc(std::string& out, std::string_view text) {
    AppendHtmlText(out, text);
}

std::string Number(int64_t value) {
    return std::to_string(value);
}

std::string Unsigned(uint64_t value) {
    return std::to_string(value);
}

std::string Fixed(double value, const char* format = "%.1f") {
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

// As --json prints it: to 0.1, or the library's integer average.
std::string MeanText(double value, bool integral) {
    if (integral) {
        return Number(static_cast<int64_t>(value));
    }
    return Fixed(std::round(value * 10) / 10);
}

// A duration in microseconds as an axis label: 1 us, 250 us, 1.5 ms, 2 s.
std::string DurationLabel(double us) {
    const double magnitude = std::fabs(us);
    if (magnitude >= 1e6) {
        return Fixed(us / 1e6, "%.3g") + " s";
    }
    if (magnitude >= 1e3) {
        return Fixed(us / 1e3, "%.3g") + " ms";
    }
    return Fixed(us, "%.3g") + " us";
}

// A table cell holding a figure: its text, and the value it sorts by.
void Cell(std::string& out, const char* column, const std::string& text, const std::string& value) {
    Add(out, "<td");
    if (column != nullptr) {
        Add(out, " data-col=\"");
        Add(out, column);
        Add(out, "\"");
    }
    Add(out, " data-v=\"");
    Add(out, value);
    Add(out, "\">");
    Add(out, text);
    Add(out, "</td>");
}

void Figure(std::string& out, const char* column, const std::string& text, const std::string& value) {
    Cell(out, column, text, value);
}

void NoFigure(std::string& out, const char* column) {
    Cell(out, column, "-", "");
}

void TextCell(std::string& out, std::string_view text, const char* column = nullptr) {
    Add(out, "<td class=\"t\"");
    if (column != nullptr) {
        Add(out, " data-col=\"");
        Add(out, column);
        Add(out, "\"");
    }
    Add(out, ">");
    Esc(out, text);
    Add(out, "</td>");
}

void Header(std::string& out, std::initializer_list<std::pair<const char*, bool>> columns) {
    Add(out, "<thead><tr>");
    for (const auto& [name, text] : columns) {
        Add(out, text ? "<th class=\"t\">" : "<th>");
        Add(out, name);
        Add(out, "</th>");
    }
    Add(out, "</tr></thead>");
}

// --- Charts ---

// Where values go along a logarithmic axis of `length` units from `offset`.
struct LogScale {
    double low = 1;
    double high = 10;
    double offset = 0;
    double length = 1;
    bool flipped = false;  // a vertical axis: larger values upwards

    double At(double value) const {
        const double lowLog = std::log10(low);
        const double range = std::log10(high) - lowLog;
        double share = range <= 0 ? 0.5 : (std::log10(std::max(value, low)) - lowLog) / range;
        share = std::min(std::max(share, 0.0), 1.0);
        return flipped ? offset + length - share * length : offset + share * length;
    }
};

// Ticks along a logarithmic axis: the powers of ten within it, or 1-2-5
// steps when it spans less than a decade, or its ends.
std::vector<double> LogTicks(double low, double high) {
    std::vector<double> ticks;
    for (const std::vector<double>& steps : {std::vector<double>{1}, std::vector<double>{1, 2, 5}}) {
        ticks.clear();
        for (double decade = std::pow(10, std::floor(std::log10(low))); decade <= high; decade *= 10) {
            for (const double step : steps) {
                const double value = decade * step;
                if (value >= low && value <= high) {
                    ticks.push_back(value);
                }
            }
        }
        if (ticks.size() >= 2) {
            return ticks;
        }
    }
    return {low, high};
}

void SvgOpen(std::string& out, const char* kind, std::string_view label) {
    Add(out, "<svg class=\"");
    Add(out, kind);
    Add(out, "\" viewBox=\"0 0 660 210\" role=\"img\" aria-label=\"");
    Esc(out, label);
    Add(out, "\">");
}

void Text(std::string& out, double x, double y, const std::string& text, const char* anchor = "middle") {
    Add(out, "<text x=\"" + Fixed(x) + "\" y=\"" + Fixed(y) + "\" text-anchor=\"" + anchor + "\">");
    Esc(out, text);
    Add(out, "</text>");
}

void Line(std::string& out, const char* kind, double x1, double y1, double x2, double y2) {
    Add(out, "<line class=\"" + std::string(kind) + "\" x1=\"" + Fixed(x1) + "\" y1=\"" + Fixed(y1) + "\" x2=\"" +
                 Fixed(x2) + "\" y2=\"" + Fixed(y2) + "\"/>");
}

void LogAxisX(std::string& out, const LogScale& scale) {
    const double bottom = kTop + kPlotHeight;
    Line(out, "axis", scale.offset, bottom, scale.offset + scale.length, bottom);
    double last = -1e9;
    for (const double tick : LogTicks(scale.low, scale.high)) {
        const double x = scale.At(tick);
        if (x - last < 40) {
            continue;
        }
        last = x;
        Line(out, "tick", x, kTop, x, bottom);
        Text(out, x, bottom + 14, DurationLabel(tick), x > kWidth - kRight - 24 ? "end" : "middle");
    }
}

void LogAxisY(std::string& out, const LogScale& scale) {
    Line(out, "axis", kLeft, kTop, kLeft, kTop + kPlotHeight);
    double last = 1e9;
    for (const double tick : LogTicks(scale.low, scale.high)) {
        const double y = scale.At(tick);
        if (last - y < 16) {
            continue;
        }
        last = y;
        Line(out, "tick", kLeft, y, kWidth - kRight, y);
        Text(out, kLeft - 4, y + 4, DurationLabel(tick), "end");
    }
}

// A distribution: what one capture gives one chart.
struct Distribution {
    LogBins bins;
    uint64_t count = 0;
    const DurationSummary* figures = nullptr;
};

std::string RangeText(const LogBins& bins, size_t bin) {
    const int64_t from = bins.edges[bin];
    const int64_t to = bins.edges[bin + 1] - 1;
    return (from == to ? Number(from) : Number(from) + "-" + Number(to)) + " us";
}

// The bars of `current`, and with `base` its outline over them. Shares of
// each capture's spans when there are two, counts when one.
void AppendHistogram(std::string& out, const Distribution& current, const Distribution* base, std::string_view label) {
    SvgOpen(out, "hist", label);
    const LogBins& bins = current.bins;
    const bool zeroBar = current.bins.notPositive > 0 || (base != nullptr && base->bins.notPositive > 0);
    LogScale x;
    x.offset = kLeft + (zeroBar ? kZeroBarWidth + 8 : 0);
    x.length = kWidth - kRight - x.offset;
    x.low = static_cast<double>(bins.edges.empty() ? 1 : bins.edges.front());
    x.high = static_cast<double>(bins.edges.empty() ? 10 : bins.edges.back());
    const auto share = [](uint64_t n, const Distribution& d) {
        return d.count == 0 ? 0.0 : static_cast<double>(n) / static_cast<double>(d.count);
    };
    double top = 0;
    for (const Distribution* d : {&current, base}) {
        if (d == nullptr) {
            continue;
        }
        top = std::max(top, share(d->bins.notPositive, *d));
        for (const uint64_t n : d->bins.counts) {
            top = std::max(top, share(n, *d));
        }
    }
    const double bottom = kTop + kPlotHeight;
    const auto yOf = [&](double s) { return top <= 0 ? bottom : bottom - s / top * kPlotHeight; };
    LogAxisX(out, x);
    Line(out, "axis", kLeft, kTop, kLeft, bottom);
    if (base == nullptr) {
        Text(out, kLeft - 4, kTop + 8, Fixed(top * static_cast<double>(current.count), "%.0f"), "end");
    } else {
        Text(out, kLeft - 4, kTop + 8, Fixed(top * 100, "%.3g") + "%", "end");
    }
    Text(out, kLeft - 4, bottom, "0", "end");
    const auto bar = [&](const char* kind, double left, double right, uint64_t n, const Distribution& d,
                         const std::string& range) {
        const double y = yOf(share(n, d));
        Add(out, "<rect class=\"" + std::string(kind) + "\" x=\"" + Fixed(left) + "\" y=\"" + Fixed(y) + "\" width=\"" +
                     Fixed(std::max(right - left, 0.6)) + "\" height=\"" + Fixed(bottom - y) + "\" data-n=\"" +
                     Unsigned(n) + "\"><title>");
        Esc(out, range + ": " + Unsigned(n) + (n == 1 ? " span" : " spans"));
        Add(out, "</title></rect>");
    };
    if (current.bins.notPositive > 0) {
        bar("bar", kLeft + 4, kLeft + 4 + kZeroBarWidth, current.bins.notPositive, current, "0 us or below");
    }
    if (zeroBar) {
        Text(out, kLeft + 4 + kZeroBarWidth / 2, bottom + 14, "<=0");
    }
    for (size_t i = 0; i < bins.counts.size(); ++i) {
        if (bins.counts[i] > 0) {
            bar("bar", x.At(static_cast<double>(bins.edges[i])), x.At(static_cast<double>(bins.edges[i + 1])),
                bins.counts[i], current, RangeText(bins, i));
        }
    }
    if (base != nullptr) {
        // The base as an outline over the same bins.
        std::string path = "M" + Fixed(x.At(x.low)) + " " + Fixed(bottom);
        for (size_t i = 0; i < base->bins.counts.size(); ++i) {
            path += "V" + Fixed(yOf(share(base->bins.counts[i], *base))) + "H" +
                    Fixed(x.At(static_cast<double>(base->bins.edges[i + 1])));
        }
        path += "V" + Fixed(bottom);
        Add(out, "<path class=\"base-line\" d=\"" + path + "\" data-count=\"" + Unsigned(base->count) +
                     "\"><title>base</title></path>");
        if (base->bins.notPositive > 0) {
            const double y = yOf(share(base->bins.notPositive, *base));
            Add(out, "<rect class=\"base-bar\" x=\"" + Fixed(kLeft + 4) + "\" y=\"" + Fixed(y) + "\" width=\"" +
                         Fixed(kZeroBarWidth) + "\" height=\"" + Fixed(bottom - y) + "\"/>");
        }
    }
    const auto marks = [&](const DurationSummary& figures, const char* kind, double labelY, bool all) {
        const std::pair<const char*, int64_t> values[] = {
            {"p50", figures.p50}, {"p90", figures.p90}, {"p99", figures.p99}};
        double y = labelY;
        for (const auto& [name, value] : values) {
            if ((!all && std::string_view(name) == "p90") || value < 1) {
                continue;
            }
            // In the middle of the value's 1 us, as the bars hold it.
            const double at = x.At(static_cast<double>(value) + 0.5);
            Line(out, kind, at, kTop, at, bottom);
            Text(out, at + 3, y, name, "start");
            y += 12;
        }
    };
    marks(*current.figures, "mark", kTop + 10, true);
    if (base != nullptr) {
        marks(*base->figures, "mark-base", kTop + 46, false);
    }
    Add(out, "</svg>");
}

// A step of 1, 2 or 5 times a power of ten, for about `parts` ticks over `range`.
double NiceStep(double range, int parts) {
    const double raw = range / parts;
    const double power = std::pow(10, std::floor(std::log10(raw)));
    for (const double step : {1.0, 2.0, 5.0}) {
        if (raw <= step * power) {
            return step * power;
        }
    }
    return 10 * power;
}

struct RunFrame {
    uint64_t first = 0;
    uint64_t last = 0;
    size_t buckets = kMaxBuckets;
};

void AppendRun(std::string& out, const std::vector<RunPoint>& points, const DurationSummary& figures,
               const RunFrame& frame, std::string_view label) {
    SvgOpen(out, "run", label);
    const double left = kLeft;
    const double width = kWidth - kRight - kLeft;
    const double bottom = kTop + kPlotHeight;
    const double range = static_cast<double>(frame.last - frame.first);
    const auto xOf = [&](uint64_t start) {
        const double offset = static_cast<double>(start - std::min(start, frame.first));
        return range <= 0 ? left + width / 2 : left + offset / range * width;
    };
    LogScale y;
    // Inset, so the fastest and the slowest spans stand clear of the frame.
    y.offset = kTop + 6;
    y.length = kPlotHeight - 12;
    y.flipped = true;
    y.low = static_cast<double>(std::max<int64_t>(figures.min, 1));
    y.high = static_cast<double>(std::max<int64_t>(figures.max, 1));
    if (y.high <= y.low) {
        y.low = std::max(1.0, y.low / 2);
        y.high = y.high * 2;
    }
    const auto yOf = [&](int64_t duration) { return duration < 1 ? bottom : y.At(static_cast<double>(duration)); };
    LogAxisY(out, y);
    Line(out, "axis", left, bottom, left + width, bottom);
    if (range > 0) {
        const double seconds = range / 1e6;
        const double step = NiceStep(seconds, 6);
        for (double at = 0; at <= seconds * 1.0000001; at += step) {
            const double x = left + at / seconds * width;
            Line(out, "tick", x, kTop, x, bottom);
            Text(out, x, bottom + 14, Fixed(at, "%.4g") + " s", x > kWidth - kRight - 24 ? "end" : "middle");
        }
    }
    if (figures.p50 >= 1) {
        Line(out, "p50", left, yOf(figures.p50), left + width, yOf(figures.p50));
        Text(out, left + width - 2, yOf(figures.p50) - 3, "p50", "end");
    }
    std::string path;
    path.reserve(points.size() * 14);
    const RunPoint* slowest = nullptr;
    for (const RunPoint& point : points) {
        path += "M" + Fixed(xOf(point.start)) + " " + Fixed(yOf(point.duration)) + "h0";
        if (slowest == nullptr || point.duration > slowest->duration) {
            slowest = &point;
        }
    }
    Add(out, "<path class=\"dots\" d=\"" + path + "\" data-points=\"" + Unsigned(points.size()) + "\"/>");
    if (slowest != nullptr) {
        const double at = static_cast<double>(slowest->start - std::min(slowest->start, frame.first)) / 1e6;
        Add(out, "<circle class=\"slowest\" cx=\"" + Fixed(xOf(slowest->start)) + "\" cy=\"" +
                     Fixed(yOf(slowest->duration)) + "\" r=\"5\" data-v=\"" + Number(slowest->duration) + "\"><title>");
        Esc(out, "slowest span: " + Number(slowest->duration) + " us, at " + Fixed(at, "%.6f") + " s");
        Add(out, "</title></circle>");
    }
    Add(out, "</svg>");
}

// --- The page ---

// The pointers' names as the page shows them, by the report's index: the
// files their lines came from after those that another pointer of the
// capture shares (the host lines of two LOGs are both "1-0").
std::vector<std::string> PointerLabels(const CaptureResult& capture, const std::vector<PointerReport>& report) {
    std::vector<std::string> labels;
    std::map<std::string, size_t> uses;
    for (const PointerReport& pointer : report) {
        labels.push_back(PointerNameWithPid(*pointer.pointer));
        ++uses[labels.back()];
    }
    for (size_t i = 0; i < report.size(); ++i) {
        if (uses[labels[i]] > 1) {
            labels[i] += " in " + FilesOf(capture, *report[i].pointer);
        }
    }
    return labels;
}

bool HasSkippedLines(const CaptureResult& capture, const PointerResult& pointer) {
    for (const uint32_t number : pointer.captures) {
        if (number >= 1 && number <= capture.captures.size() && capture.captures[number - 1].skippedLines > 0) {
            return true;
        }
    }
    return false;
}

// `rows`: name each file's row by its place, as --json lists the files.
void AppendCaptureFacts(std::string& out, const CaptureResult& capture, const char* id, bool rows) {
    Add(out, "<div class=\"facts\" id=\"");
    Add(out, id);
    Add(out, "\"><table class=\"sortable\">");
    Header(out, {{"file", true}, {"skipped lines", false}});
    Add(out, "<tbody>");
    for (size_t k = 0; k < capture.captures.size(); ++k) {
        const CaptureFile& file = capture.captures[k];
        Add(out, rows ? "<tr data-row=\"f" + Unsigned(k) + "\">" : std::string("<tr>"));
        TextCell(out, file.name, "file");
        Figure(out, "skippedLines", Unsigned(file.skippedLines), Unsigned(file.skippedLines));
        Add(out, "</tr>");
    }
    Add(out, "</tbody></table><p>");
    Add(out, "<span data-col=\"skippedLines\">" + Unsigned(capture.skippedLines) + "</span> damaged perf ");
    Add(out, capture.skippedLines == 1 ? "line" : "lines");
    Add(out, " skipped, not read");
    if (capture.skippedLines > 0) {
        Add(out, "; the first: <code data-col=\"firstSkipped\">");
        Esc(out, capture.firstSkipped);
        Add(out, "</code>");
    }
    Add(out, ". <span data-col=\"negativeSpans\">" + Unsigned(capture.negativeSpans) + "</span> " +
                 (capture.negativeSpans == 1 ? "span" : "spans") +
                 " below 0 (an END earlier than its START: the wall clock stepped back).</p></div>");
}

void AppendPointers(std::string& out, const CaptureResult& capture, const std::vector<PointerReport>& report) {
    Add(out, "<table class=\"sortable\" id=\"pointers\">");
    Header(
        out,
        {{"pointer", true}, {"pid", false}, {"description", true}, {"from", true}, {"calls", false}, {"files", true}});
    Add(out, "<tbody>");
    for (size_t i = 0; i < report.size(); ++i) {
        const PointerResult& pointer = *report[i].pointer;
        Add(out, "<tr data-row=\"" + Unsigned(i) + "\">");
        TextCell(out, PointerName(pointer), "id");
        if (pointer.pid != 0) {
            Figure(out, "pid", Unsigned(pointer.pid), Unsigned(pointer.pid));
        } else {
            Cell(out, nullptr, "", "");
        }
        TextCell(out, pointer.desc, "desc");
        TextCell(out, SourceName(pointer.source), "source");
        Figure(out, "callCount", Unsigned(pointer.callCount), Unsigned(pointer.callCount));
        TextCell(out, FilesOf(capture, pointer));
        Add(out, "</tr>");
    }
    Add(out, "</tbody></table>");
}

std::string KeyId(size_t pointer, size_t key) {
    return Unsigned(pointer) + "." + Unsigned(key);
}

// The figures of one key as the overview's cells, named as --json names them.
void AppendKeyFigures(std::string& out, const KeyReport& key, bool points) {
    const DurationSummary& d = key.durations;
    Figure(out, "count", Unsigned(d.count), Unsigned(d.count));
    const std::pair<const char*, int64_t> percentiles[] = {
        {"min", d.min}, {"p50", d.p50}, {"p90", d.p90}, {"p99", d.p99}};
    for (const auto& [name, value] : percentiles) {
        if (key.hasPercentiles) {
            Figure(out, name, Number(value), Number(value));
        } else {
            NoFigure(out, name);
        }
    }
    if (d.count > 0) {
        Figure(out, "max", Number(d.max), Number(d.max));
        const std::string mean = MeanText(d.mean, key.integerMean);
        Figure(out, "mean", mean, mean);
    } else {
        NoFigure(out, "max");
        NoFigure(out, "mean");
    }
    Figure(out, "total", Number(d.total), Number(d.total));
    if (points) {
        Figure(out, "normal", Unsigned(key.normalCount), Unsigned(key.normalCount));
        Figure(out, "unpairedEnds", Unsigned(key.unpairedEndCount), Unsigned(key.unpairedEndCount));
    } else {
        NoFigure(out, "normal");
        NoFigure(out, "unpairedEnds");
    }
}

std::string Notes(const KeyReport& key, bool skipped) {
    std::string notes;
    const auto note = [&notes](const std::string& text) { notes += (notes.empty() ? "" : "; ") + text; };
    if (key.negativeSpans > 0) {
        note(Unsigned(key.negativeSpans) + " below 0");
    }
    if (key.unpairedEndCount > 0) {
        note(Unsigned(key.unpairedEndCount) + " unpaired END" + (key.unpairedEndCount == 1 ? "" : "s"));
    }
    if (skipped) {
        note("skipped lines in its files");
    }
    return notes;
}

void AppendOverview(std::string& out, const CaptureResult& capture, const std::vector<PointerReport>& report) {
    Add(out,
        "<section id=\"overview\"><h2>Keys</h2>"
        "<input id=\"filter\" type=\"search\" placeholder=\"filter keys and descriptions\" aria-label=\"filter\">"
        "<table class=\"sortable\" id=\"keys\">");
    Header(out, {{"pointer", true},
                 {"description", true},
                 {"key", true},
                 {"count", false},
                 {"min", false},
                 {"p50", false},
                 {"p90", false},
                 {"p99", false},
                 {"max", false},
                 {"mean", false},
                 {"total", false},
                 {"NORMAL", false},
                 {"unpaired END", false},
                 {"notes", true}});
    Add(out, "<tbody>");
    const std::vector<std::string> labels = PointerLabels(capture, report);
    for (size_t i = 0; i < report.size(); ++i) {
        const PointerResult& pointer = *report[i].pointer;
        const bool skipped = HasSkippedLines(capture, pointer);
        const bool points = pointer.source != PointerSource::kStatistics;
        for (size_t j = 0; j < report[i].keys.size(); ++j) {
            const KeyReport& key = report[i].keys[j];
            const std::string notes = Notes(key, skipped);
            Add(out,
                "<tr data-row=\"" + KeyId(i, j) + "\"" + (notes.empty() ? "" : " class=\"marked\"") + " data-name=\"");
            Esc(out, pointer.desc + " " + key.key);
            Add(out, "\">");
            TextCell(out, labels[i]);
            TextCell(out, pointer.desc);
            Add(out, "<td class=\"t\" data-col=\"key\">");
            if (key.hasPercentiles) {
                Add(out, "<a href=\"#k" + KeyId(i, j) + "\">");
                Esc(out, key.key);
                Add(out, "</a>");
            } else {
                Esc(out, key.key);
            }
            Add(out, "</td>");
            AppendKeyFigures(out, key, points);
            Add(out, "<td class=\"t note\">");
            Esc(out, notes);
            Add(out, "</td></tr>");
        }
    }
    Add(out, "</tbody></table>");
    if (!capture.unattributedUnpairedEnds.empty()) {
        Add(out,
            "<h3>Unpaired ENDs of Error lines that match no pointer's points</h3><table class=\"sortable\" "
            "id=\"unattributed\">");
        Header(out, {{"key", true}, {"count", false}});
        Add(out, "<tbody>");
        for (size_t i = 0; i < capture.unattributedUnpairedEnds.size(); ++i) {
            const auto& [key, count] = capture.unattributedUnpairedEnds[i];
            Add(out, "<tr data-row=\"u" + Unsigned(i) + "\">");
            TextCell(out, key, "key");
            Figure(out, "count", Unsigned(count), Unsigned(count));
            Add(out, "</tr>");
        }
        Add(out, "</tbody></table>");
    }
    Add(out, "</section>");
}

// The figures of a key above its charts, named as in the overview.
void AppendHeadline(std::string& out, const KeyReport& key) {
    const DurationSummary& d = key.durations;
    const auto figure = [&out](const char* label, const char* column, const std::string& text) {
        Add(out, label);
        Add(out, " <b data-col=\"");
        Add(out, column);
        Add(out, "\">");
        Add(out, text);
        Add(out, "</b> us &middot; ");
    };
    Add(out, "<p class=\"figs\"><b data-col=\"count\">" + Unsigned(d.count) + "</b> spans &middot; ");
    figure("p50", "p50", Number(d.p50));
    figure("p90", "p90", Number(d.p90));
    figure("p99", "p99", Number(d.p99));
    figure("max", "max", Number(d.max));
    figure("mean", "mean", MeanText(d.mean, key.integerMean));
    Add(out, "<b data-col=\"normal\">" + Unsigned(key.normalCount) + "</b> NORMAL points &middot; <b data-col=\"" +
                 "unpairedEnds\">" + Unsigned(key.unpairedEndCount) + "</b> unpaired ENDs");
    if (key.negativeSpans > 0) {
        Add(out, " &middot; <span class=\"note\"><b data-col=\"negativeSpans\">" + Unsigned(key.negativeSpans) +
                     "</b> " + (key.negativeSpans == 1 ? "span" : "spans") + " below 0</span>");
    }
    Add(out, "</p>");
}

void AppendKeySections(std::string& out, const CaptureResult& capture, const std::vector<PointerReport>& report) {
    RunFrame frame;
    bool anyStart = false;
    size_t series = 0;
    bool haveTimes = true;
    for (const PointerResult& pointer : capture.pointers) {
        for (const KeyData& data : pointer.keys) {
            if (data.durations.empty()) {
                continue;
            }
            ++series;
            haveTimes = haveTimes && data.starts.size() == data.durations.size();
            for (const uint64_t start : data.starts) {
                frame.first = anyStart ? std::min(frame.first, start) : start;
                frame.last = anyStart ? std::max(frame.last, start) : start;
                anyStart = true;
            }
        }
    }
    if (series == 0) {
        return;
    }
    // The keys charted: by total, largest first, then in the table's order.
    std::vector<std::tuple<int64_t, size_t, size_t>> byTotal;  // total, pointer, key
    for (size_t i = 0; i < report.size(); ++i) {
        for (size_t j = 0; j < report[i].keys.size(); ++j) {
            if (report[i].keys[j].hasPercentiles) {
                byTotal.emplace_back(report[i].keys[j].durations.total, i, j);
            }
        }
    }
    const size_t charted = std::min(byTotal.size(), kMaxChartedKeys);
    std::partial_sort(byTotal.begin(), byTotal.begin() + static_cast<std::ptrdiff_t>(charted), byTotal.end(),
                      [](const auto& a, const auto& b) {
                          if (std::get<0>(a) != std::get<0>(b)) {
                              return std::get<0>(a) > std::get<0>(b);
                          }
                          return std::make_pair(std::get<1>(a), std::get<2>(a)) <
                                 std::make_pair(std::get<1>(b), std::get<2>(b));
                      });
    std::set<std::pair<size_t, size_t>> chosen;
    for (size_t n = 0; n < charted; ++n) {
        chosen.emplace(std::get<1>(byTotal[n]), std::get<2>(byTotal[n]));
    }
    series = std::max<size_t>(charted, 1);
    frame.buckets = std::min(kMaxBuckets, std::max(kMinBuckets, kRunPointBudget / (2 * series)));
    Add(out,
        "<section id=\"charts\"><h2>Per key</h2><p>Each distribution counts every span of the key in bars of "
        "equal width on a logarithmic time axis (p50, p90 and p99 marked). Over the run, each span's cost "
        "against its START, from the first START of the capture");
    Add(out, " (with more than " + Unsigned(2 * frame.buckets) + " spans, the slowest and the fastest of each " +
                 Unsigned(frame.buckets) + "th of the run: the slowest span of the key is always drawn, circled).");
    if (charted < byTotal.size()) {
        Add(out, " <span id=\"not-charted\">Charted: the " + Unsigned(charted) + " keys of the largest totals; the " +
                     Unsigned(byTotal.size() - charted) + " others are in the table above.</span>");
    }
    Add(out, "</p>");
    const std::vector<std::string> labels = PointerLabels(capture, report);
    for (size_t i = 0; i < report.size(); ++i) {
        const PointerResult& pointer = *report[i].pointer;
        for (size_t j = 0; j < report[i].keys.size(); ++j) {
            const KeyReport& key = report[i].keys[j];
            if (!key.hasPercentiles || chosen.count({i, j}) == 0) {
                continue;
            }
            const KeyData* data = nullptr;
            for (const KeyData& candidate : pointer.keys) {
                if (candidate.key == key.key) {
                    data = &candidate;
                }
            }
            if (data == nullptr) {
                continue;
            }
            const std::string name = "pointer " + labels[i] + " \"" + pointer.desc + "\" " + key.key;
            Add(out,
                "<article class=\"key\" id=\"k" + KeyId(i, j) + "\" data-row=\"" + KeyId(i, j) + "\" data-name=\"");
            Esc(out, pointer.desc + " " + key.key);
            Add(out, "\"><h3>");
            Esc(out, key.key);
            Add(out, " <small>pointer ");
            Esc(out, labels[i] + " \"" + pointer.desc + "\"");
            Add(out, "</small></h3>");
            AppendHeadline(out, key);
            Distribution distribution;
            distribution.bins = LogBins::Spanning(key.durations.min, key.durations.max, BinsFor(key.durations.count));
            distribution.bins.Count(data->durations);
            distribution.count = key.durations.count;
            distribution.figures = &key.durations;
            Add(out, "<div class=\"charts\"><figure><figcaption>distribution</figcaption>");
            AppendHistogram(out, distribution, nullptr, "distribution of " + name);
            Add(out, "</figure>");
            if (haveTimes) {
                Add(out, "<figure><figcaption>over the run</figcaption>");
                AppendRun(out, SampleRun(data->starts, data->durations, frame.first, frame.last, frame.buckets),
                          key.durations, frame, "durations over the run of " + name);
                Add(out, "</figure>");
            }
            Add(out, "</div></article>");
        }
    }
    Add(out, "</section>");
}

// --- The comparison ---

double PercentChange(double base, double current) {
    return (current - base) * 100.0 / base;
}

// A change's base, current and percent cells, as ComparisonJson gives them.
void AppendChange(std::string& out, const std::string& name, bool known, double base, double current, bool integral,
                  double* increase) {
    const std::string baseColumn = name + ".base";
    const std::string currentColumn = name + ".current";
    const std::string percentColumn = name + ".percent";
    if (!known) {
        NoFigure(out, baseColumn.c_str());
        NoFigure(out, currentColumn.c_str());
        NoFigure(out, percentColumn.c_str());
        return;
    }
    const auto text = [integral](double value) {
        return integral ? Number(static_cast<int64_t>(value)) : Fixed(std::round(value * 10) / 10);
    };
    Figure(out, baseColumn.c_str(), text(base), text(base));
    Figure(out, currentColumn.c_str(), text(current), text(current));
    if (base <= 0) {
        Cell(out, percentColumn.c_str(), "n/a", "");
        return;
    }
    const double percent = std::round(PercentChange(base, current) * 10) / 10;
    Figure(out, percentColumn.c_str(), Fixed(percent, "%+.1f") + "%", Fixed(percent));
    if (increase != nullptr) {
        *increase = std::max(*increase, percent);
    }
}

struct ComparedRow {
    size_t index = 0;  // in the comparison, as --json lists it
    double increase = -std::numeric_limits<double>::infinity();
    bool over = false;
    std::string cells;
};

void CountPooled(const CaptureResult& capture, const KeyComparison& entry, LogBins& bins) {
    for (const PointerResult& pointer : capture.pointers) {
        if (pointer.desc != entry.desc) {
            continue;
        }
        for (const KeyData& data : pointer.keys) {
            if (data.key == entry.key) {
                bins.Count(data.durations);
            }
        }
    }
}

void AppendComparison(std::string& out, const CaptureResult& capture, const HtmlComparison& comparison) {
    const std::vector<KeyComparison>& keys = *comparison.keys;
    std::vector<ComparedRow> rows;
    size_t over = 0;
    for (size_t n = 0; n < keys.size(); ++n) {
        const KeyComparison& entry = keys[n];
        const DurationSummary& b = entry.base.durations;
        const DurationSummary& c = entry.current.durations;
        const bool percentiles = entry.base.hasPercentiles && entry.current.hasPercentiles;
        ComparedRow row;
        row.index = n;
        row.over = comparison.hasMaxIncrease && !Increases({entry}, comparison.maxIncrease).empty();
        over += row.over ? 1 : 0;
        std::string& cells = row.cells;
        TextCell(cells, entry.desc, "desc");
        Add(cells, "<td class=\"t\" data-col=\"key\">");
        if (percentiles) {
            Add(cells, "<a href=\"#c" + Unsigned(n) + "\">");
            Esc(cells, entry.key);
            Add(cells, "</a>");
        } else {
            Esc(cells, entry.key);
        }
        Add(cells, "</td>");
        AppendChange(cells, "count", true, static_cast<double>(b.count), static_cast<double>(c.count), true, nullptr);
        AppendChange(cells, "p50", percentiles, static_cast<double>(b.p50), static_cast<double>(c.p50), true,
                     &row.increase);
        AppendChange(cells, "p99", percentiles, static_cast<double>(b.p99), static_cast<double>(c.p99), true,
                     &row.increase);
        AppendChange(cells, "mean", b.count > 0 && c.count > 0, b.mean, c.mean,
                     entry.base.integerMean && entry.current.integerMean, &row.increase);
        const bool judged = std::isfinite(row.increase);
        Cell(cells, nullptr, judged ? Fixed(row.increase, "%+.1f") + "%" : "-", judged ? Fixed(row.increase) : "");
        Add(cells, row.over ? "<td class=\"t over-note\">over</td>" : "<td class=\"t\"></td>");
        rows.push_back(std::move(row));
    }
    // The largest increase first; keys without one last.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ComparedRow& a, const ComparedRow& b) { return a.increase > b.increase; });

    Add(out, "<section id=\"comparison\"><h2>Compared with ");
    Esc(out, comparison.baseName);
    Add(out,
        "</h2><p>Base &rarr; this capture, per description and key present in both (pointers of one "
        "description taken together); sorted by the largest increase of p50, p99 and mean.");
    if (comparison.hasMaxIncrease) {
        Add(out, " <span class=\"" + std::string(over > 0 ? "over-note" : "") + "\" id=\"over-count\">" +
                     Unsigned(over) + (over == 1 ? " key" : " keys") + " over +" + Fixed(comparison.maxIncrease, "%g") +
                     "%</span>" + (over > 0 ? " (qel-perf exits with status 3)." : "."));
    }
    Add(out, "</p>");
    if (keys.empty()) {
        Add(out, "<p>No key in common.</p></section>");
        return;
    }
    Add(out, "<table class=\"sortable\" id=\"changes\">");
    Header(out, {{"description", true},
                 {"key", true},
                 {"count base", false},
                 {"count", false},
                 {"count %", false},
                 {"p50 base", false},
                 {"p50", false},
                 {"p50 %", false},
                 {"p99 base", false},
                 {"p99", false},
                 {"p99 %", false},
                 {"mean base", false},
                 {"mean", false},
                 {"mean %", false},
                 {"increase", false},
                 {"limit", true}});
    Add(out, "<tbody>");
    for (const ComparedRow& row : rows) {
        const KeyComparison& entry = keys[row.index];
        Add(out,
            "<tr data-row=\"c" + Unsigned(row.index) + "\"" + (row.over ? " class=\"over\"" : "") + " data-name=\"");
        Esc(out, entry.desc + " " + entry.key);
        Add(out, "\">");
        Add(out, row.cells);
        Add(out, "</tr>");
    }
    Add(out, "</tbody></table>");
    if (comparison.base != nullptr) {
        Add(out, "<h3>The base capture</h3>");
        AppendCaptureFacts(out, *comparison.base, "base-facts", false);
    }
    size_t overlaid = 0;
    for (const ComparedRow& row : rows) {
        const KeyComparison& entry = keys[row.index];
        if (!entry.base.hasPercentiles || !entry.current.hasPercentiles || comparison.base == nullptr) {
            continue;
        }
        // The keys of the largest increases, as the table lists them.
        if (++overlaid > kMaxChartedKeys) {
            break;
        }
        const DurationSummary& b = entry.base.durations;
        const DurationSummary& c = entry.current.durations;
        Add(out, "<article class=\"compared\" id=\"c" + Unsigned(row.index) + "\" data-name=\"");
        Esc(out, entry.desc + " " + entry.key);
        Add(out, "\"><h3>");
        Esc(out, entry.key);
        Add(out, " <small>\"");
        Esc(out, entry.desc);
        Add(out, "\"</small>");
        if (row.over) {
            Add(out, " <span class=\"over-note\">over the limit</span>");
        }
        Add(out, "</h3><p class=\"figs\">p50 " + Number(b.p50) + " &rarr; " + Number(c.p50) + " us &middot; p99 " +
                     Number(b.p99) + " &rarr; " + Number(c.p99) + " us &middot; " + Unsigned(b.count) + " &rarr; " +
                     Unsigned(c.count) + " spans</p>");
        Distribution current;
        Distribution base;
        current.bins = LogBins::Spanning(std::min(b.min, c.min), std::max(b.max, c.max), BinsFor(b.count + c.count));
        base.bins = current.bins;
        CountPooled(capture, entry, current.bins);
        CountPooled(*comparison.base, entry, base.bins);
        current.count = c.count;
        base.count = b.count;
        current.figures = &c;
        base.figures = &b;
        Add(out,
            "<figure><figcaption>distributions: <span class=\"legend-current\">&#9632;</span> this capture, "
            "<span class=\"legend-base\">&#9632;</span> base (share of each capture's spans)</figcaption>");
        AppendHistogram(out, current, &base, "distributions of \"" + entry.desc + "\" " + entry.key);
        Add(out, "</figure>");
        Add(out, "</article>");
    }
    Add(out, "</section>");
}

}  // namespace

std::string HtmlReport(const CaptureResult& capture, const std::vector<PointerReport>& report,
                       const std::string& version, const HtmlComparison* comparison) {
    std::string out;
    Add(out,
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        // Nothing from outside the file: no request, no script but its own.
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
        "script-src 'unsafe-inline'; img-src data:\">"
        "<meta name=\"viewport\" content=\"width=device-width\"><title>qel-perf report</title><style>");
    Add(out, kStyle);
    Add(out, "</style></head><body><header><h1>qel-perf report</h1><p class=\"version\" id=\"version\">");
    Esc(out, "qel-perf " + version);
    Add(out, "</p></header><section id=\"capture\"><h2>Capture</h2>");
    AppendCaptureFacts(out, capture, "facts", true);
    AppendPointers(out, capture, report);
    Add(out, "</section>");
    AppendOverview(out, capture, report);
    if (comparison != nullptr && comparison->keys != nullptr) {
        AppendComparison(out, capture, *comparison);
    }
    AppendKeySections(out, capture, report);
    Add(out, "<script>");
    Add(out, kScript);
    Add(out, "</script></body></html>\n");
    return out;
}

}  // namespace perf
}  // namespace QEL
