#include "live/LiveFollower.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "live/FollowedLines.h"
#include "read/LogTail.h"
#include "read/PerfLogLine.h"
#include "report/PerfReport.h"
#include "report/Utf8Repair.h"
#include "tables/TableExport.h"

namespace QEL {
namespace perf {
namespace {

constexpr size_t kColumns = 11;  // the label, then count, p50, p90, p99, max of the run and of the interval
const char* const kHeaders[kColumns] = {"key (pointer)", "count", "p50", "p90", "p99", "max",
                                        "count",         "p50",   "p90", "p99", "max"};
constexpr size_t kMinLabelWidth = 10;
// Columns given up, in this order, when the terminal is too narrow.
constexpr size_t kDropOrder[] = {8, 3, 7, 2, 10, 5};
constexpr unsigned kPercents[] = {50, 90, 99};

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void RequestStop(int) {
    stopRequested = 1;
}

std::string Pad(std::string_view text, size_t width, bool left) {
    std::string out(text.substr(0, width));
    const std::string fill(width - out.size(), ' ');
    return left ? out + fill : fill + out;
}

// The code point of the character at `text[at]` of valid UTF-8, and its
// length in bytes.
uint32_t CodePointAt(std::string_view text, size_t at, size_t* length) {
    const uint8_t lead = static_cast<uint8_t>(text[at]);
    *length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t code = *length == 1 ? lead : lead & (0x7F >> *length);
    for (size_t i = 1; i < *length && at + i < text.size(); ++i) {
        code = (code << 6) | (static_cast<uint8_t>(text[at + i]) & 0x3F);
    }
    return code;
}

// Two columns for East Asian wide and fullwidth characters (the ranges of
// Markus Kuhn's wcwidth, with the emoji blocks), one for the others.
size_t CharacterColumns(uint32_t code) {
    const bool wide =
        code >= 0x1100 && (code <= 0x115F || code == 0x2329 || code == 0x232A ||
                           (code >= 0x2E80 && code <= 0xA4CF && code != 0x303F) || (code >= 0xAC00 && code <= 0xD7A3) ||
                           (code >= 0xF900 && code <= 0xFAFF) || (code >= 0xFE10 && code <= 0xFE19) ||
                           (code >= 0xFE30 && code <= 0xFE6F) || (code >= 0xFF00 && code <= 0xFF60) ||
                           (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x1F300 && code <= 0x1F64F) ||
                           (code >= 0x1F900 && code <= 0x1F9FF) || (code >= 0x20000 && code <= 0x3FFFD));
    return wide ? 2 : 1;
}

size_t Columns(std::string_view text) {
    size_t columns = 0;
    size_t length = 0;
    for (size_t at = 0; at < text.size(); at += length) {
        columns += CharacterColumns(CodePointAt(text, at, &length));
    }
    return columns;
}

// The characters of `text` that fit in `columns`, from its start.
std::string_view Prefix(std::string_view text, size_t columns) {
    size_t used = 0;
    size_t length = 0;
    for (size_t at = 0; at < text.size(); at += length) {
        used += CharacterColumns(CodePointAt(text, at, &length));
        if (used > columns) {
            return text.substr(0, at);
        }
    }
    return text;
}

std::string ScreenPad(std::string_view text, size_t width, bool left) {
    std::string out(Prefix(text, width));
    const std::string fill(width - Columns(out), ' ');
    return left ? out + fill : fill + out;
}

void HistogramCells(const BoundedHistogram& histogram, std::vector<std::string>& cells) {
    if (histogram.count() == 0) {
        cells.push_back("0");
        cells.insert(cells.end(), 4, "-");
        return;
    }
    cells.push_back(std::to_string(histogram.count()));
    for (const unsigned percent : kPercents) {
        cells.push_back(std::to_string(histogram.Percentile(percent)));
    }
    cells.push_back(std::to_string(histogram.max()));
}

std::string SecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f s", seconds);
    return text;
}

std::string Count(uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The final summary's account of what was left out, a line each.
std::string LeftOutLines(const LeftOut& out) {
    if (!out.any()) {
        return "";
    }
    const CaptureLimits& limits = out.limits;
    std::string text = "left out by --follow to keep its memory bounded (the figures above are of the lines kept):\n";
    if (out.pointerLines != 0) {
        text += "  " + Count(out.pointerLines, "line", "lines") + " of perf pointers past the first " +
                std::to_string(limits.pointers) + "\n";
    }
    if (out.keyLines != 0) {
        text += "  " + Count(out.keyLines, "line", "lines") + " of keys past the first " + std::to_string(limits.keys) +
                " (or " + std::to_string(limits.keyNameBytes) + " bytes of key names)\n";
    }
    if (out.printPoints != 0) {
        text += "  " + Count(out.printPoints, "Print line", "Print lines") + " of points past the first " +
                std::to_string(limits.printPoints) +
                " Print points (those remembered to tell a repeated Print line from a new one)\n";
    }
    if (out.unjudgedEnds != 0) {
        text += "  " + Count(out.unjudgedEnds, "Print END", "Print ENDs") +
                " without a span part: whether an Error line named it is not known, its Error texts not all kept\n";
    }
    if (out.errorLines != 0) {
        text += "  " + Count(out.errorLines, "Error line", "Error lines") + " past the first " +
                std::to_string(limits.textBytes) +
                " bytes of Error texts: matched with no point, and not in the list of unpaired ENDs of Error lines\n";
    }
    if (out.unpairedTexts != 0) {
        text += "  the texts of " + Count(out.unpairedTexts, "unpaired END", "unpaired ENDs") + " past the first " +
                std::to_string(limits.textBytes) + " bytes of them: matched with no Error line\n";
    }
    if (out.undecidedErrors != 0) {
        text += "  " + Count(out.undecidedErrors, "Error text", "Error texts") +
                " matching none of the unpaired ENDs kept: the END may be in a line or text left out above, so "
                "not in the list of unpaired ENDs of Error lines that match no pointer's points\n";
    }
    if (out.cutDescriptions != 0) {
        text += "  " + Count(out.cutDescriptions, "description", "descriptions") + " longer than " +
                std::to_string(limits.descriptionBytes) + " bytes, cut (ending in \"...\")\n";
    }
    if (out.longLines != 0) {
        text += "  " + Count(out.longLines, "perf line", "perf lines") + " longer than " +
                std::to_string(kFollowLineBytes) +
                " bytes, let go unread: what they say (a description and call count, a point) is in none of the "
                "figures above\n";
    }
    return text;
}

std::string Label(const PerfPointerId& pointer, std::string_view key) {
    std::string label(key);
    label += " (" + std::to_string(pointer.ppId) + "-" + std::to_string(pointer.groupId);
    if (pointer.pid != 0) {
        label += " pid " + std::to_string(pointer.pid);
    }
    return label + ")";
}

}  // namespace

uint32_t LiveFollower::OpenKey(const PerfPointerId& pointer, PointOrigin origin, std::string_view key) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back({pointer, origin, std::string(key), Label(pointer, key), {}, {}});
    if (origin == PointOrigin::kTrace) {
        traced_.insert(pointer);
    }
    return static_cast<uint32_t>(entries_.size() - 1);
}

void LiveFollower::AddSpans(uint32_t key, const uint64_t*, const int64_t* durations, size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry& entry = entries_[key];
    for (size_t i = 0; i < count; ++i) {
        entry.run.Add(durations[i]);
        entry.interval.Add(durations[i]);
    }
    spans_ += count;
    intervalSpans_ += count;
}

// NORMAL points and unpaired ENDs are counted by the capture itself.
void LiveFollower::AddPoints(uint32_t, PointKind, const uint64_t*, size_t) {}

void LiveFollower::NextInterval() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Entry& entry : entries_) {
        entry.interval.Clear();
    }
    intervalSpans_ = 0;
}

std::vector<const LiveFollower::Entry*> LiveFollower::Shown() const {
    std::vector<const Entry*> shown;
    for (const Entry& entry : entries_) {
        if (entry.run.count() > 0 && (entry.origin == PointOrigin::kTrace || traced_.count(entry.pointer) == 0)) {
            shown.push_back(&entry);
        }
    }
    std::stable_sort(shown.begin(), shown.end(), [](const Entry* a, const Entry* b) {
        if (a->interval.count() != b->interval.count()) {
            return a->interval.count() > b->interval.count();
        }
        if (a->run.count() != b->run.count()) {
            return a->run.count() > b->run.count();
        }
        return a->label < b->label;
    });
    return shown;
}

std::vector<std::vector<std::string>> LiveFollower::Cells(const std::vector<const Entry*>& entries) const {
    std::vector<std::vector<std::string>> rows;
    for (const Entry* entry : entries) {
        // Log text goes to people's screens valid UTF-8 with no control
        // characters, which would move the cursor, so that a cut falls
        // between characters and widths are counted right.
        std::vector<std::string> cells{TerminalText(entry->label)};
        HistogramCells(entry->run, cells);
        HistogramCells(entry->interval, cells);
        rows.push_back(std::move(cells));
    }
    return rows;
}

std::string LiveFollower::Screen(std::string_view title, double interval, size_t width, size_t rows,
                                 const LeftOut& leftOut) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<const Entry*> shown = Shown();
    const std::string leftOutLine = LeftOutLine(leftOut);
    // The title, the two header lines, the line saying how many more and
    // the one saying what was left out.
    const size_t around = leftOutLine.empty() ? 4 : 5;
    const size_t room = rows > around ? rows - around : 1;
    const size_t listed = std::min(shown.size(), room);
    std::vector<std::vector<std::string>> cells =
        Cells(std::vector<const Entry*>(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(listed)));
    // The screen is fitted to the terminal's columns.
    const std::vector<std::string> headers(std::begin(kHeaders), std::end(kHeaders));
    std::vector<size_t> widths(kColumns);
    for (size_t column = 0; column < kColumns; ++column) {
        widths[column] = headers[column].size();
        for (const std::vector<std::string>& row : cells) {
            widths[column] = std::max(widths[column], Columns(row[column]));
        }
    }
    std::vector<bool> kept(kColumns, true);
    const auto numbersWidth = [&]() {
        size_t total = 0;
        for (size_t column = 1; column < kColumns; ++column) {
            total += kept[column] ? widths[column] + (column == 6 ? 3 : 1) : 0;
        }
        return total;
    };
    for (const size_t column : kDropOrder) {
        if (std::max(widths[0], kMinLabelWidth) + numbersWidth() <= width) {
            break;
        }
        kept[column] = false;
    }
    const size_t numbers = numbersWidth();
    widths[0] = width > numbers + kMinLabelWidth ? std::min(widths[0], width - numbers) : kMinLabelWidth;

    const auto line = [&](const std::vector<std::string>& row) {
        std::string text = ScreenPad(row[0], widths[0], true);
        for (size_t column = 1; column < kColumns; ++column) {
            if (kept[column]) {
                text += (column == 6 ? " | " : " ") + ScreenPad(row[column], widths[column], false);
            }
        }
        return text;
    };
    std::vector<std::string> lines;
    lines.push_back(TerminalText(title));
    std::vector<std::string> groups(kColumns);
    groups[1] = "whole run";
    groups[6] = "last " + SecondsText(interval);
    {
        // The group names over their first kept column, left-aligned.
        std::string text(widths[0], ' ');
        for (size_t column = 1; column < kColumns; ++column) {
            if (kept[column]) {
                text += (column == 6 ? " | " : " ") + std::string(widths[column], ' ');
            }
        }
        size_t at = widths[0];
        for (size_t column = 1; column < kColumns; ++column) {
            if (!kept[column]) {
                continue;
            }
            at += column == 6 ? 3 : 1;
            if (!groups[column].empty()) {
                text.replace(at, std::min(groups[column].size(), text.size() - at), groups[column], 0,
                             std::min(groups[column].size(), text.size() - at));
            }
            at += widths[column];
        }
        lines.push_back(text);
    }
    lines.push_back(line(headers));
    for (const std::vector<std::string>& row : cells) {
        lines.push_back(line(row));
    }
    if (shown.size() > listed) {
        lines.push_back("... " + std::to_string(shown.size() - listed) + " more keys");
    }
    if (!leftOutLine.empty()) {
        lines.push_back(leftOutLine);
    }
    if (lines.size() > rows && rows > 0) {
        lines.resize(rows);
    }
    // No line break after the last line: on the terminal's last row it
    // would scroll the title away.
    std::string screen = "\x1b[H";
    for (size_t i = 0; i < lines.size(); ++i) {
        if (Columns(lines[i]) > width) {
            lines[i] = std::string(Prefix(lines[i], width));
        }
        screen += (i == 0 ? "" : "\r\n") + lines[i] + "\x1b[K";
    }
    return screen + "\x1b[J";
}

std::string LiveFollower::Block(std::string_view title, double interval, const LeftOut& leftOut) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::vector<std::string>> cells = Cells(Shown());
    const std::vector<std::string> headers(std::begin(kHeaders), std::end(kHeaders));
    std::vector<size_t> widths(kColumns);
    for (size_t column = 0; column < kColumns; ++column) {
        widths[column] = headers[column].size();
        for (const std::vector<std::string>& row : cells) {
            widths[column] = std::max(widths[column], row[column].size());
        }
    }
    const auto line = [&](const std::vector<std::string>& row) {
        std::string text = "  " + Pad(row[0], widths[0], true);
        for (size_t column = 1; column < kColumns; ++column) {
            text += (column == 6 ? " | " : " ") + Pad(row[column], widths[column], false);
        }
        return text + "\n";
    };
    std::string block = "--- " + TerminalText(title) + "\n";
    block += "  whole run, then the last " + SecondsText(interval) + "\n";
    block += line(headers);
    for (const std::vector<std::string>& row : cells) {
        block += line(row);
    }
    const std::string leftOutLine = LeftOutLine(leftOut);
    return leftOutLine.empty() ? block : block + "  " + leftOutLine + "\n";
}

std::string LiveFollower::FinalSummary(const CaptureResult& capture) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<PointerReport> report = BuildReport(capture);
    for (PointerReport& pointer : report) {
        const PointerResult& result = *pointer.pointer;
        if (result.source == PointerSource::kStatistics) {
            continue;
        }
        PerfPointerId id;
        id.capture = result.capture;
        id.pid = result.pid;
        id.ppId = result.ppId;
        id.groupId = result.groupId;
        const PointOrigin origin = result.source == PointerSource::kTrace ? PointOrigin::kTrace : PointOrigin::kPrint;
        for (KeyReport& key : pointer.keys) {
            for (const Entry& entry : entries_) {
                if (entry.pointer != id || entry.origin != origin || entry.key != key.key || entry.run.count() == 0) {
                    continue;
                }
                const BoundedHistogram& run = entry.run;
                key.hasPercentiles = true;
                key.durations.count = run.count();
                key.durations.min = run.min();
                key.durations.p50 = run.Percentile(50);
                key.durations.p90 = run.Percentile(90);
                key.durations.p99 = run.Percentile(99);
                key.durations.max = run.max();
                key.durations.total = run.total();
                key.durations.mean = static_cast<double>(run.total()) / static_cast<double>(run.count());
            }
        }
        std::sort(pointer.keys.begin(), pointer.keys.end(), [](const KeyReport& a, const KeyReport& b) {
            if (a.durations.total != b.durations.total) {
                return a.durations.total > b.durations.total;
            }
            return a.key < b.key;
        });
    }
    return FormatSummary(capture, report) + LeftOutLines(capture.leftOut);
}

size_t LiveFollower::HeldBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t bytes = entries_.capacity() * sizeof(Entry);
    for (const Entry& entry : entries_) {
        bytes += entry.run.HeldBytes() + entry.interval.HeldBytes();
    }
    return bytes;
}

std::string LeftOutLine(const LeftOut& out) {
    std::vector<std::string> parts;
    const CaptureLimits& limits = out.limits;
    if (out.pointerLines != 0) {
        parts.push_back(Count(out.pointerLines, "line", "lines") + " of pointers past the first " +
                        std::to_string(limits.pointers));
    }
    if (out.keyLines != 0) {
        parts.push_back(Count(out.keyLines, "line", "lines") + " of keys past the first " +
                        std::to_string(limits.keys));
    }
    if (out.printPoints != 0) {
        parts.push_back(Count(out.printPoints, "Print line", "Print lines") + " of points past the first " +
                        std::to_string(limits.printPoints));
    }
    if (out.unjudgedEnds != 0) {
        parts.push_back(Count(out.unjudgedEnds, "Print END", "Print ENDs") + " not judged");
    }
    if (out.errorLines != 0 || out.unpairedTexts != 0) {
        parts.push_back(std::to_string(out.errorLines) + " Error lines and " + std::to_string(out.unpairedTexts) +
                        " unpaired ENDs past the texts kept to match them");
    }
    if (out.longLines != 0) {
        parts.push_back(Count(out.longLines, "perf line", "perf lines") + " over " +
                        std::to_string(kFollowLineBytes >> 20) + " MiB");
    }
    if (parts.empty()) {
        return "";  // a cut description shows in the final summary alone
    }
    std::string line = "left out to bound memory: ";
    for (size_t i = 0; i < parts.size(); ++i) {
        line += (i == 0 ? "" : ", ") + parts[i];
    }
    return line;
}

bool ParseInterval(const std::string& text, double& seconds) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (*end != '\0' || errno != 0 || !(value >= 0.05 && value <= 3600)) {
        return false;
    }
    seconds = value;
    return true;
}

namespace {

bool Write(const std::string& text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return std::fflush(stdout) == 0 && written;
}

void TerminalSize(size_t& width, size_t& rows) {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        width = size.ws_col;
        rows = size.ws_row;
    } else {
        width = 80;
        rows = 24;
    }
}

}  // namespace

int Follow(const std::string& log, double interval) {
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    LogTail tail(log);
    if (!tail.Open()) {
        std::fprintf(stderr, "qel-perf: %s\n", TerminalText(tail.error()).c_str());
        return 1;
    }
    if (tail.waiting()) {
        std::fprintf(stderr, "qel-perf: %s: does not exist yet; waiting for it to be made\n",
                     TerminalText(log).c_str());
    }
    const std::string source = tail.isStdin() ? "stdin" : log;
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    LiveFollower view;
    PerfCapture capture(false, 0, &view, &kFollowLimits);
    FollowedLines lines(capture, source);

    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));
    auto nextDraw = started + step;
    uint64_t truncations = 0;
    bool failed = false;
    // On a terminal the next redraw hides what standard error said: the
    // title says it too.
    const auto title = [&](const char* hint) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        std::string text = "qel-perf --follow " + source + ": " + SecondsText(elapsed) + ", " +
                           std::to_string(view.spans()) + " spans, " + std::to_string(view.intervalSpans()) +
                           " in the last " + SecondsText(interval);
        if (tail.waiting()) {
            text += "; waiting for the file to be made";
        }
        if (truncations != 0) {
            text += "; file truncated " + Count(truncations, "time", "times") + ", read again from its start";
        }
        return text + hint;
    };

    while (stopRequested == 0) {
        const auto now = Clock::now();
        if (now >= nextDraw) {
            capture.Flush();
            std::string text;
            if (terminal) {
                size_t width = 0;
                size_t rows = 0;
                TerminalSize(width, rows);
                text = view.Screen(title("; Ctrl-C: final summary"), interval, width, rows, capture.leftOut());
            } else {
                text = view.Block(title(""), interval, capture.leftOut());
            }
            if (!Write(text)) {
                std::fprintf(stderr, "qel-perf: cannot write the output: %s\n", std::strerror(errno));
                return 1;
            }
            view.NextInterval();
            nextDraw = std::max(nextDraw + step, now);
            continue;
        }
        const int wait =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(nextDraw - now).count() + 1);
        const LogTail::Status status = tail.Read(wait, lines.pending());
        if (status == LogTail::Status::kData) {
            lines.TakeLines();
        } else if (status == LogTail::Status::kTruncated || status == LogTail::Status::kReplaced) {
            lines.TakeLast(true);
            if (status == LogTail::Status::kTruncated) {
                ++truncations;
                std::fprintf(stderr, "qel-perf: %s: file truncated; reading it again from its start\n",
                             TerminalText(log).c_str());
            }
        } else if (status == LogTail::Status::kEnd) {
            break;
        } else if (status == LogTail::Status::kError) {
            std::fprintf(stderr, "qel-perf: %s\n", TerminalText(tail.error()).c_str());
            failed = true;
            break;
        }
    }
    if (failed && !lines.readAny()) {
        return 1;  // nothing read: no summary to give
    }
    lines.TakeLast();
    const CaptureResult result = capture.Finish();
    ReportDamage(result);
    if (!HasPerfLines(result)) {
        // As every other mode: no summary of nothing.
        if (terminal) {
            Write("\x1b[H\x1b[J");
        }
        std::fputs(kNoPerfLines, stderr);
        return 1;
    }
    const std::string summary =
        "final summary of " + TerminalText(source) + " (p50, p90, p99 within 0.4%):\n" + view.FinalSummary(result);
    std::string text = terminal ? "\x1b[H\x1b[J" : "--- ";
    for (const char c : summary) {
        if (c == '\n' && terminal) {
            text += '\r';
        }
        text += c;
    }
    if (!Write(text)) {
        std::fprintf(stderr, "qel-perf: cannot write the output: %s\n", std::strerror(errno));
        return 1;
    }
    return failed ? 1 : 0;
}

}  // namespace perf
}  // namespace QEL
