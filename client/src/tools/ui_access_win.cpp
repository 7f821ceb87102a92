// The window in front read through Active Accessibility, input synthesised
// with SendInput, windows found and closed, the Start menu's folders, and
// the screen copy and its text recognition: the ports the input, screen-reading
// and application tools act through on Windows.
#include <windows.h>
#include <shlobj.h>
#include <oleacc.h>

#include <iterator>
#include <memory>
#include <optional>

#include "base/com_win.h"
#include "base/handles_win.h"
#include "base/known_folder_win.h"
#include "capture/capture_win.h"
#include "tools/desktop_helpers_win.h"
#include "tools/ocr_win.h"
#include "tools/ui_access_win.h"

namespace tamsel {
namespace {

// mingw's import symbol for this IID is a thunk, and QueryInterface with it
// answers E_NOINTERFACE: the value itself, {618736E0-3C3D-11CF-810C-00AA00389B71}.
const IID kIidAccessible = {0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// Rectangles, the cursor and capture in physical pixels on every monitor,
// for the tool thread's call only: an element's centre is where a click lands.
class PerMonitorDpi {
public:
    PerMonitorDpi() {
        using SetContext = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
        if (HMODULE user = GetModuleHandleW(L"user32.dll"))
            set_ = reinterpret_cast<SetContext>(
                reinterpret_cast<void*>(GetProcAddress(user, "SetThreadDpiAwarenessContext")));
        if (set_) old_ = set_(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
        if (set_ && !old_) old_ = set_(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
    }
    ~PerMonitorDpi() {
        if (set_ && old_) set_(old_);
    }
    PerMonitorDpi(const PerMonitorDpi&) = delete;
    PerMonitorDpi& operator=(const PerMonitorDpi&) = delete;

private:
    DPI_AWARENESS_CONTEXT(WINAPI* set_)(DPI_AWARENESS_CONTEXT) = nullptr;
    DPI_AWARENESS_CONTEXT old_ = nullptr;
};

std::wstring classOf(HWND window) {
    wchar_t name[256] = {};
    int n = window ? GetClassNameW(window, name, 256) : 0;
    return std::wstring(name, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// The file name of the program a window belongs to; empty when it cannot be had.
std::wstring programOf(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == 0) return {};
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return {};
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (!QueryFullProcessImageNameW(process.get(), 0, path, &size)) return {};
    const std::wstring_view full(path, size);
    const std::size_t slash = full.find_last_of(L"\\/");
    return std::wstring(slash == std::wstring_view::npos ? full : full.substr(slash + 1));
}

ForegroundWindow foreground() {
    PerMonitorDpi dpi;
    ForegroundWindow out;
    HWND window = GetForegroundWindow();
    if (!window) return out;
    out.present = true;
    out.className = classOf(window);
    wchar_t title[512] = {};
    const int n = GetWindowTextW(window, title, static_cast<int>(std::size(title)));
    out.title.assign(title, n > 0 ? static_cast<std::size_t>(n) : 0);
    RECT r{};
    if (GetWindowRect(window, &r)) out.rect = ScreenRect{r.left, r.top, r.right, r.bottom};
    for (HWND child = GetWindow(window, GW_CHILD); child && out.controls.size() < kForegroundMaxControls;
         child = GetWindow(child, GW_HWNDNEXT))
        out.controls.push_back({classOf(child), GetDlgCtrlID(child)});
    out.program = programOf(window);
    return out;
}

// --- Active Accessibility walk ------------------------------------------------

// The apartment a walk entered, left once the last element of it is gone.
struct AccSession {
    ApartmentScope apartment;
};

// One accessible object and the child it speaks for (CHILDID_SELF for itself).
struct AccItem {
    std::shared_ptr<AccSession> session;
    Released<IAccessible> acc;
    LONG child = CHILDID_SELF;

    VARIANT id() const {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = child;
        return v;
    }
};

UiRole roleOf(LONG role, LONG state) {
    switch (role) {
        case ROLE_SYSTEM_PUSHBUTTON: return UiRole::button;
        case ROLE_SYSTEM_CHECKBUTTON: return UiRole::checkbox;
        case ROLE_SYSTEM_COMBOBOX: return UiRole::combobox;
        case ROLE_SYSTEM_TEXT: return (state & STATE_SYSTEM_READONLY) ? UiRole::text : UiRole::edit;
        case ROLE_SYSTEM_LINK: return UiRole::link;
        case ROLE_SYSTEM_LISTITEM: return UiRole::listitem;
        case ROLE_SYSTEM_MENUITEM: return UiRole::menuitem;
        case ROLE_SYSTEM_RADIOBUTTON: return UiRole::radio;
        case ROLE_SYSTEM_PAGETAB: return UiRole::tab;
        case ROLE_SYSTEM_STATICTEXT: return UiRole::text;
        case ROLE_SYSTEM_OUTLINEITEM: return UiRole::treeitem;
        default: return UiRole::other;
    }
}

UiElement describe(const std::shared_ptr<AccItem>& item) {
    UiElement e;
    IAccessible* acc = item->acc.p;
    VARIANT id = item->id();
    BSTR name = nullptr;
    if (acc->get_accName(id, &name) == S_OK && name) e.name = std::wstring(name, SysStringLen(name));
    SysFreeString(name);
    LONG roleValue = 0, stateValue = 0;
    VARIANT role, state;
    VariantInit(&role);
    VariantInit(&state);
    if (SUCCEEDED(acc->get_accRole(id, &role)) && role.vt == VT_I4) roleValue = role.lVal;
    if (SUCCEEDED(acc->get_accState(id, &state)) && state.vt == VT_I4) stateValue = state.lVal;
    VariantClear(&role);
    VariantClear(&state);
    e.role = roleOf(roleValue, stateValue);
    e.offscreen = (stateValue & (STATE_SYSTEM_OFFSCREEN | STATE_SYSTEM_INVISIBLE)) != 0;
    LONG l = 0, t = 0, w = 0, h = 0;
    if (SUCCEEDED(acc->accLocation(&l, &t, &w, &h, id))) {
        e.left = l;
        e.top = t;
        e.width = w;
        e.height = h;
    }
    e.invoke = [item] { return SUCCEEDED(item->acc.p->accDoDefaultAction(item->id())); };
    // A value is set only on what holds one to edit: Wine answers success to
    // put_accValue on a label or a plain window, which would retitle it.
    if (e.role == UiRole::edit || e.role == UiRole::combobox)
        e.setValue = [item](const std::wstring& text) {
            Bstr value(text);
            return value.s && SUCCEEDED(item->acc.p->put_accValue(item->id(), value.s));
        };
    e.focus = [item] { return SUCCEEDED(item->acc.p->accSelect(SELFLAG_TAKEFOCUS, item->id())); };
    return e;
}

struct AccWalk {
    std::shared_ptr<AccSession> session;
    std::size_t limit;
    std::vector<UiElement> out;

    bool full() const { return out.size() >= limit; }

    std::shared_ptr<AccItem> item(IAccessible* acc, LONG child) {
        auto i = std::make_shared<AccItem>();
        i->session = session;
        acc->AddRef();
        i->acc.p = acc;
        i->child = child;
        return i;
    }

    // Depth first: each child listed, then its own children. A child that is
    // another window is entered through that window's client object.
    void children(IAccessible* parent, HWND window, int depth) {
        if (depth > 64 || full()) return;
        LONG count = 0;
        if (FAILED(parent->get_accChildCount(&count)) || count <= 0) return;
        count = std::min<LONG>(count, 10000);
        std::vector<VARIANT> kids(static_cast<std::size_t>(count));
        for (auto& k : kids) VariantInit(&k);
        LONG got = 0;
        if (FAILED(AccessibleChildren(parent, 0, count, kids.data(), &got))) got = 0;
        for (LONG i = 0; i < got; ++i) {
            VARIANT& kid = kids[static_cast<std::size_t>(i)];
            if (full()) break;
            if (kid.vt == VT_I4) {
                out.push_back(describe(item(parent, kid.lVal)));
            } else if (kid.vt == VT_DISPATCH && kid.pdispVal) {
                Released<IAccessible> child;
                if (FAILED(kid.pdispVal->QueryInterface(kIidAccessible, reinterpret_cast<void**>(&child.p))) ||
                    !child.p)
                    continue;
                HWND childWindow = nullptr;
                if (SUCCEEDED(WindowFromAccessibleObject(child.p, &childWindow)) && childWindow &&
                    childWindow != window) {
                    Released<IAccessible> client;
                    if (SUCCEEDED(AccessibleObjectFromWindow(childWindow, static_cast<DWORD>(OBJID_CLIENT),
                                                             kIidAccessible, reinterpret_cast<void**>(&client.p))) &&
                        client.p) {
                        out.push_back(describe(item(client.p, CHILDID_SELF)));
                        children(client.p, childWindow, depth + 1);
                        continue;
                    }
                }
                out.push_back(describe(item(child.p, CHILDID_SELF)));
                children(child.p, window, depth + 1);
            }
        }
        for (auto& k : kids) VariantClear(&k);
    }
};

UiTree readForeground(std::size_t limit) {
    PerMonitorDpi dpi;
    UiTree tree;
    auto session = std::make_shared<AccSession>();
    HWND window = GetForegroundWindow();
    if (!window) {
        tree.reach = UiReach::noWindow;
        return tree;
    }
    Released<IAccessible> root;
    if (FAILED(AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), kIidAccessible,
                                          reinterpret_cast<void**>(&root.p))) ||
        !root.p) {
        tree.reach = UiReach::noWindow;
        return tree;
    }
    AccWalk walk{session, limit, {}};
    walk.children(root.p, window, 0);
    tree.reach = UiReach::ok;
    tree.elements = std::move(walk.out);
    return tree;
}

// --- Input ---------------------------------------------------------------------

std::wstring windowClassAt(std::int32_t x, std::int32_t y) {
    PerMonitorDpi dpi;
    HWND window = WindowFromPoint(POINT{x, y});
    return window ? classOf(GetAncestor(window, GA_ROOT)) : std::wstring();
}

void click(std::int32_t x, std::int32_t y, bool right) {
    PerMonitorDpi dpi;
    SetCursorPos(x, y);
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_MOUSE;
    in[0].mi.dwFlags = right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
    in[1].mi.dwFlags = right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
    SendInput(2, in, sizeof(INPUT));
}

void sendChord(const std::vector<KeyStroke>& strokes) {
    std::vector<INPUT> in(strokes.size());
    for (std::size_t i = 0; i < strokes.size(); ++i) {
        in[i].type = INPUT_KEYBOARD;
        in[i].ki.wVk = strokes[i].virtualKey;
        in[i].ki.dwFlags = strokes[i].up ? KEYEVENTF_KEYUP : 0;
    }
    SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
}

void typeUnit(wchar_t unit) {
    INPUT in[2] = {};
    for (auto& i : in) {
        i.type = INPUT_KEYBOARD;
        i.ki.wScan = static_cast<WORD>(unit);
        i.ki.dwFlags = KEYEVENTF_UNICODE;
    }
    in[1].ki.dwFlags |= KEYEVENTF_KEYUP;
    SendInput(2, in, sizeof(INPUT));
}

void wheel(std::int32_t delta) {
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = MOUSEEVENTF_WHEEL;
    in.mi.mouseData = static_cast<DWORD>(delta);
    SendInput(1, &in, sizeof(INPUT));
}

std::optional<std::uint16_t> keyForChar(wchar_t ch) {
    const SHORT scan = VkKeyScanW(ch);
    if (scan == -1) return std::nullopt;
    return static_cast<std::uint16_t>(scan);
}

// --- Windows, Start menu, screen -------------------------------------------------

std::optional<std::uintptr_t> findWindow(const std::wstring& title) {
    HWND window = findWindowByTitle(title);
    if (!window) return std::nullopt;
    return reinterpret_cast<std::uintptr_t>(window);
}

std::vector<std::wstring> startMenuRoots() {
    std::vector<std::wstring> out;
    for (REFKNOWNFOLDERID id : {FOLDERID_CommonPrograms, FOLDERID_Programs}) out.push_back(knownFolderPath(id));
    return out;
}

// What a shortcut starts, read through the shell's link object: the target
// path and its arguments as one line.
std::optional<std::wstring> shortcutTarget(const std::wstring& shortcut) {
    CallComScope com;
    IShellLinkW* rawLink = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&rawLink))))
        return std::nullopt;
    Released<IShellLinkW> link(rawLink);
    IPersistFile* rawFile = nullptr;
    if (FAILED(link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&rawFile)))) return std::nullopt;
    Released<IPersistFile> file(rawFile);
    if (FAILED(file.p->Load(shortcut.c_str(), STGM_READ))) return std::nullopt;
    wchar_t path[MAX_PATH * 4] = {};
    wchar_t arguments[MAX_PATH * 4] = {};
    if (FAILED(link.p->GetPath(path, static_cast<int>(std::size(path)), nullptr, SLGP_RAWPATH))) path[0] = 0;
    if (FAILED(link.p->GetArguments(arguments, static_cast<int>(std::size(arguments))))) arguments[0] = 0;
    std::wstring out = path;
    if (arguments[0]) out += L" " + std::wstring(arguments);
    return out;
}

bool captureArea(const ScreenRect& area, std::vector<std::uint8_t>& bgra) {
    PerMonitorDpi dpi;
    // Through the user's switches and the curtains, as every picture of the
    // screen: our own windows are never read back to the service.
    if (!captureScreenArea(area, bgra)) return false;
    // BitBlt leaves the alpha byte 0; a premultiplied bitmap of it is black.
    for (std::size_t i = 3; i < bgra.size(); i += 4) bgra[i] = 0xFF;
    return true;
}

}  // namespace

void addUiPorts(DesktopPort& p) {
    p.foreground = foreground;
    p.readForeground = readForeground;
    p.windowClassAt = windowClassAt;
    p.click = click;
    p.sendChord = sendChord;
    p.typeUnit = typeUnit;
    p.wheel = wheel;
    p.pause = [](std::uint32_t ms) { Sleep(ms); };
    p.keyForChar = keyForChar;
    p.findWindow = findWindow;
    p.bringToFront = [](std::uintptr_t w) { bringWindowToFront(reinterpret_cast<HWND>(w)); };
    p.postClose = [](std::uintptr_t w) { return PostMessageW(reinterpret_cast<HWND>(w), WM_CLOSE, 0, 0) != FALSE; };
    p.startMenuRoots = startMenuRoots;
    p.shortcutTarget = shortcutTarget;
    p.primaryScreen = [] {
        PerMonitorDpi dpi;
        return ScreenRect{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    };
    p.captureArea = captureArea;
    p.recognize = recognizeScreenText;
}

}  // namespace tamsel
