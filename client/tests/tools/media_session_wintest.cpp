// The media session reached through its hand-declared interfaces, over fakes
// of the session manager, its session and their operations: what each
// command starts, what the wait makes of an answer or of none, and that
// every object taken is given back.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/com_win.h"
#include "tools/fake_winrt_win.h"
#include "tools/media_session_win.h"

namespace tamsel {
namespace {

using namespace winrt;

using FakeAnswer = test::FakeOperation<unsigned char>;
using FakeRequest = test::FakeOperation<SessionManager*>;

// Playback info handed out by the fake session. `status` is the raw playback status read by the
// code under test. The tests expect the default 4 to come back as playing and 5 as paused.
class FakePlaybackInfo final : public PlaybackInfo {
public:
    TAMSEL_FAKE_INSPECTABLE
    std::int32_t status = 4;
    HRESULT STDMETHODCALLTYPE get_Controls(Inspectable**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_PlaybackStatus(std::int32_t* out) override {
        *out = status;
        return S_OK;
    }
};

// A session whose player answers each command with `answers`, or never when
// it does not complete; it records which command each call started.
class FakeSession final : public Session {
public:
    TAMSEL_FAKE_INSPECTABLE
    FakePlaybackInfo info;
    unsigned char answer = 1;
    bool completes = true;
    std::vector<std::string> started;
    std::vector<std::unique_ptr<FakeAnswer>> operations;

    HRESULT STDMETHODCALLTYPE get_SourceAppUserModelId(Hstring*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TryGetMediaPropertiesAsync(Inspectable**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTimelineProperties(Inspectable**) override { return E_NOTIMPL; }
    // The info object is a member, so handing it out only adds a reference. Its count being back
    // at 1 later shows that the code under test released it.
    HRESULT STDMETHODCALLTYPE GetPlaybackInfo(PlaybackInfo** out) override {
        info.AddRef();
        *out = &info;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryPlayAsync(BoolOperation** out) override { return start("play", out); }
    HRESULT STDMETHODCALLTYPE TryPauseAsync(BoolOperation** out) override { return start("pause", out); }
    HRESULT STDMETHODCALLTYPE TryStopAsync(BoolOperation** out) override { return start("stop", out); }
    HRESULT STDMETHODCALLTYPE TryRecordAsync(BoolOperation** out) override { return start("record", out); }
    HRESULT STDMETHODCALLTYPE TryFastForwardAsync(BoolOperation** out) override { return start("forward", out); }
    HRESULT STDMETHODCALLTYPE TryRewindAsync(BoolOperation** out) override { return start("rewind", out); }
    HRESULT STDMETHODCALLTYPE TrySkipNextAsync(BoolOperation** out) override { return start("next", out); }
    HRESULT STDMETHODCALLTYPE TrySkipPreviousAsync(BoolOperation** out) override { return start("previous", out); }
    HRESULT STDMETHODCALLTYPE TryChangeChannelUpAsync(BoolOperation** out) override { return start("up", out); }
    HRESULT STDMETHODCALLTYPE TryChangeChannelDownAsync(BoolOperation** out) override { return start("down", out); }
    HRESULT STDMETHODCALLTYPE TryTogglePlayPauseAsync(BoolOperation** out) override { return start("toggle", out); }

private:
    // Each command appends its name to `started` and makes a fresh operation. That operation
    // completes at once with `answer`, or never when `completes` is false. It stays in
    // `operations` so its count and cancellation can be checked after the code under test lets go
    // of it.
    HRESULT start(const char* what, BoolOperation** out) {
        started.push_back(what);
        operations.push_back(std::make_unique<FakeAnswer>(completes ? FakeAnswer::Ends::atOnce : FakeAnswer::Ends::never,
                                                          kIidBoolCompleted, answer));
        // The caller gets a reference of its own. The vector's unique_ptr, not this count, keeps
        // the object alive, so a count back at 1 means every reference taken was released.
        operations.back()->AddRef();
        *out = operations.back().get();
        return S_OK;
    }
};

class FakeManager final : public SessionManager {
public:
    TAMSEL_FAKE_INSPECTABLE
    Session* current = nullptr;
    // With no current session this hands out null and adds no reference. That is the case that
    // must end as Reach::noSession.
    HRESULT STDMETHODCALLTYPE GetCurrentSession(Session** out) override {
        if (current) current->AddRef();
        *out = current;
        return S_OK;
    }
};

class FakeStatics final : public SessionManagerStatics {
public:
    TAMSEL_FAKE_INSPECTABLE
    explicit FakeStatics(ManagerOperation* request) : request_(request) {}
    // The same request object is handed out on every call, with one added reference each time. So
    // one FakeRequest must outlive every access made through these statics.
    HRESULT STDMETHODCALLTYPE RequestAsync(ManagerOperation** out) override {
        request_->AddRef();
        *out = request_;
        return S_OK;
    }

private:
    // Not owned: it points at the test's FakeRequest.
    ManagerOperation* request_;
};

TEST(MediaSessionWin, EachCommandStartsItsOwnSessionOperationAndTheAnswerIsRead) {
    CallComScope com;
    FakeSession session;
    session.info.status = 5;  // paused
    FakeManager manager;
    manager.current = &session;
    FakeRequest request(FakeRequest::Ends::atOnce, kIidManagerCompleted, &manager);
    FakeStatics statics(&request);
    {
        // INFINITE can end here only because the request completes at once. The playback state is
        // read once, when the session is reached.
        MediaSessionAccess access = mediaSessionFrom(&statics, INFINITE);
        ASSERT_EQ(access.reach, MediaSessionAccess::Reach::ok);
        EXPECT_EQ(access.state, PlaybackState::paused);
        ASSERT_TRUE(access.send);
        // playPause is expected to start "toggle", so the order in `started` shows which session
        // call each command reaches.
        for (MediaCommand command : {MediaCommand::play, MediaCommand::pause, MediaCommand::next,
                                     MediaCommand::previous, MediaCommand::playPause, MediaCommand::stop})
            EXPECT_EQ(access.send(command), std::optional<bool>(true));
        EXPECT_EQ(session.started,
                  (std::vector<std::string>{"play", "pause", "next", "previous", "toggle", "stop"}));
        // Operations made from now on answer 0, which send reports as false rather than as no
        // answer.
        session.answer = 0;
        EXPECT_EQ(access.send(MediaCommand::next), std::optional<bool>(false));
    }
    // Everything taken was given back once the access went.
    EXPECT_EQ(session.count.refs, 1u);
    EXPECT_EQ(session.info.count.refs, 1u);
    EXPECT_EQ(manager.count.refs, 1u);
    EXPECT_EQ(request.refs(), 1u);
    // Each operation, including the one that answered false, must hold only its own single
    // reference again.
    for (const auto& op : session.operations) EXPECT_EQ(op->refs(), 1u);
}

TEST(MediaSessionWin, NoCurrentSessionAndAnswersThatNeverCome) {
    CallComScope com;
    FakeManager manager;  // no current session
    FakeRequest request(FakeRequest::Ends::atOnce, kIidManagerCompleted, &manager);
    FakeStatics statics(&request);
    // The request completes at once, but the manager has no current session, so there is nothing
    // to send commands to.
    MediaSessionAccess none = mediaSessionFrom(&statics, INFINITE);
    EXPECT_EQ(none.reach, MediaSessionAccess::Reach::noSession);
    EXPECT_FALSE(none.send);

    // The limits are what end these waits: the operations never complete.
    FakeRequest silent(FakeRequest::Ends::never, kIidManagerCompleted, &manager);
    FakeStatics mute(&silent);
    // Only the 100 limit ends this wait. The outcome is failed, not noSession, and the pending
    // request must have been cancelled.
    EXPECT_EQ(mediaSessionFrom(&mute, 100).reach, MediaSessionAccess::Reach::failed);
    EXPECT_TRUE(silent.cancelled);

    FakeSession session;
    session.completes = false;
    // From here the earlier `statics`, whose request completes at once, reaches this session. Its
    // info keeps the default status.
    manager.current = &session;
    {
        MediaSessionAccess access = mediaSessionFrom(&statics, 100);
        ASSERT_EQ(access.reach, MediaSessionAccess::Reach::ok);
        EXPECT_EQ(access.state, PlaybackState::playing);
        // The command's operation never completes, so send gives up and returns nullopt. That
        // stands apart from the false of a player that answered no.
        EXPECT_EQ(access.send(MediaCommand::pause), std::nullopt);
        ASSERT_EQ(session.operations.size(), 1u);
        // Giving up must cancel the operation, not just stop waiting for it.
        EXPECT_TRUE(session.operations[0]->cancelled);
    }
    EXPECT_EQ(session.count.refs, 1u);
    // The request that was cancelled above is released as well.
    EXPECT_EQ(silent.refs(), 1u);
}

}  // namespace
}  // namespace tamsel
