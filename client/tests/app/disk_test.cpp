#include <gtest/gtest.h>

#include "app/drives.h"
#include "base/text.h"

namespace tamsel {
namespace {

constexpr std::uint64_t GiB = 1ull << 30;

TEST(DiskSize, WholeGigabytesRoundHalfUpInBothReplies) {
    // 0.5 GB is where "%.0f" (half to even) and a plain +0.5 disagree; both
    // replies must say the same number for the same drive.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 0}, {GiB / 2 - 1, 0}, {GiB / 2, 1}, {GiB + GiB / 2, 2}, {2 * GiB + GiB / 2, 3},
        {500 * GiB, 500}, {GiB * 4 / 10, 0}, {UINT64_MAX, (UINT64_MAX >> 30) + 1},
    };
    for (const auto& [bytes, gb] : cases) {
        EXPECT_EQ(roundedGiB(bytes), gb) << bytes;
        std::string g = std::to_string(gb);
        EXPECT_EQ(formatDiskFree(DriveSpace{bytes, bytes}), "{\"freeGB\":" + g + ",\"totalGB\":" + g + "}");
        EXPECT_EQ(formatDriveList({DriveRow{"C:", "", DriveSpace{bytes, bytes}}}),
                  "[{\"freeGB\":" + g + ",\"label\":\"\",\"path\":\"C:\",\"totalGB\":" + g + "}]");
    }
}

TEST(DiskSize, UnreadableDriveAndListShapes) {
    EXPECT_EQ(formatDiskFree(std::nullopt), R"({"freeGB":null,"totalGB":null})");
    EXPECT_EQ(formatDriveList({}), "[]");
    // A 500 GB drive with 0.4 GB free; a card reader with no medium.
    EXPECT_EQ(formatDriveList({DriveRow{"C:", "Syst\xC3\xA8me", DriveSpace{500 * GiB, GiB * 4 / 10}},
                               DriveRow{"E:", "", DriveSpace{}}}),
              "[{\"freeGB\":0,\"label\":\"Syst\xC3\xA8me\",\"path\":\"C:\",\"totalGB\":500},"
              "{\"freeGB\":0,\"label\":\"\",\"path\":\"E:\",\"totalGB\":0}]");
}

}  // namespace
}  // namespace tamsel
