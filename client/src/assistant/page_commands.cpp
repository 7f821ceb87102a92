/*
 * Builds the table the page's command dispatcher works from: each row pairs a command name with
 * the argument kinds it takes, the form of its reply and a handler that forwards to the
 * assistant's functions. Handlers run for effect return an empty outcome, while queries return a
 * flag, a text or a number. The sign-in rows also bring the main window back at the points where
 * the browser no longer will.
 */
#include "assistant/page_commands.h"

#include "assistant/audio_devices.h"
#include "assistant/google_signin.h"
#include "assistant/history.h"
#include "assistant/listening.h"
#include "assistant/live_session.h"
#include "assistant/smart_mode.h"
#include "overlay/edge_glow.h"

namespace tamsel {

// A fresh vector is built on each call, and the rows keep the order in which the page lists its
// commands.
std::vector<CommandRow> assistantPageCommands() {
    using Kind = ArgKind;
    using Reply = ReplyForm;
    using Args = const CommandArgs&;
    return {
        {"aiToggle", {}, Reply::Empty, [](Args) -> CommandOutcome {
             aiToggle();
             return {};
         }},
        {"aiArm", {}, Reply::Text, [](Args) -> CommandOutcome {
             // Consent is the user's own switch; arming never grants it.
             return aiArm();
         }},
        {"aiDisarm", {}, Reply::One, [](Args) -> CommandOutcome {
             smartModeInstance().disarm();
             return {};
         }},
        {"aiArmed", {}, Reply::Flag, [](Args) -> CommandOutcome { return smartModeInstance().armed.load(); }},
        {"aiRunning", {}, Reply::Flag, [](Args) -> CommandOutcome { return aiRunning(); }},
        {"aiConvToggle", {}, Reply::One, [](Args) -> CommandOutcome {
             aiConvToggle();
             return {};
         }},
        {"aiConvOn", {}, Reply::Flag, [](Args) -> CommandOutcome { return aiConvOn(); }},
        {"aiLastError", {}, Reply::Text, [](Args) -> CommandOutcome { return aiLastError(); }},
        {"aiHistory", {}, Reply::Text, [](Args) -> CommandOutcome { return aiHistory(); }},
        {"aiHistoryClear", {}, Reply::One, [](Args) -> CommandOutcome {
             aiHistoryClear();
             return {};
         }},
        {"aiHistoryDelete", {Kind::Int64}, Reply::One, [](Args a) -> CommandOutcome {
             // The id arrives as a 64-bit argument and is handed on as it came; what an unknown id
             // does is left to aiHistoryDelete.
             aiHistoryDelete(numberArg(a, 0));
             return {};
         }},
        {"aiGlowTint", {Kind::Int}, Reply::One, [](Args a) -> CommandOutcome {
             // setEdgeGlowTint clamps to 0..2, so 7 is stored as 2 and -1 as 0, and it then asks a
             // running glow thread to repaint.
             setEdgeGlowTint(numberArg(a, 0));
             return {};
         }},
        {"audioInputs", {}, Reply::Text, [](Args) -> CommandOutcome { return audioInputs(); }},
        {"audioOutputs", {}, Reply::Text, [](Args) -> CommandOutcome { return audioOutputs(); }},
        // Starts the browser sign-in and answers at once; the page then polls
        // googleSignInStatus. The window comes back to the front when the
        // sign-in is over (or could not start), as the browser leaves it.
        {"googleSignIn", {}, Reply::Flag, [](Args) -> CommandOutcome {
             const bool started = startGoogleSignIn();
             // When the browser sign-in never started, nothing will hand the window back later, so
             // it is raised here. An unset hook is simply skipped.
             if (!started) {
                 if (auto show = shellCommandHooks().showMainWindow) show();
             }
             return started;
         }},
        {"googleSignInStatus", {}, Reply::Text, [](Args) -> CommandOutcome {
             SignInStatus status = takeGoogleSignInStatus();
             // Only a finished sign-in raises the window; a poll in any other state leaves it
             // where it is.
             if (status.state == SignInStatus::State::done) {
                 if (auto show = shellCommandHooks().showMainWindow) show();
             }
             return signInStatusJson(status);
         }},
        {"googleReady", {}, Reply::Flag, [](Args) -> CommandOutcome { return googleReady(); }},
        {"sendDiag", {Kind::Text}, Reply::Number, [](Args a) -> CommandOutcome { return sendDiag(textArg(a, 0)); }},
    };
}

}  // namespace tamsel
