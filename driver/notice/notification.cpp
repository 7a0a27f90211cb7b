#include "driver/notice/notification.h"

#include <algorithm>
#include <array>

#include "driver/logging/trace.h"
#include "driver/win32/text.h"

namespace {

constexpr wchar_t kClassName[] = L"pelorin_Notification";
constexpr wchar_t kFallbackText[] = L"Norvan Screen Recording has started!";

constexpr UINT kTextResource = 40005;
constexpr UINT kIconResource = 40006;
constexpr UINT kSmallIconResource = 40007;

constexpr UINT kDurationMs = 5000;
constexpr BYTE kAlpha = 180;
constexpr COLORREF kBackground = RGB(173, 216, 230);
constexpr COLORREF kTextColour = RGB(255, 0, 0);
constexpr int kTextHeight = 144;
constexpr int kFittedWidthPercent = 95;

struct GdiObjectDeleter {
    void operator()(HGDIOBJ object) const noexcept { DeleteObject(object); }
};

template <class T>
using GdiObject = win32::unique_resource<T, GdiObjectDeleter>;

HMODULE Executable() {
    return GetModuleHandleW(nullptr);
}

HFONT CreateNoticeFont(int height) {
    return CreateFontW(height, 0, 0, 0, FW_EXTRABOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS,
                       L"Arial");
}

/// The standard height, unless the line would then be wider than `width`: a long text on a narrow
/// screen is made smaller, so that none of it is cut off.
int FittingHeight(HDC canvas, const wchar_t* text, int width) {
    const GdiObject<HFONT> font(CreateNoticeFont(kTextHeight));
    HGDIOBJ previous_font = SelectObject(canvas, font.get());
    SIZE extent{};
    const bool measured = GetTextExtentPoint32W(canvas, text, lstrlenW(text), &extent);
    SelectObject(canvas, previous_font);
    if (!measured || extent.cx <= width) return kTextHeight;
    return std::max(1, MulDiv(kTextHeight, width * kFittedWidthPercent / 100, extent.cx));
}

void Paint(HWND window, const wchar_t* text) {
    PAINTSTRUCT paint;
    HDC canvas = BeginPaint(window, &paint);
    RECT area{};
    GetClientRect(window, &area);
    const GdiObject<HFONT> font(
        CreateNoticeFont(FittingHeight(canvas, text, area.right - area.left)));
    HGDIOBJ previous_font = SelectObject(canvas, font.get());
    SetTextColor(canvas, kTextColour);
    SetBkMode(canvas, TRANSPARENT);
    DrawTextW(canvas, text, -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP);
    SelectObject(canvas, previous_font);
    EndPaint(window, &paint);
}

}  // namespace

Notification::~Notification() {
    EndNotice();
    if (class_registered_) UnregisterClassW(kClassName, Executable());
}

void Notification::ShowNotification() {
    EndNotice();
    if (!resource_module_) LoadResourceModule();
    if (text_.empty() || text_ == kFallbackText) LoadText();
    if (!class_registered_) RegisterWindowClass();

    thread_.emplace([this] { ShowNotification_Task(); });
    if (!end_.Reset() || !thread_->Start()) LUMORA_TRACE_ERROR("no thread: %lu", GetLastError());
}

void Notification::EndNotice() {
    end_.Set();
    thread_.reset();
}

void Notification::LoadResourceModule() {
    using GetResourceHandle = BOOL(WINAPI*)(void*, void*, void*, HMODULE*);
    resource_library_ = win32::library::load_sibling(L"rudova.dll");
    const auto get_handle = resource_library_.find<GetResourceHandle>("RUDOVA_GetResourceHandleW");
    const bool found = get_handle && get_handle(nullptr, nullptr, nullptr, &resource_module_);
    LUMORA_TRACE("%d, module %p", found, static_cast<void*>(resource_module_));
    if (!found) resource_module_ = Executable();
}

void Notification::LoadText() {
    std::array<wchar_t, 260> buffer{};
    const bool loaded =
        LoadStringW(resource_module_, kTextResource, buffer.data(), buffer.size()) > 0;
    text_ = loaded ? buffer.data() : kFallbackText;
    LUMORA_TRACE("%s: %s", loaded ? "true" : "false", win32::narrow(text_).c_str());
}

void Notification::RegisterWindowClass() {
    GdiObject<HBRUSH> background(CreateSolidBrush(kBackground));
    WNDCLASSEXW description{};
    description.cbSize = sizeof description;
    description.style = CS_HREDRAW | CS_VREDRAW;
    description.lpfnWndProc = WndProc;
    description.hInstance = Executable();
    description.hIcon = LoadIconW(resource_module_, MAKEINTRESOURCEW(kIconResource));
    description.hCursor = LoadCursor(nullptr, IDC_ARROW);
    description.hbrBackground = background.get();
    description.lpszClassName = kClassName;
    description.hIconSm = LoadIconW(resource_module_, MAKEINTRESOURCEW(kSmallIconResource));

    class_registered_ = RegisterClassExW(&description) != 0;
    if (class_registered_) (void)background.release();  // It is deleted with the class.
}

void Notification::ShowNotification_Task() {
    HWND window = CreateNoticeWindow();
    if (!window) return LUMORA_TRACE_ERROR("no window: %lu", GetLastError());
    LUMORA_TRACE("showing");
    RunMessageLoop(window);
    LUMORA_TRACE("ended");
}

HWND Notification::CreateNoticeWindow() {
    HWND window =
        CreateWindowExW(WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOPMOST, kClassName, L"",
                        WS_POPUP, GetSystemMetrics(SM_XVIRTUALSCREEN),
                        GetSystemMetrics(SM_YVIRTUALSCREEN), GetSystemMetrics(SM_CXVIRTUALSCREEN),
                        GetSystemMetrics(SM_CYVIRTUALSCREEN), nullptr, nullptr, Executable(), this);
    if (!window) return nullptr;
    SetLayeredWindowAttributes(window, 0, kAlpha, LWA_ALPHA);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    SetTimer(window, 0, kDurationMs, nullptr);
    return window;
}

void Notification::RunMessageLoop(HWND window) const {
    HACCEL accelerators = LoadAcceleratorsW(Executable(), kClassName);
    HANDLE end = end_.get();
    while (MsgWaitForMultipleObjectsEx(1, &end, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) ==
           WAIT_OBJECT_0 + 1) {
        MSG message;
        if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) continue;
        if (message.message == WM_QUIT) return;
        if (!TranslateAcceleratorW(message.hwnd, accelerators, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    DestroyWindow(window);
}

LRESULT CALLBACK Notification::WndProc(HWND window, UINT message, WPARAM wparam,
                                       LPARAM lparam) noexcept {
    switch (message) {
    case WM_CREATE: {
        void* self = reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        return 0;
    }
    case WM_PAINT: {
        const auto* self =
            reinterpret_cast<Notification*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        Paint(window, self ? self->text_.c_str() : kFallbackText);
        return 0;
    }
    case WM_TIMER:
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}
