// Every way a caller reaches PerfPoint makes the one virtual call, as a
// program built against the public headers sees it: names written as
// literals, std::strings, const char pointers and buffers filled at run
// time; through a base reference or pointer, a derived handle and a
// second-level derived handle; through a member pointer, std::mem_fn,
// std::bind and a mock that delegates to a real perf pointer. Each override
// runs once per call, and what an override passes on is what is kept.
//
// Built twice: as it is, and with -fno-rtti -fno-exceptions, as platform
// components often are.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "PerfPointerBase.h"
#include "PerfPointerConfig.h"
#include "QELLog.h"
#include "hilog/host_log_sink.h"

namespace {

using QEL::PerfPointerBase;
using QEL::PerfPointType;
using Strings = std::vector<std::string>;

// The points kept while it lives, read off their trace lines as "module,point"
// plus the type's suffix ("isp,frame start").
class KeptPoints {
public:
    KeptPoints() : savedLevel_(QELLog::GetInstance().level.load()) {
        QEL::PerfPointerConfig& config = QEL::PerfPointerConfig::Instance();
        savedTrace_ = config.perfTrace;
        savedStat_ = config.perfStat;
        config.perfTrace = true;
        config.perfStat = false;
        QELLog::GetInstance().level.store(2);
        previous_ = OHOS::HiviewDFX::SetHostLogSink([this](std::string_view line) {
            const std::string_view marker = " record: ";
            const size_t begin = line.find(marker);
            if (begin != std::string_view::npos) {
                const std::string_view rest = line.substr(begin + marker.size());
                points_.emplace_back(rest.substr(0, rest.rfind(",time:")));
            }
        });
    }
    ~KeptPoints() {
        OHOS::HiviewDFX::SetHostLogSink(previous_);
        QELLog::GetInstance().level.store(savedLevel_);
        QEL::PerfPointerConfig::Instance().perfTrace = savedTrace_;
        QEL::PerfPointerConfig::Instance().perfStat = savedStat_;
    }
    KeptPoints(const KeptPoints&) = delete;
    KeptPoints& operator=(const KeptPoints&) = delete;

    // The points kept since the last call.
    Strings Take() {
        Strings taken;
        taken.swap(points_);
        return taken;
    }

private:
    int32_t savedLevel_;
    bool savedTrace_ = false;
    bool savedStat_ = true;
    Strings points_;
    OHOS::HiviewDFX::HostLogSink previous_;
};

Strings Repeated(const Strings& once, int times) {
    Strings all;
    for (int i = 0; i < times; ++i) {
        all.insert(all.end(), once.begin(), once.end());
    }
    return all;
}

// The README's forwarding override: a point of its own, then the caller's.
class Forwarding : public PerfPointerBase {
public:
    void PerfPoint(const std::string& module, const std::string& point, PerfPointType type) override {
        ++calls;
        PerfPointerBase::PerfPoint("wrapper", "enter", PerfPointType::NORMAL);
        PerfPointerBase::PerfPoint(module, point, type);
    }
    int calls = 0;
};

// The first level forwards as Forwarding does.
class Middle : public PerfPointerBase {
public:
    void PerfPoint(const std::string& module, const std::string& point, PerfPointType type) override {
        ++middleCalls;
        PerfPointerBase::PerfPoint("middle", "enter", PerfPointType::NORMAL);
        PerfPointerBase::PerfPoint(module, point, type);
    }
    int middleCalls = 0;
};

// A second level that renames the module and passes the point to the first.
class Leaf : public Middle {
public:
    void PerfPoint(const std::string& module, const std::string& point, PerfPointType type) override {
        ++leafCalls;
        Middle::PerfPoint("leaf." + module, point, type);
    }
    int leafCalls = 0;
};

// Redirects the isp points through a virtual call of its own.
class Redirecting : public PerfPointerBase {
public:
    void PerfPoint(const std::string& module, const std::string& point, PerfPointType type) override {
        ++calls;
        if (module == "isp") {
            static_cast<PerfPointerBase&>(*this).PerfPoint("redirected", point, type);
            return;
        }
        PerfPointerBase::PerfPoint(module, point, type);
    }
    int calls = 0;
};

// Overrides only FinishOneCall: PerfPoint is the base's own.
class CountingFinishes : public PerfPointerBase {
public:
    void FinishOneCall() override {
        ++finishes;
        PerfPointerBase::FinishOneCall();
    }
    int finishes = 0;
};

// Marks isp/frame START through `handle` with names in each form a caller
// writes; returns the number of calls made.
template <typename Handle>
int MarkWithEveryNameForm(const Handle& handle) {
    handle->PerfPoint("isp", "frame", PerfPointType::START);
    const std::string isp = "isp";
    const std::string frame = "frame";
    handle->PerfPoint(isp, frame, PerfPointType::START);
    const char* ispText = isp.c_str();
    const char* frameText = "frame";
    handle->PerfPoint(ispText, frameText, PerfPointType::START);
    char ispBuffer[16];
    char frameBuffer[16];
    std::snprintf(ispBuffer, sizeof(ispBuffer), "%s", isp.c_str());
    std::snprintf(frameBuffer, sizeof(frameBuffer), "%.*s", 5, "frames");
    handle->PerfPoint(ispBuffer, frameBuffer, PerfPointType::START);
    return 4;
}

// The same through references of the handle's type.
template <typename Object>
int MarkThroughReference(Object& object) {
    object.PerfPoint("isp", "frame", PerfPointType::START);
    object.PerfPoint(std::string("isp"), std::string("frame"), PerfPointType::START);
    return 2;
}

// Marks isp/frame START through the ways of naming the member function.
template <typename Object>
int MarkThroughCallables(Object& object) {
    using namespace std::placeholders;
    const std::string isp = "isp";
    const std::string frame = "frame";
    auto member = &PerfPointerBase::PerfPoint;
    (object.*member)("isp", "frame", PerfPointType::START);
    (object.*member)(isp, frame, PerfPointType::START);
    std::mem_fn (&PerfPointerBase::PerfPoint)(object, "isp", frame, PerfPointType::START);
    std::bind(&PerfPointerBase::PerfPoint, &object, "isp", "frame", PerfPointType::START)();
    const std::function<void(const std::string&, const std::string&, PerfPointType)> bound =
        std::bind(&PerfPointerBase::PerfPoint, &object, _1, _2, _3);
    bound(isp, "frame", PerfPointType::START);
    return 5;
}

TEST(PerfPointCallersTest, APlainPerfPointerKeepsEveryCallOnce) {
    KeptPoints kept;
    std::shared_ptr<PerfPointerBase> perf = QEL::CreatePerfPointer();
    PerfPointerBase direct;
    int calls = MarkWithEveryNameForm(perf) + MarkWithEveryNameForm(perf.get()) + MarkWithEveryNameForm(&direct);
    calls += MarkThroughReference(*perf) + MarkThroughCallables(*perf) + MarkThroughCallables(direct);
    EXPECT_EQ(kept.Take(), Repeated({"isp,frame start"}, calls));
}

TEST(PerfPointCallersTest, AForwardingOverrideRunsOnceAndKeepsWhatItForwards) {
    KeptPoints kept;
    auto forwarding = std::make_shared<Forwarding>();
    PerfPointerBase& base = *forwarding;
    int calls = MarkWithEveryNameForm(&base) + MarkWithEveryNameForm(forwarding.get()) +
                MarkWithEveryNameForm(forwarding) + MarkWithEveryNameForm(std::shared_ptr<PerfPointerBase>(forwarding));
    calls += MarkThroughReference(base) + MarkThroughReference(*forwarding);
    calls += MarkThroughCallables(base) + MarkThroughCallables(*forwarding);
    EXPECT_EQ(forwarding->calls, calls);
    EXPECT_EQ(kept.Take(), Repeated({"wrapper,enter", "isp,frame start"}, calls));
}

TEST(PerfPointCallersTest, ASecondLevelOverrideRunsOnceThroughEveryHandle) {
    KeptPoints kept;
    auto leaf = std::make_shared<Leaf>();
    Middle& middle = *leaf;
    PerfPointerBase& base = *leaf;
    int calls = MarkWithEveryNameForm(&base) + MarkWithEveryNameForm(&middle) + MarkWithEveryNameForm(leaf.get()) +
                MarkWithEveryNameForm(leaf);
    calls += MarkThroughReference(base) + MarkThroughReference(middle) + MarkThroughReference(*leaf);
    calls += MarkThroughCallables(base) + MarkThroughCallables(middle) + MarkThroughCallables(*leaf);
    EXPECT_EQ(leaf->leafCalls, calls);
    EXPECT_EQ(leaf->middleCalls, calls);
    EXPECT_EQ(kept.Take(), Repeated({"middle,enter", "leaf.isp,frame start"}, calls));
}

// The name kept does not depend on the form of the outer call.
TEST(PerfPointCallersTest, AnOverrideRedirectingThroughTheBaseKeepsOneName) {
    KeptPoints kept;
    auto redirecting = std::make_shared<Redirecting>();
    int calls =
        MarkWithEveryNameForm(redirecting) + MarkWithEveryNameForm(static_cast<PerfPointerBase*>(redirecting.get()));
    calls += MarkThroughCallables(*redirecting);
    // The outer call and the redirected one.
    EXPECT_EQ(redirecting->calls, 2 * calls);
    EXPECT_EQ(kept.Take(), Repeated({"redirected,frame start"}, calls));
}

TEST(PerfPointCallersTest, AClassOverridingOnlyFinishOneCallKeepsItsPoints) {
    KeptPoints kept;
    std::shared_ptr<PerfPointerBase> perf = std::make_shared<CountingFinishes>();
    int calls = MarkWithEveryNameForm(perf) + MarkThroughCallables(*perf);
    perf->PerfPoint("isp", "frame", PerfPointType::END);
    perf->FinishOneCall();
    EXPECT_EQ(static_cast<CountingFinishes&>(*perf).finishes, 1);
    Strings expected = Repeated({"isp,frame start"}, calls);
    expected.push_back("isp,frame end");
    EXPECT_EQ(kept.Take(), expected);
}

class MockPerfPointer : public PerfPointerBase {
public:
    MOCK_METHOD(void, PerfPoint, (const std::string& module, const std::string& point, PerfPointType type), (override));
};

TEST(PerfPointCallersTest, AMockDelegatingToARealPerfPointerSeesEveryCallOnce) {
    KeptPoints kept;
    PerfPointerBase real;
    MockPerfPointer mock;
    int calls = 0;
    EXPECT_CALL(mock, PerfPoint("isp", "frame", PerfPointType::START))
        .WillRepeatedly(::testing::DoAll(
            ::testing::Invoke([&calls](const std::string&, const std::string&, PerfPointType) { ++calls; }),
            ::testing::Invoke(&real, &PerfPointerBase::PerfPoint)));
    PerfPointerBase& base = mock;
    const int made = MarkWithEveryNameForm(&base) + MarkWithEveryNameForm(&mock) + MarkThroughReference(base) +
                     MarkThroughCallables(base) + MarkThroughCallables(mock);
    EXPECT_EQ(calls, made);
    EXPECT_EQ(kept.Take(), Repeated({"isp,frame start"}, made));
}

// Names are read at every call: a string or buffer changed in place between
// two points gives each point the name it held then.
TEST(PerfPointCallersTest, NamesChangedInPlaceAreReadAtEveryCall) {
    KeptPoints kept;
    std::shared_ptr<PerfPointerBase> perf = QEL::CreatePerfPointer();
    std::string module = "isp";
    const std::string point = "frame";
    char buffer[8] = "ab";
    for (const char first : {'i', 'o', 'i'}) {
        module[0] = first;
        buffer[0] = first;
        perf->PerfPoint(module, point, PerfPointType::START);
        perf->PerfPoint(buffer, point, PerfPointType::END);
    }
    EXPECT_EQ(kept.Take(), (Strings{"isp,frame start", "ib,frame end", "osp,frame start", "ob,frame end",
                                    "isp,frame start", "ib,frame end"}));
}

}  // namespace
