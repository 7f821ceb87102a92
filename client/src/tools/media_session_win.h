#pragma once
// The system's media sessions (Windows.Media.Control), reached through the
// Windows Runtime's binary interface (winrt_win.h): the session manager's
// current session, what its player is doing, and the commands it takes.
#include <memory>

#include "tools/desktop_tools.h"
#include "tools/winrt_win.h"

namespace tamsel {
namespace winrt {

// --- The interfaces used, in their documented method order -------------------

// Windows.Media.Control.IGlobalSystemMediaTransportControlsSessionPlaybackInfo
struct PlaybackInfo : Inspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Controls(Inspectable** controls) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PlaybackStatus(std::int32_t* status) = 0;
};

using BoolOperation = AsyncOperation<unsigned char>;

// Windows.Media.Control.IGlobalSystemMediaTransportControlsSession, as far
// as the toggle.
struct Session : Inspectable {
    virtual HRESULT STDMETHODCALLTYPE get_SourceAppUserModelId(Hstring* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryGetMediaPropertiesAsync(Inspectable** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTimelineProperties(Inspectable** timeline) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPlaybackInfo(PlaybackInfo** info) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryPlayAsync(BoolOperation** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryPauseAsync(BoolOperation** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryStopAsync(BoolOperation** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryRecordAsync(BoolOperation** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryFastForwardAsync(BoolOperation** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryRewindAsync(BoolOperation** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE TrySkipNextAsync(BoolOperation** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE TrySkipPreviousAsync(BoolOperation** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryChangeChannelUpAsync(BoolOperation** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryChangeChannelDownAsync(BoolOperation** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryTogglePlayPauseAsync(BoolOperation** operation) = 0;
};

// Windows.Media.Control.IGlobalSystemMediaTransportControlsSessionManager,
// as far as the current session.
struct SessionManager : Inspectable {
    virtual HRESULT STDMETHODCALLTYPE GetCurrentSession(Session** session) = 0;
};
using ManagerOperation = AsyncOperation<SessionManager*>;

// Windows.Media.Control.IGlobalSystemMediaTransportControlsSessionManagerStatics
struct SessionManagerStatics : Inspectable {
    virtual HRESULT STDMETHODCALLTYPE RequestAsync(ManagerOperation** operation) = 0;
};

inline constexpr wchar_t kManagerClass[] = L"Windows.Media.Control.GlobalSystemMediaTransportControlsSessionManager";
inline constexpr IID kIidManagerStatics = {0x2050c4ee, 0x11a0, 0x57de, {0xae, 0xd7, 0xc9, 0x7c, 0x70, 0x33, 0x82, 0x45}};
// The completion handlers' IIDs, derived from their signatures as the
// Windows Runtime's type system prescribes: of the manager's request and of
// a boolean operation.
inline constexpr IID kIidManagerCompleted = {0x10f0074e, 0x923d, 0x5510, {0x8f, 0x4a, 0xdd, 0xe3, 0x77, 0x54, 0xca, 0x0e}};
inline constexpr IID kIidBoolCompleted = {0xc1d3d1a2, 0xae17, 0x5a5f, {0xb5, 0xa2, 0xbd, 0xcc, 0x88, 0x44, 0x88, 0x9a}};

}  // namespace winrt

inline constexpr DWORD kMediaSessionWaitMs = 5000;

// The current session for one command. unavailable where the runtime or the
// session manager's class is missing (Windows before 1809, Wine); failed when
// the manager or the session did not answer within kMediaSessionWaitMs. The
// access keeps the apartment and the session until it is dropped, on the
// thread that opened it.
MediaSessionAccess openMediaSession();

// The current session a session manager's statics lead to, each wait bounded
// by waitMs; com, when given, is kept as long as the access's session.
MediaSessionAccess mediaSessionFrom(winrt::SessionManagerStatics* statics, DWORD waitMs,
                                    std::shared_ptr<CallComScope> com = nullptr);

}  // namespace tamsel
