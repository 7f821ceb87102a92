#include "assistant/google_signin.h"

namespace tamsel {

// The host build has neither the system browser hand-off nor a cryptography
// provider: sign-in never starts there.
SignInOptions defaultSignInOptions() { return {}; }
std::string googleSignInWith(const SignInOptions&) { return {}; }
std::string sha256Digest(std::string_view) { return {}; }

}  // namespace tamsel
