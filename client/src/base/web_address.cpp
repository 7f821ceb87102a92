/*
 * Accepts an address only when its scheme, its length and each byte pass. Bytes are read unsigned,
 * so non-ASCII ones fail the upper bound.
 */
#include "base/web_address.h"

namespace tamsel {

bool isOpenableUrl(std::string_view url) {
    if (!url.starts_with("https://") && !url.starts_with("http://")) return false;
    if (url.size() > kMaxUrlLength) return false;
    for (char c : url) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || c == '"' || c == '\\') return false;
    }
    return true;
}

}  // namespace tamsel
