// OTF2, the trace format library, on the perf points' four-key workload
// (BM_PerfPointGrowingFourKeys): four regions, each entered and left back to
// back, written as its user writes them. An archive in a temporary
// directory, one event writer, and an Enter and a Leave with the region's id
// and the caller's own clock read (nanoseconds since the epoch, the clock's
// resolution given in the definitions). The events go to OTF2's memory
// chunks and, when those are full, to the archive's files, as in a real run.
// Each repetition writes a fresh archive, its memory first touched then.
//
// Built only where Debian's libopen-trace-format2-dev was found; elsewhere
// the benchmark reports that it was not built, and why.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#ifdef QEL_BENCH_OTF2
#include <otf2/otf2.h>
#endif

namespace {

#ifdef QEL_BENCH_OTF2

uint64_t NowNanos() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

OTF2_FlushType PreFlush(void*, OTF2_FileType, OTF2_LocationRef, void*, bool) {
    return OTF2_FLUSH;
}

OTF2_TimeStamp PostFlush(void*, OTF2_FileType, OTF2_LocationRef) {
    return NowNanos();
}

constexpr const char* kRegions[] = {"camera.sensor", "camera.isp", "camera.encode", "camera.display"};
constexpr OTF2_RegionRef kRegionCount = sizeof(kRegions) / sizeof(kRegions[0]);

// The definitions a reader needs: clock, names, regions, where the events
// were recorded.
bool WriteDefinitions(OTF2_Archive* archive, uint64_t first, uint64_t last, uint64_t events) {
    if (OTF2_Archive_OpenDefFiles(archive) != OTF2_SUCCESS) {
        return false;
    }
    OTF2_DefWriter* local = OTF2_Archive_GetDefWriter(archive, 0);
    if (local == nullptr || OTF2_Archive_CloseDefWriter(archive, local) != OTF2_SUCCESS ||
        OTF2_Archive_CloseDefFiles(archive) != OTF2_SUCCESS) {
        return false;
    }
    OTF2_GlobalDefWriter* global = OTF2_Archive_GetGlobalDefWriter(archive);
    if (global == nullptr) {
        return false;
    }
    bool ok =
        OTF2_GlobalDefWriter_WriteClockProperties(global, 1000000000, first, last - first + 1, first) == OTF2_SUCCESS;
    OTF2_StringRef string = 0;
    ok = ok && OTF2_GlobalDefWriter_WriteString(global, string++, "") == OTF2_SUCCESS;
    for (OTF2_RegionRef region = 0; region < kRegionCount; ++region) {
        const OTF2_StringRef name = string++;
        ok = ok && OTF2_GlobalDefWriter_WriteString(global, name, kRegions[region]) == OTF2_SUCCESS &&
             OTF2_GlobalDefWriter_WriteRegion(global, region, name, name, 0, OTF2_REGION_ROLE_FUNCTION,
                                              OTF2_PARADIGM_USER, OTF2_REGION_FLAG_NONE, 0, 0, 0) == OTF2_SUCCESS;
    }
    const OTF2_StringRef node = string++;
    const OTF2_StringRef process = string++;
    const OTF2_StringRef thread = string++;
    ok =
        ok && OTF2_GlobalDefWriter_WriteString(global, node, "host") == OTF2_SUCCESS &&
        OTF2_GlobalDefWriter_WriteString(global, process, "process") == OTF2_SUCCESS &&
        OTF2_GlobalDefWriter_WriteString(global, thread, "thread") == OTF2_SUCCESS &&
        OTF2_GlobalDefWriter_WriteSystemTreeNode(global, 0, node, node, OTF2_UNDEFINED_SYSTEM_TREE_NODE) ==
            OTF2_SUCCESS &&
        OTF2_GlobalDefWriter_WriteLocationGroup(global, 0, process, OTF2_LOCATION_GROUP_TYPE_PROCESS, 0,
                                                OTF2_UNDEFINED_LOCATION_GROUP) == OTF2_SUCCESS &&
        OTF2_GlobalDefWriter_WriteLocation(global, 0, thread, OTF2_LOCATION_TYPE_CPU_THREAD, events, 0) == OTF2_SUCCESS;
    return ok;
}

void BM_Otf2GrowingFourKeys(benchmark::State& state) {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/qel_otf2_XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
        state.SkipWithError("no temporary directory for the OTF2 archive");
        return;
    }
    OTF2_Archive* archive =
        OTF2_Archive_Open(dir.c_str(), "trace", OTF2_FILEMODE_WRITE, OTF2_CHUNK_SIZE_EVENTS_DEFAULT,
                          OTF2_CHUNK_SIZE_DEFINITIONS_DEFAULT, OTF2_SUBSTRATE_POSIX, OTF2_COMPRESSION_NONE);
    static const OTF2_FlushCallbacks kFlush = {PreFlush, PostFlush};
    OTF2_EvtWriter* writer = nullptr;
    if (archive == nullptr || OTF2_Archive_SetFlushCallbacks(archive, &kFlush, nullptr) != OTF2_SUCCESS ||
        OTF2_Archive_SetSerialCollectiveCallbacks(archive) != OTF2_SUCCESS ||
        OTF2_Archive_OpenEvtFiles(archive) != OTF2_SUCCESS ||
        (writer = OTF2_Archive_GetEvtWriter(archive, 0)) == nullptr) {
        state.SkipWithError("the OTF2 archive cannot be opened for writing");
        OTF2_Archive_Close(archive);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        return;
    }
    const uint64_t first = NowNanos();
    bool written = true;
    for (auto _ : state) {
        for (OTF2_RegionRef region = 0; region < kRegionCount; ++region) {
            written &= OTF2_EvtWriter_Enter(writer, nullptr, NowNanos(), region) == OTF2_SUCCESS;
            written &= OTF2_EvtWriter_Leave(writer, nullptr, NowNanos(), region) == OTF2_SUCCESS;
        }
    }
    const uint64_t last = NowNanos();
    uint64_t events = 0;
    written = written && OTF2_EvtWriter_GetNumberOfEvents(writer, &events) == OTF2_SUCCESS &&
              OTF2_Archive_CloseEvtWriter(archive, writer) == OTF2_SUCCESS &&
              OTF2_Archive_CloseEvtFiles(archive) == OTF2_SUCCESS && WriteDefinitions(archive, first, last, events);
    written = OTF2_Archive_Close(archive) == OTF2_SUCCESS && written;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    // As after the perf points' runs: the next repetition starts on pages
    // not touched yet.
    malloc_trim(0);
    if (!written) {
        state.SkipWithError("OTF2 failed to write the trace");
    }
    state.counters["points_per_iteration"] = 2 * kRegionCount;
}

#else

void BM_Otf2GrowingFourKeys(benchmark::State& state) {
    state.SkipWithError("built without OTF2: Debian's libopen-trace-format2-dev was not found when configured");
}

#endif

// OTF2 keeps events in a memory pool of 128 MiB a writer and writes the pool
// to the archive whenever it is full: 32 million events (about three pools)
// a repetition count that writing in, as a long run of its user pays it.
BENCHMARK(BM_Otf2GrowingFourKeys)->Iterations(4000000);

}  // namespace
