/*
 * Tests the look taken of an item before deletion: its existence, kind, size, file count and a
 * stamp that changes whenever the item or anything in its tree changes. A folder is read by
 * walking its tree through a FakeTree lister without following links. A file is read from its
 * EntryFacts alone. Confirmed item lists are parsed from tab-separated lines, one path and an
 * optional stamp per line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "maintenance/fake_tree.h"
#include "maintenance/delete_look.h"

namespace tamsel {
namespace {

using test::FakeTree;

const std::wstring kRoot = L"C:\\Users\\ann\\Project";

FakeTree projectTree() {
    FakeTree tree;
    tree.folders[kRoot];
    tree.addFile(kRoot, L"notes.txt", 10, 100);
    tree.addFolder(kRoot, L"src");
    tree.addFile(kRoot + L"\\src", L"main.c", 20, 200);
    tree.addFolder(kRoot + L"\\src", L"deep");
    tree.addFile(kRoot + L"\\src\\deep", L"data.bin", 300, 300);
    // A link inside: counted as itself, its target never walked.
    tree.addFolder(kRoot, L"elsewhere", kAttrReparsePoint);
    tree.addFolder(L"C:\\Target", L"big");
    return tree;
}

// The fields are kind, size, last write and identity, as the file test below shows; these are the
// facts of the walked folder itself.
const EntryFacts kOwn{true, 0, 50, 7};

ItemLook lookAt(FakeTree& tree, const EntryFacts& own = kOwn) { return lookAtFolder(kRoot, own, tree.lister()); }

TEST(DeleteLook, AFolderReadsAsItsWholeTree) {
    FakeTree tree = projectTree();
    ItemLook look = lookAt(tree);
    EXPECT_TRUE(look.exists);
    EXPECT_TRUE(look.dir);
    // 10 + 20 + 300 bytes across three files; the link folder adds neither.
    EXPECT_EQ(look.bytes, 330u);
    EXPECT_EQ(look.files, 3u);
    EXPECT_TRUE(isItemStamp(look.stamp)) << look.stamp;
    // Read again unchanged, and listed in another order: the same stamp.
    FakeTree again = projectTree();
    // The stamp cannot depend on the order the lister returns entries in, or one unchanged folder
    // could give two stamps.
    std::reverse(again.folders[kRoot].begin(), again.folders[kRoot].end());
    EXPECT_EQ(lookAt(again).stamp, look.stamp);
}

TEST(DeleteLook, EveryChangeInsideTheTreeChangesTheStamp) {
    const std::string before = [] {
        FakeTree tree = projectTree();
        return lookAt(tree).stamp;
    }();
    const std::wstring deep = kRoot + L"\\src\\deep";
    struct Case {
        const char* what;
        std::function<void(FakeTree&)> change;
        EntryFacts own = kOwn;
    };
    const Case cases[] = {
        {"a file deep inside grew", [&](FakeTree& t) { t.folders[deep][0].size = 301; }},
        {"a file was rewritten at its size", [&](FakeTree& t) { t.folders[deep][0].lastWrite = 301; }},
        {"a file was added deep inside", [&](FakeTree& t) { t.addFile(deep, L"late.txt", 0, 400); }},
        {"a file was renamed", [&](FakeTree& t) { t.folders[deep][0].name = L"data2.bin"; }},
        {"a file moved to another folder", [&](FakeTree& t) {
             t.folders[deep].clear();
             t.addFile(kRoot + L"\\src", L"data.bin", 300, 300);
         }},
        {"an empty folder was added", [&](FakeTree& t) { t.addFolder(kRoot, L"new"); }},
        {"a folder became unreadable", [&](FakeTree& t) { t.folders.erase(deep); }},
        {"a link took a folder's place", [&](FakeTree& t) {
             t.folders.erase(deep);
             // Entry 1 of src is the deep folder, since main.c was added first; marking it as a
             // link means its contents are no longer walked.
             t.folders[kRoot + L"\\src"][1].attributes |= kAttrReparsePoint;
         }},
        {"the folder itself was replaced", [](FakeTree&) {}, EntryFacts{true, 0, 50, 8}},
        {"the folder's own entries changed", [](FakeTree&) {}, EntryFacts{true, 0, 51, 7}},
    };
    for (const Case& c : cases) {
        FakeTree tree = projectTree();
        c.change(tree);
        // Each case starts again from a fresh tree, so each stamp differs from the clean one
        // because of one change only.
        EXPECT_NE(lookAt(tree, c.own).stamp, before) << c.what;
    }
    // What a link inside leads to is no part of it.
    FakeTree tree = projectTree();
    // A file that appears where the link points leaves the stamp the same as the clean tree's.
    tree.addFile(L"C:\\Target\\big", L"huge.iso", 1u << 30, 1);
    EXPECT_EQ(lookAt(tree).stamp, before);
}

TEST(DeleteLook, AFileReadsAsItsSizeDateAndIdentity) {
    const EntryFacts file{false, 700, 900, 42};
    ItemLook look = lookAtFile(file);
    EXPECT_TRUE(look.exists);
    EXPECT_FALSE(look.dir);
    EXPECT_EQ(look.bytes, 700u);
    EXPECT_EQ(lookAtFile(file).stamp, look.stamp);
    // Size, last write and identity each feed the stamp, and so does the kind: the same facts as a
    // folder give a different stamp.
    for (const EntryFacts& other : {EntryFacts{false, 701, 900, 42}, EntryFacts{false, 700, 901, 42},
                                    EntryFacts{false, 700, 900, 43}, EntryFacts{true, 700, 900, 42}})
        EXPECT_NE(lookAtFile(other).stamp, look.stamp);
    EXPECT_EQ(itemLookJson("C:\\a.iso", look).dump(),
              "{\"path\":\"C:\\\\a.iso\",\"exists\":true,\"dir\":false,\"bytes\":700,\"files\":0,\"stamp\":\"" + look.stamp +
                  "\"}");
    // A missing item is written as just its path and exists:false, with no size or stamp fields.
    EXPECT_EQ(itemLookJson("C:\\gone.iso", ItemLook{}).dump(), "{\"path\":\"C:\\\\gone.iso\",\"exists\":false}");
}

TEST(DeleteLook, ConfirmedLinesAndStamps) {
    std::vector<ListedItem> items =
        parseListedItems(L"C:\\a.iso\t0123456789abcdef\r\nC:\\b.zip \n\n  \nC:\\c d.txt\t\n\t0123456789abcdef\nC:\\e\tx\ty\n");
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].path, L"C:\\a.iso");
    EXPECT_TRUE(items[0].stamped);
    EXPECT_EQ(items[0].stamp, "0123456789abcdef");
    EXPECT_EQ(items[1].path, L"C:\\b.zip");
    EXPECT_FALSE(items[1].stamped);
    // A tab with nothing after it is a stamp that no reading gives.
    EXPECT_EQ(items[2].path, L"C:\\c d.txt");
    EXPECT_TRUE(items[2].stamped);
    EXPECT_FALSE(isItemStamp(items[2].stamp));
    EXPECT_EQ(items[3].path, L"C:\\e\tx");
    EXPECT_EQ(items[3].stamp, "y");
    // Stamps with 15 or 17 characters, upper-case hex or a non-hex letter are rejected, and so is
    // the empty one.
    for (const char* bad : {"", "0123456789abcde", "0123456789abcdef0", "0123456789ABCDEF", "0123456789abcdeg"})
        EXPECT_FALSE(isItemStamp(bad)) << bad;
}

}  // namespace
}  // namespace tamsel
