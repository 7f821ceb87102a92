#pragma once
// The host build has no data protection: a reversible stand-in keeps the
// account token readable for the length of a test, and the scope's end puts
// the real backend back even when an assertion left the test early.
#include <optional>
#include <string>
#include <string_view>

#include "base/settings.h"

namespace tamsel::test {

struct StandInSecrets {
    StandInSecrets() {
        setSecretBackend({[](std::string_view b) -> std::optional<std::string> {
                              std::string out = "P";
                              out.append(b);
                              return out;
                          },
                          [](std::string_view b) -> std::optional<std::string> {
                              if (b.empty() || b[0] != 'P') return std::nullopt;
                              return std::string(b.substr(1));
                          }});
    }
    ~StandInSecrets() { setSecretBackend({}); }
    StandInSecrets(const StandInSecrets&) = delete;
    StandInSecrets& operator=(const StandInSecrets&) = delete;
};

}  // namespace tamsel::test
