#pragma once
// The interface host: what stands in for the embedded web view. A loopback
// HTTP and WebSocket server on 127.0.0.1 (port picked by the system) that
// serves the interface folder, puts the host script at the top of every page,
// and carries the page's web messages both ways over one WebSocket.
//
// Only its own page gets in: every request must carry the per-run secret as a
// cookie (the start URL carries it once), name the host by its own address
// and port, and the WebSocket must come from the host's own origin. It serves
// on one thread of its own, and the connected page's socket has a reader
// thread of its own; one page is connected at a time (a new page, such as a
// reload, takes the place of the old one), as a web view shows one page.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "app/ui_host_rules.h"
#include "base/seam.h"

namespace tamsel {

struct UiHostConfig {
    std::filesystem::path folder;  // the interface folder
    std::string hostScript;        // served at /__tamsel/host.js, first in every page
    // A bridge message from the page, as the JSON text it posted (the page
    // socket's reader thread). True when its answer will come from another
    // thread through uiHostReply, most often within microseconds: the reader
    // then waits up to answerWait to write it itself before it reads on.
    std::function<bool(std::string json)> onMessage;
    // The page asked to open an address of another origin (reader thread).
    std::function<void(std::string url)> onOpenExternal;
    // A page connected (true), or the connected page went away (false).
    std::function<void(bool connected)> onPageConnection;
    std::size_t maxMessageBytes = std::size_t{16} << 20;
    // Replies and events waiting for a page that does not read them: past
    // this, the page is disconnected (a browser would connect again) instead
    // of the program keeping everything for it.
    std::size_t maxQueuedBytes = std::size_t{32} << 20;
    // A page whose socket answers nothing (sleep, a killed browser) is let go
    // after this long.
    std::chrono::seconds idleTimeout{60};
    // Under Wine a frame sent by the thread that reads the socket costs about
    // a tenth of a millisecond less than one sent by any other thread, and
    // an answer handed to the reader while it is still awake costs no
    // wake-up: a short wait pays for itself. Zero: others write their own.
    std::chrono::microseconds answerWait{2000};
    // After the page's messages, the reader looks for the next one this long
    // before it waits for the socket: under Wine a look that finds it costs
    // about a quarter of a millisecond less than a wait and its wake-up, and
    // a page in a run of calls sends its next within a millisecond. Zero:
    // the reader waits at once.
    std::chrono::microseconds nextMessageLook{2000};
};

struct UiHostRun {
    bool ok = false;
    UiHostIdentity identity;  // port and secret of this run
    std::string error;        // why it did not start
};

// Starts the host (stopping one that runs). Never throws.
UiHostRun startUiHost(UiHostConfig config);
// Closes the page's socket and every connection, and joins the host thread.
// Never throws: a stop that fails midway leaves a line in the log and keeps
// the host's thread and state as they are, never destroyed while it runs.
void stopUiHost();
// Runs in a stop after the host is taken and before its thread is joined;
// nothing by default (a test throws from it, as a failed platform call would).
Seam<std::function<void()>>& uiHostStopStepSeam();

// Sends JSON text to the connected page (any thread), written from the
// calling thread when the socket is free. False when no page is connected
// (or it is going); the text is then dropped, as a web view without a page
// drops it.
bool uiHostSend(std::string json);
// The same, for the answer to a message whose handler said one would follow.
bool uiHostReply(std::string json);
bool uiHostPageConnected();

}  // namespace tamsel
