// libFuzzer target: the reader of the browser's redirect back to the sign-in
// listener. The input is the request as the socket gave it. Any request reads
// without fault; a code comes only from a request that names one, and a code
// written into a request line as its only parameter reads back as itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "assistant/google_signin.h"
#include "base/text.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel;
    using fuzz::check;
    const std::string_view request(reinterpret_cast<const char*>(data), size);
    const std::string code = oauthCodeFromRequest(request);
    if (!code.empty()) check(request.find("code=") != std::string_view::npos);

    const std::string wanted = makeValidUtf8(request.substr(0, request.find('\n')));
    if (!wanted.empty()) {
        const std::string line = "GET /callback?code=" + percentEncode(wanted) + " HTTP/1.1\r\nHost: x\r\n\r\n";
        check(oauthCodeFromRequest(line) == wanted);
    }
    return 0;
}
