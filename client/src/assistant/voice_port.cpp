#include "assistant/listening.h"

namespace tamsel {

VoicePort defaultVoicePort() {
    VoicePort p;
    p.mic = []() -> MicCapture& {
        static MicCapture mic;
        return mic;
    };
    return p;
}

}  // namespace tamsel
