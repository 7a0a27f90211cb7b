#pragma once

#include <optional>
#include <string>

#include "driver/win32/library.h"
#include "driver/win32/thread.h"

/// The notice that the host records the screen: one line of text over all monitors for five
/// seconds, in a window that lets the mouse through and runs on a thread of its own.
class Notification {
public:
    Notification() = default;

    /// Ends a notice that is still showing.
    ~Notification();

    /// Returns at once. A notice that is still showing makes way for the new one.
    void ShowNotification();

private:
    void LoadResourceModule();
    void LoadText();
    void RegisterWindowClass();
    void EndNotice();

    void ShowNotification_Task();
    HWND CreateNoticeWindow();
    void RunMessageLoop(HWND window) const;
    static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wparam,
                                    LPARAM lparam) noexcept;

    win32::library resource_library_;
    HMODULE resource_module_ = nullptr;
    std::wstring text_;  ///< Changed only while there is no thread.
    bool class_registered_ = false;

    const SimpleEvent end_ = win32::make_event(/*auto_reset=*/false);
    std::optional<FunctionThread> thread_;
};
