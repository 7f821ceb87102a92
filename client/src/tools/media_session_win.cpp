#include "tools/media_session_win.h"

#include <memory>

#include "base/log.h"

namespace tamsel {
namespace winrt {
namespace {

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

constexpr wchar_t kManagerClass[] = L"Windows.Media.Control.GlobalSystemMediaTransportControlsSessionManager";
constexpr IID kIidManagerStatics = {0x2050c4ee, 0x11a0, 0x57de, {0xae, 0xd7, 0xc9, 0x7c, 0x70, 0x33, 0x82, 0x45}};
// The completion handlers' IIDs, derived from their signatures as the
// Windows Runtime's type system prescribes: of the manager's request and of
// a boolean operation.
constexpr IID kIidManagerCompleted = {0x10f0074e, 0x923d, 0x5510, {0x8f, 0x4a, 0xdd, 0xe3, 0x77, 0x54, 0xca, 0x0e}};
constexpr IID kIidBoolCompleted = {0xc1d3d1a2, 0xae17, 0x5a5f, {0xb5, 0xa2, 0xbd, 0xcc, 0x88, 0x44, 0x88, 0x9a}};

PlaybackState stateOf(std::int32_t status) {
    return status >= 0 && status <= 5 ? static_cast<PlaybackState>(status) : PlaybackState::unknown;
}

// The apartment and the session one command uses, released in that order's
// reverse on the thread that opened them.
struct HeldSession {
    CallComScope com;
    Released<Session> session;
};

std::optional<bool> sendToSession(Session* session, MediaCommand command) {
    Released<BoolOperation> operation;
    HRESULT hr = E_FAIL;
    switch (command) {
        case MediaCommand::play: hr = session->TryPlayAsync(&operation.p); break;
        case MediaCommand::pause: hr = session->TryPauseAsync(&operation.p); break;
        case MediaCommand::next: hr = session->TrySkipNextAsync(&operation.p); break;
        case MediaCommand::previous: hr = session->TrySkipPreviousAsync(&operation.p); break;
        case MediaCommand::stop: hr = session->TryStopAsync(&operation.p); break;
        case MediaCommand::playPause: hr = session->TryTogglePlayPauseAsync(&operation.p); break;
    }
    if (FAILED(hr) || !operation.p) {
        logEvent("media", "the session did not take the command", static_cast<std::int64_t>(static_cast<std::uint32_t>(hr)));
        return std::nullopt;
    }
    const OperationEnd end = waitForOperation(operation.p, kIidBoolCompleted, kMediaSessionWaitMs);
    unsigned char accepted = 0;
    if (end != OperationEnd::completed || FAILED(operation.p->GetResults(&accepted))) {
        logEvent("media", end == OperationEnd::timedOut ? "the player did not answer in time" : "the player's answer cannot be had");
        return std::nullopt;
    }
    return accepted != 0;
}

}  // namespace
}  // namespace winrt

MediaSessionAccess openMediaSession() {
    using namespace winrt;
    using Reach = MediaSessionAccess::Reach;
    MediaSessionAccess out;
    auto failed = [&out](const char* step, HRESULT hr) {
        logEvent("media", step, static_cast<std::int64_t>(static_cast<std::uint32_t>(hr)));
        out.reach = Reach::failed;
        return out;
    };
    auto held = std::make_shared<HeldSession>();
    const Runtime& rt = runtime();
    if (!rt.ready()) return out;
    Released<SessionManagerStatics> statics;
    // Missing before Windows 10 1809 and under Wine: the app commands serve.
    if (FAILED(activationFactory(rt, kManagerClass, kIidManagerStatics, statics))) return out;
    Released<ManagerOperation> request;
    HRESULT hr = statics.p->RequestAsync(&request.p);
    if (FAILED(hr) || !request.p) return failed("the session manager cannot be requested", hr);
    const OperationEnd end = waitForOperation(request.p, kIidManagerCompleted, kMediaSessionWaitMs);
    if (end != OperationEnd::completed)
        return failed(end == OperationEnd::timedOut ? "the session manager did not answer in time"
                                                    : "the session manager's request failed",
                      E_FAIL);
    Released<SessionManager> manager;
    hr = request.p->GetResults(&manager.p);
    if (FAILED(hr) || !manager.p) return failed("the session manager cannot be had", hr);
    hr = manager.p->GetCurrentSession(&held->session.p);
    if (FAILED(hr)) return failed("the current session cannot be read", hr);
    if (!held->session.p) {
        out.reach = Reach::noSession;
        return out;
    }
    Released<PlaybackInfo> info;
    std::int32_t status = -1;
    if (SUCCEEDED(held->session.p->GetPlaybackInfo(&info.p)) && info.p && SUCCEEDED(info.p->get_PlaybackStatus(&status)))
        out.state = stateOf(status);
    out.reach = Reach::ok;
    out.send = [held](MediaCommand command) { return sendToSession(held->session.p, command); };
    return out;
}

}  // namespace tamsel
