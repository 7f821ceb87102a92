#pragma once
#include <string>

#include "maintenance/delete_look.h"

namespace tamsel {

// The entry at path read now, as itself: a link is read as a link (its own
// facts, never its target's tree); a real folder through the guarded listing.
ItemLook lookAtPath(const std::wstring& path);

}  // namespace tamsel
