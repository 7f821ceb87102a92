/*
 * Windows implementation of the live pill port. createPill registers the window class once and
 * opens a top-most, non-activating popup near the bottom-right of the work area. It keeps a heap
 * PillData in GWLP_USERDATA, which pillProc reads to paint the coloured dot and text from
 * livePillLook and to raise the clicked flag. setPillState repaints only on a change. Messages
 * reach the pill only when pumpPill drains the calling thread's queue, so the thread that created
 * the pill must pump it. destroyPill detaches the data before destroying the window.
 */
#include <windows.h>

#include "assistant/live_session.h"
#include "base/text_win.h"
#include "overlay/overlay_win.h"

namespace tamsel {
namespace {

// The name used both to register the class and to create the window.
constexpr wchar_t kPillClass[] = L"TamselLivePill";
// The text box in WM_PAINT and the placement offsets in createPill assume this size.
constexpr int kPillW = 190, kPillH = 38;

struct PillData {
    HWND window = nullptr;
    LivePillState state = LivePillState::Listening;
    std::atomic<bool>* clicked = nullptr;
    HFONT font = nullptr;
};

// data is null until createPill attaches it and again once destroyPill clears it; painting then
// draws only the background.
LRESULT CALLBACK pillProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* data = reinterpret_cast<PillData*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT client;
            GetClientRect(hwnd, &client);
            HBRUSH bg = CreateSolidBrush(RGB(13, 18, 28));
            FillRect(dc, &client, bg);
            DeleteObject(bg);
            if (data) {
                LivePillLook look = livePillLook(data->state);
                HBRUSH dot = CreateSolidBrush(RGB(look.r, look.g, look.b));
                // The null pen leaves the dot without an outline, and the old objects are selected
                // back before the brush is deleted.
                HGDIOBJ oldBrush = SelectObject(dc, dot);
                HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
                // A 10-pixel dot centred at y 19, half the 38-pixel height.
                Ellipse(dc, 14, 14, 24, 24);
                SelectObject(dc, oldPen);
                SelectObject(dc, oldBrush);
                DeleteObject(dot);
                // If CreateFontW failed, the DC's default font is kept.
                HGDIOBJ oldFont = data->font ? SelectObject(dc, data->font) : nullptr;
                SetBkMode(dc, TRANSPARENT);
                SetTextColor(dc, RGB(226, 233, 244));
                RECT text{34, 0, 182, kPillH};
                std::wstring w = utf8ToWide(look.text);
                DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &text, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
                if (oldFont) SelectObject(dc, oldFont);
            }
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_LBUTTONUP:
            // Only stores the flag; the worker sees it through ending() and its loop check.
            if (data && data->clicked) data->clicked->store(true);
            return 0;
        default: break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void* createPill(std::atomic<bool>* clicked) {
    // The static runs registration once per process, and a failure is cached, so every later call
    // returns null. A class already registered counts as success.
    static const bool registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = pillProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_HAND);
        wc.hbrBackground = CreateSolidBrush(RGB(13, 18, 28));
        wc.lpszClassName = kPillClass;
        return RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    if (!registered) return nullptr;
    // If SPI_GETWORKAREA fails, the whole screen is used.
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    auto* data = new PillData;
    data->clicked = clicked;
    data->font = CreateFontW(-14, 0, 0, 0, 600, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI");
    // Placed 208 px from the right and 56 px from the bottom: 190x38 leaves an 18-pixel margin on
    // both sides. NOACTIVATE and SW_SHOWNOACTIVATE keep focus in the user's window.
    HWND hwnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kPillClass, L"", WS_POPUP,
                                work.right - 208, work.bottom - 56, kPillW, kPillH, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    // A null pill is accepted by setPillState and destroyPill, so the session runs without it.
    if (!hwnd) {
        if (data->font) DeleteObject(data->font);
        delete data;
        return nullptr;
    }
    data->window = hwnd;
    excludeFromCapture(hwnd);  // or taken off the screen while a picture is taken
    // Attached only after creation, so messages sent during CreateWindowExW see null data.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data));
    ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    UpdateWindow(hwnd);
    return data;
}

void setPillState(void* pill, LivePillState state) {
    auto* data = static_cast<PillData*>(pill);
    // The worker calls this often; an unchanged state causes no repaint.
    if (!data || data->state == state) return;
    data->state = state;
    // No erase is needed: WM_PAINT fills the whole client area.
    InvalidateRect(data->window, nullptr, FALSE);
    UpdateWindow(data->window);
}

void pumpPill() {
    MSG msg;
    // A null window handle drains every message of this thread, not only the pill's.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void destroyPill(void* pill) {
    auto* data = static_cast<PillData*>(pill);
    if (!data) return;
    ShowWindow(data->window, SW_HIDE);
    // Cleared before DestroyWindow so messages sent during destruction never reach the data freed
    // below.
    SetWindowLongPtrW(data->window, GWLP_USERDATA, 0);
    DestroyWindow(data->window);
    if (data->font) DeleteObject(data->font);
    delete data;
}

}  // namespace

LivePillPort platformLivePillPort() {
    LivePillPort p;
    p.create = createPill;
    p.setState = setPillState;
    p.pump = pumpPill;
    p.destroy = destroyPill;
    // A false result makes runVoiceTurn send its question without a picture.
    p.cursor = [](std::int32_t& x, std::int32_t& y) {
        POINT pt;
        if (!GetCursorPos(&pt)) return false;
        x = pt.x;
        y = pt.y;
        return true;
    };
    return p;
}

}  // namespace tamsel
