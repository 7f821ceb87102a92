// libFuzzer target: the WebSocket framing of the page's socket. Any bytes are
// read without fault, and however the reads cut them the same events come
// out; no message passes the bound, text is UTF-8, control payloads fit
// their 125 bytes, and nothing follows a close or a fault. A message the
// page fragments, masks and sends among pings is read back as it was.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "app/page_frames.h"

namespace {

using fuzz::check;
using namespace tamsel;

constexpr std::size_t kBound = 4096;

std::vector<PageFrameEvent> readInSteps(std::string_view bytes, std::size_t seed) {
    PageFrameReader reader(kBound);
    std::vector<PageFrameEvent> out;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t step = 1 + (seed % 97);
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        reader.feed(bytes.substr(at, step), out);
        at += step;
    }
    return out;
}

bool same(const std::vector<PageFrameEvent>& a, const std::vector<PageFrameEvent>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].payload != b[i].payload || a[i].closeCode != b[i].closeCode) return false;
    return true;
}

std::string masked(std::uint8_t first, std::string_view payload, std::uint32_t mask) {
    std::string f = pageFrameHeader(first & 0x0F, payload.size());
    f[0] = static_cast<char>(first);
    f[1] = static_cast<char>(f[1] | 0x80);
    const char m[4] = {static_cast<char>(mask >> 24), static_cast<char>(mask >> 16), static_cast<char>(mask >> 8),
                       static_cast<char>(mask)};
    f.append(m, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) f.push_back(static_cast<char>(payload[i] ^ m[i & 3]));
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);

    PageFrameReader whole(kBound);
    std::vector<PageFrameEvent> events;
    whole.feed(input, events);
    check(same(events, readInSteps(input, size)));
    for (std::size_t i = 0; i < events.size(); ++i) {
        const PageFrameEvent& e = events[i];
        bool last = e.kind == PageFrameKind::Close || e.kind == PageFrameKind::Fault;
        check(!last || i + 1 == events.size());
        if (e.kind == PageFrameKind::Text || e.kind == PageFrameKind::Binary) check(e.payload.size() <= kBound);
        if (e.kind == PageFrameKind::Text) check(isValidUtf8(e.payload));
        if (e.kind == PageFrameKind::Ping || e.kind == PageFrameKind::Pong) check(e.payload.size() <= 125);
        if (e.kind == PageFrameKind::Fault) check(e.closeCode == 1002 || e.closeCode == 1007 || e.closeCode == 1009);
    }

    // The input as one binary message, fragmented at cuts it chooses, with a
    // ping between fragments.
    std::string message(input.substr(0, kBound));
    std::string stream;
    std::size_t at = 0;
    std::uint32_t mask = 0x9E3779B9u ^ static_cast<std::uint32_t>(size);
    do {
        std::size_t piece = 1 + (message.empty() ? 0 : static_cast<std::uint8_t>(message[at % message.size()]) * 7);
        piece = std::min(piece, message.size() - at);
        bool fin = at + piece == message.size();
        std::uint8_t op = at == 0 ? 0x2 : 0x0;
        stream += masked(static_cast<std::uint8_t>((fin ? 0x80 : 0) | op), std::string_view(message).substr(at, piece), mask);
        if (!fin) stream += masked(0x89, std::string_view(message).substr(at, std::min<std::size_t>(piece, 125)), ~mask);
        at += piece;
        mask = mask * 2654435761u + 1;
    } while (at < message.size());
    std::vector<PageFrameEvent> back = readInSteps(stream, size + 1);
    check(!back.empty() && back.back().kind == PageFrameKind::Binary && back.back().payload == message);
    for (std::size_t i = 0; i + 1 < back.size(); ++i) check(back[i].kind == PageFrameKind::Ping);
    return 0;
}
