/*
 * Opens the system's current media session through the Windows Runtime and hands back an access
 * whose send function gives that session one command. openMediaSession sets up the apartment and
 * the session manager's activation factory, then passes both to mediaSessionFrom. mediaSessionFrom
 * waits, within a time limit, for the manager's request, reads the current session and its
 * playback status, and keeps all of it in a shared HeldSession. sendToSession starts the matching
 * Try…Async call and waits for the player's yes or no.
 */
#include "tools/media_session_win.h"

#include <memory>

#include "base/log.h"

namespace tamsel {
namespace winrt {
namespace {

// Values 0 through 5 are cast straight into PlaybackState; any other value becomes unknown.
PlaybackState stateOf(std::int32_t status) {
    return status >= 0 && status <= 5 ? static_cast<PlaybackState>(status) : PlaybackState::unknown;
}

// The apartment and the session one command uses, released in that order's
// reverse on the thread that opened them.
struct HeldSession {
    std::shared_ptr<CallComScope> com;
    Released<Session> session;
    // Copied from mediaSessionFrom's argument, so each later command waits as long as the opening
    // did.
    DWORD waitMs = kMediaSessionWaitMs;
};

// Gives the player's own answer, true or false; nullopt when the call could not start, did not
// complete within waitMs, or gave no readable result, and each of these is logged.
std::optional<bool> sendToSession(Session* session, MediaCommand command, DWORD waitMs) {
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
        // Passing the code through uint32 first logs a failure such as 0x80004005 as a positive
        // number, not a sign-extended negative one.
        logEvent("media", "the session did not take the command", static_cast<std::int64_t>(static_cast<std::uint32_t>(hr)));
        return std::nullopt;
    }
    const OperationEnd end = waitForOperation(operation.p, kIidBoolCompleted, waitMs);
    unsigned char accepted = 0;
    if (end != OperationEnd::completed || FAILED(operation.p->GetResults(&accepted))) {
        logEvent("media", end == OperationEnd::timedOut ? "the player did not answer in time" : "the player's answer cannot be had");
        return std::nullopt;
    }
    return accepted != 0;
}

}  // namespace
}  // namespace winrt

MediaSessionAccess mediaSessionFrom(winrt::SessionManagerStatics* statics, DWORD waitMs,
                                    std::shared_ptr<CallComScope> com) {
    using namespace winrt;
    using Reach = MediaSessionAccess::Reach;
    MediaSessionAccess out;
    // Logs the step and its code, marks the access failed and returns a copy of out, so each
    // failure path is one return.
    auto failed = [&out](const char* step, HRESULT hr) {
        logEvent("media", step, static_cast<std::int64_t>(static_cast<std::uint32_t>(hr)));
        out.reach = Reach::failed;
        return out;
    };
    Released<ManagerOperation> request;
    HRESULT hr = statics->RequestAsync(&request.p);
    if (FAILED(hr) || !request.p) return failed("the session manager cannot be requested", hr);
    const OperationEnd end = waitForOperation(request.p, kIidManagerCompleted, waitMs);
    if (end != OperationEnd::completed)
        return failed(end == OperationEnd::timedOut ? "the session manager did not answer in time"
                                                    : "the session manager's request failed",
                      E_FAIL);
    Released<SessionManager> manager;
    hr = request.p->GetResults(&manager.p);
    if (FAILED(hr) || !manager.p) return failed("the session manager cannot be had", hr);
    // Shared so that the send closure, which copies the pointer, keeps the apartment and the
    // session alive as long as it is kept.
    auto held = std::make_shared<HeldSession>();
    held->com = std::move(com);
    held->waitMs = waitMs;
    hr = manager.p->GetCurrentSession(&held->session.p);
    // A failed read is an error; a successful read with no session is noSession.
    if (FAILED(hr)) return failed("the current session cannot be read", hr);
    if (!held->session.p) {
        out.reach = Reach::noSession;
        return out;
    }
    Released<PlaybackInfo> info;
    std::int32_t status = -1;
    // Playback state is best effort: if any step fails, out.state keeps its default and reach is
    // still ok.
    if (SUCCEEDED(held->session.p->GetPlaybackInfo(&info.p)) && info.p && SUCCEEDED(info.p->get_PlaybackStatus(&status)))
        out.state = stateOf(status);
    out.reach = Reach::ok;
    out.send = [held](MediaCommand command) { return sendToSession(held->session.p, command, held->waitMs); };
    return out;
}

MediaSessionAccess openMediaSession() {
    using namespace winrt;
    // Created before the runtime is looked up, so the apartment exists while the factory is
    // activated; on an early return it is dropped with the default access.
    auto com = std::make_shared<CallComScope>();
    const Runtime& rt = runtime();
    if (!rt.ready()) return {};
    Released<SessionManagerStatics> statics;
    // Missing before Windows 10 1809 and under Wine: the app commands serve.
    if (FAILED(activationFactory(rt, kManagerClass, kIidManagerStatics, statics))) return {};
    // This scope keeps the apartment until statics is released; the access
    // keeps it while its session lives.
    return mediaSessionFrom(statics.p, kMediaSessionWaitMs, com);
}

}  // namespace tamsel
