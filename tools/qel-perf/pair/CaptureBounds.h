// What a capture read for hours (qel-perf --follow) keeps at most, and what
// it left out to stay within that.
//
// A capture of a whole file keeps whatever the file names: every pointer
// and key, the texts of every Error line and unpaired END (to match them),
// and a hash of every Print point (to tell a point a later Print block
// repeats from a new one). A live run never ends, so its capture keeps the
// first pointers, keys and texts up to the limits and counts the lines it
// had to leave out; the view says how many, so every figure it shows is
// that of the lines kept. Keys are kept whole or not at all: each kept key's
// figures are exact.
//
// Thread-safety: one thread at a time.
#ifndef QEL_TOOLS_CAPTURE_BOUNDS_H
#define QEL_TOOLS_CAPTURE_BOUNDS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

namespace QEL {
namespace perf {

struct CaptureLimits {
    size_t pointers;          // perf pointers: (process, id) and (process, id, group id)
    size_t keys;              // keys of points and of statistics lines, over all pointers
    size_t keyNameBytes;      // of the names of those keys together
    size_t descriptionBytes;  // of one pointer's description; a longer one is cut
    size_t textBytes;    // of the texts of Error lines, and of those of unpaired ENDs, each with 64 bytes of upkeep
    size_t printPoints;  // Print points remembered, over all pointers
};

// What --follow keeps at most. A camera pipeline's few hundred keys fit
// several times over. The view (LiveFollower) holds two histograms per key
// and kind of line, trace or Print, while a key takes one place here
// whatever its kinds: 1024 keys whose durations span 1 us to 10 s hold
// about 45 MB, 90 MB where each key has both kinds; keys whose durations
// took every 64-bit value of both signs would hold some 250 MB (two
// histograms of 2 x 7,424 counts each), 500 MB with both kinds. Besides,
// each kept pointer holds up to 4,096 trace points waiting to be paired
// (TracePairing, some 35 MB over 256 pointers) and each key up to 1,024
// spans, NORMAL points and unpaired ENDs each waiting for the next redraw
// (KeyTable, some 35 MB).
constexpr CaptureLimits kFollowLimits{256, 1024, 256 << 10, 1024, 4 << 20, 1 << 18};
// The longest line --follow holds until its newline comes (FollowedLines):
// a longer one is let go unread, whatever its length, and counted when its
// start is that of a perf line (a description or a key of a megabyte).
constexpr size_t kFollowLineBytes = 1 << 20;

struct LeftOut {
    CaptureLimits limits{};
    uint64_t pointerLines = 0;   // lines of pointers past the first limits.pointers
    uint64_t keyLines = 0;       // point and statistics lines of keys past the first limits.keys (or names)
    uint64_t printPoints = 0;    // Print lines of new points past the first limits.printPoints
    uint64_t unjudgedEnds = 0;   // Print ENDs without a span part after Error texts were left out
    uint64_t errorLines = 0;     // Error lines whose text came after the Error texts kept
    uint64_t unpairedTexts = 0;  // unpaired ENDs whose text came after the unpaired END texts kept
    // Error texts kept that match no unpaired END text kept, once lines of
    // pointers, keys or Print points, or unpaired END texts, were left out:
    // their END may be one of those (Finish).
    uint64_t undecidedErrors = 0;
    uint64_t cutDescriptions = 0;  // descriptions cut to limits.descriptionBytes
    uint64_t longLines = 0;        // perf lines longer than kFollowLineBytes, let go unread

    bool any() const {
        return pointerLines != 0 || keyLines != 0 || printPoints != 0 || unjudgedEnds != 0 || errorLines != 0 ||
               unpairedTexts != 0 || undecidedErrors != 0 || cutDescriptions != 0 || longLines != 0;
    }
};

enum class TextKind { kError, kUnpairedEnd };

class CaptureBounds {
public:
    explicit CaptureBounds(const CaptureLimits& limits) { leftOut_.limits = limits; }
    CaptureBounds(const CaptureBounds&) = delete;
    CaptureBounds& operator=(const CaptureBounds&) = delete;

    const CaptureLimits& limits() const { return leftOut_.limits; }

    // Whether there is room for one more; the Take that follows, once
    // what it is for is held, uses it up for good. Asking first keeps the
    // bounds as they were when holding it fails (std::bad_alloc).
    bool RoomForKey(size_t nameBytes) const;
    void TakeKey(size_t nameBytes);
    bool RoomForPrintPoint() const { return printPoints_ < limits().printPoints; }
    void TakePrintPoint() { ++printPoints_; }
    void GiveBackPrintPoint() { --printPoints_; }
    // Room for `copies` copies of a text of `size` bytes. Each kind has
    // its own room, so that an unpaired END's text is kept as long as the
    // Error lines naming it are; once one text of a kind found no room no
    // later one does, so that the texts kept are the capture's first ones.
    bool RoomForText(TextKind kind, size_t size, unsigned copies = 1);
    void TakeText(TextKind kind, size_t size, unsigned copies = 1);
    // Keeps `text` in `texts` (where it may be already) if there is room;
    // false when it is left out.
    bool KeepText(TextKind kind, std::unordered_set<std::string>& texts, std::string text);

    LeftOut& leftOut() { return leftOut_; }
    const LeftOut& leftOut() const { return leftOut_; }

private:
    LeftOut leftOut_;
    size_t keys_ = 0;
    size_t keyNameBytes_ = 0;
    size_t textBytes_[2] = {0, 0};  // by TextKind
    bool textsFull_[2] = {false, false};
    size_t printPoints_ = 0;
};

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_CAPTURE_BOUNDS_H
