#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "tests/support/import_slot.h"
#include "tests/system/session.h"

namespace {

using standin::FindNotice;

constexpr char kTimesKey[] = R"(MAVMediaStream\ScreenRecording)";
constexpr char kTimesPath[] = R"(SOFTWARE\Norvan\MAVMediaStream\ScreenRecording)";
constexpr std::int64_t kHour = 3'600'000;

std::uint64_t Now() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

/// A value as the registry keeps it.
struct StoredValue {
    DWORD type = REG_NONE;
    DWORD size = 0;
    std::uint64_t data = 0;
};

StoredValue ReadStoredTime(const char* agent) {
    StoredValue value;
    value.size = sizeof value.data;
    if (RegGetValueA(HKEY_CURRENT_USER, kTimesPath, agent, RRF_RT_ANY | RRF_NOEXPAND, &value.type,
                     &value.data, &value.size) != ERROR_SUCCESS) {
        return {};
    }
    return value;
}

/// Where the middle row of the notice's window is red.
std::vector<int> RedColumns(HWND window) {
    RECT area{};
    GetClientRect(window, &area);
    HDC canvas = GetDC(window);
    std::vector<int> columns;
    for (int x = 0; x < area.right; x += 16) {
        if (GetPixel(canvas, x, area.bottom / 2) == RGB(255, 0, 0)) columns.push_back(x);
    }
    ReleaseDC(window, canvas);
    return columns;
}

/// The first and the last column of the notice's window that hold red anywhere, and its width.
struct RedExtent {
    int first = -1;
    int last = -1;
    int width = 0;
};

RedExtent FindRedExtent(HWND window) {
    RECT area{};
    GetClientRect(window, &area);
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = area.right;
    format.bmiHeader.biHeight = -area.bottom;  // From the top row down.
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC canvas = GetDC(window);
    HDC copy = CreateCompatibleDC(canvas);
    HBITMAP bitmap = CreateDIBSection(copy, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(copy, bitmap);
    BitBlt(copy, 0, 0, area.right, area.bottom, canvas, 0, 0, SRCCOPY);

    RedExtent extent{.width = area.right};
    const auto* pixels = static_cast<const std::uint32_t*>(bits);
    for (int y = 0; pixels && y < area.bottom; ++y) {
        for (int x = 0; x < area.right; ++x) {
            if ((pixels[y * area.right + x] & 0xFFFFFF) != 0xFF0000) continue;
            if (extent.first < 0 || x < extent.first) extent.first = x;
            extent.last = std::max(extent.last, x);
        }
    }
    SelectObject(copy, previous);
    DeleteObject(bitmap);
    DeleteDC(copy);
    ReleaseDC(window, canvas);
    return extent;
}

/// The timers that the driver sets while this lives: its import of SetTimer leads here. One at a
/// time. Each one that it sets runs for `period_ms`, unless that is 0.
class DriverTimers {
public:
    explicit DriverTimers(UINT period_ms = 0) {
        periods_.clear();
        stretched_to_ = period_ms;
    }

    std::vector<UINT> Periods() const {
        const std::scoped_lock lock(mutex_);
        return periods_;
    }

private:
    using SetTimerFunction = UINT_PTR(WINAPI*)(HWND, UINT_PTR, UINT, TIMERPROC);

    static UINT_PTR WINAPI Set(HWND window, UINT_PTR id, UINT period_ms, TIMERPROC procedure) {
        {
            const std::scoped_lock lock(mutex_);
            periods_.push_back(period_ms);
        }
        return real_(window, id, stretched_to_ != 0 ? stretched_to_ : period_ms, procedure);
    }

    static inline const SetTimerFunction real_ =
        test::SystemFunction<SetTimerFunction>(L"user32.dll", "SetTimer");
    static inline std::mutex mutex_;
    static inline std::vector<UINT> periods_;
    static inline UINT stretched_to_ = 0;

    const test::Redirection<SetTimerFunction> redirection_{
        test::RequiredImportSlot(GetModuleHandleW(L"lumora.dll"), real_,
                                 "the driver sets no timer"),
        &Set};
};

using Notice = Session;

TEST_F(Notice, ShowsTheResourceLibrarysTextOrItsOwn) {
    const auto picture = [&](const wchar_t* agent) {
        client_.host_agent = agent;
        Connect();
        StartEngine().ReportScreenRecording();
        host_.WaitUntil([] { return FindNotice() && !RedColumns(FindNotice()).empty(); }, "text");
        SendMessageW(FindNotice(), WM_NULL, 0, 0);  // It has finished painting.
        std::vector<int> columns = RedColumns(FindNotice());
        const RedExtent red = FindRedExtent(FindNotice());
        EXPECT_GT(red.first, 0) << "the line is cut off on the left";
        EXPECT_LT(red.last, red.width - 1) << "the line is cut off on the right";
        client_.Close();
        return columns;
    };
    const auto localised = picture(L"first");
    EXPECT_EQ(picture(L"second"), localised);
    site_.Spoil("rudova.dll", Flaw::kMissing);
    EXPECT_NE(picture(L"third"), localised);
}

// It goes after five seconds, as its timer asks, and no slowness of the machine makes it go early.
TEST_F(Notice, CoversTheScreenGoesByItselfAndDoesNotComeBack) {
    const DriverTimers timers;
    Connect();
    const RemoteEngine engine = StartEngine();
    const auto reported_at = std::chrono::steady_clock::now();
    engine.ReportScreenRecording();
    host_.WaitUntil([] { return FindNotice(); }, "notice");

    HWND window = FindNotice();
    RECT area{};
    BYTE alpha = 0;
    GetWindowRect(window, &area);
    GetLayeredWindowAttributes(window, nullptr, &alpha, nullptr);
    EXPECT_EQ(GetWindowLongW(window, GWL_EXSTYLE), 0x00080028);
    EXPECT_EQ(area.right - area.left, GetSystemMetrics(SM_CXVIRTUALSCREEN));
    EXPECT_EQ(area.bottom - area.top, GetSystemMetrics(SM_CYVIRTUALSCREEN));
    EXPECT_EQ(alpha, 180);

    host_.WaitUntil([] { return !FindNotice(); }, "end of the notice");
    EXPECT_GE(std::chrono::steady_clock::now() - reported_at, std::chrono::milliseconds(4900));
    EXPECT_THAT(timers.Periods(), testing::ElementsAre(5000U));
    const auto shown_at = standin::ReadUserSetting(kTimesKey, "desktop-1");
    engine.ReportScreenRecording();
    engine.HeardSoFar();
    EXPECT_EQ(standin::ReadUserSetting(kTimesKey, "desktop-1"), shown_at);
    EXPECT_EQ(FindNotice(), nullptr);
}

// The class's background is a brush that the class owns: alive while a notice shows, and deleted
// with the class.
TEST_F(Notice, HasALightBlueBackdropThatGoesWithItsClass) {
    constexpr COLORREF kBackdrop = RGB(173, 216, 230);
    Connect();
    StartEngine().ReportScreenRecording();
    host_.WaitUntil([] { return FindNotice() && !RedColumns(FindNotice()).empty(); }, "text");
    HWND window = FindNotice();
    SendMessageW(window, WM_NULL, 0, 0);  // It has finished painting.

    const auto brush = reinterpret_cast<HBRUSH>(GetClassLongPtrW(window, GCLP_HBRBACKGROUND));
    LOGBRUSH description{};
    EXPECT_EQ(GetObjectW(brush, sizeof description, &description),
              static_cast<int>(sizeof description));
    EXPECT_EQ(description.lbStyle, static_cast<UINT>(BS_SOLID));
    EXPECT_EQ(description.lbColor, kBackdrop);
    HDC canvas = GetDC(window);
    EXPECT_EQ(GetPixel(canvas, 0, 0), kBackdrop);
    ReleaseDC(window, canvas);

    client_.Close();
    EXPECT_EQ(GetObjectType(brush), 0U) << "the brush outlived its class";
}

// The close ends a notice that is still showing, however long its timer would keep it.
TEST_F(Notice, EndsWithTheDriverBeforeItsTime) {
    const DriverTimers timers(USER_TIMER_MAXIMUM);
    Connect();
    StartEngine().ReportScreenRecording();
    host_.WaitUntil([] { return FindNotice(); }, "notice");

    const SimpleEvent closed = win32::make_event(/*auto_reset=*/false);
    std::thread closer([&] {
        client_.Close();
        closed.Set();
    });
    const bool ended = closed.Wait(60'000);
    if (!ended) PostMessageW(FindNotice(), WM_TIMER, 0, 0);  // So that the close can end.
    closer.join();
    EXPECT_TRUE(ended) << "the close waited for the notice's timer";
    EXPECT_EQ(FindNotice(), nullptr);
}

// The time of a notice is kept for the next connection, and to the millisecond.
TEST_F(Notice, ShownOnceIsNotShownAgainAfterTheDriverOpensAgain) {
    Connect();
    const std::uint64_t reported_at = Now();
    StartEngine().ReportScreenRecording();
    host_.WaitUntil([] { return FindNotice(); }, "notice");
    const std::uint64_t shown_at = Now();
    const StoredValue stored = ReadStoredTime("desktop-1");
    EXPECT_EQ(stored.type, static_cast<DWORD>(REG_QWORD));
    EXPECT_EQ(stored.size, 8U);
    EXPECT_GE(stored.data, reported_at);
    EXPECT_LE(stored.data, shown_at);
    client_.Close();

    Connect();
    const RemoteEngine engine = StartEngine();
    engine.ReportScreenRecording();
    engine.HeardSoFar();
    EXPECT_EQ(ReadStoredTime("desktop-1").data, stored.data);
    EXPECT_EQ(FindNotice(), nullptr);
}

// A value of another type than eight bytes of milliseconds counts as none.
TEST_F(Notice, IsDueOnceADayForEachHostAgentAndEndsWithTheDriver) {
    const struct {
        const wchar_t* agent;
        std::int64_t age;  ///< Of the time that is stored for "desktop-1".
        DWORD type;
        bool due;
    } cases[] = {
        {L"desktop-1", 23 * kHour, REG_QWORD, false}, {L"desktop-1", -48 * kHour, REG_QWORD, false},
        {L"desktop-1", 24 * kHour, REG_QWORD, true},  {L"desktop-2", 0, REG_QWORD, true},
        {L"desktop-1", 0, REG_BINARY, true},
    };
    for (const auto& row : cases) {
        const std::uint64_t stored = Now() - row.age;
        ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, kTimesPath, "desktop-1", row.type, &stored,
                                  sizeof stored),
                  ERROR_SUCCESS);
        client_.host_agent = row.agent;
        Connect();
        const RemoteEngine engine = StartEngine();
        engine.ReportScreenRecording();
        engine.HeardSoFar();
        if (row.due) host_.WaitUntil([] { return FindNotice(); }, "notice");
        const StoredValue after = ReadStoredTime("desktop-1");
        const bool rewritten = row.due && row.agent == std::wstring_view(L"desktop-1");
        EXPECT_EQ(after.type == row.type && after.data == stored, !rewritten) << row.type;
        EXPECT_EQ(after.type, rewritten ? REG_QWORD : row.type);

        client_.Close();
        WNDCLASSA description;
        EXPECT_FALSE(
            GetClassInfoA(GetModuleHandleA(nullptr), "pelorin_Notification", &description));
    }
}

}  // namespace
