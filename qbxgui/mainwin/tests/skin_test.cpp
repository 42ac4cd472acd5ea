// The skin's images and the UTF-8 texts, without a display: wxImage and
// wxString need none.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <wx/filename.h>
#include <wx/image.h>

#include "JelvanSkin.h"

using namespace jelvan;

namespace {

// Checks that skin images come from a file when it can be read and from built-in drawings
// otherwise, and that icon cropping and UTF-8 conversion keep what they should. PngHandler
// registers wxWidgets' PNG support once per process, and the image file tests construct it first
// because both saving and loading a PNG need it. wxImage owns the registered handler, so nothing
// here deletes it.
struct PngHandler {
    PngHandler() {
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    }
};

TEST(Skin, MissingFilesGiveBuiltInImagesOfTheirSize) {
    PngHandler png;
    struct Case {
        JgmBuiltin kind;
        int w, h;
    };
    const Case cases[] = {{JgmBuiltin::MenuButton, 78, 15}, {JgmBuiltin::CloseButton, 11, 11},
                          {JgmBuiltin::Online, 20, 16},     {JgmBuiltin::AppIcon, 24, 16},
                          {JgmBuiltin::FrameEdge, 54, 20},  {JgmBuiltin::SubFrameEdge, 1, 14}};
    for (const auto& c : cases) {
        const wxImage im = jelvanSkinImage("no-such-skin-file.png", c.kind, c.w, c.h);
        ASSERT_TRUE(im.IsOk());
        EXPECT_EQ(im.GetWidth(), c.w);
        EXPECT_EQ(im.GetHeight(), c.h);
    }
    // The status dots differ, so the rows' states can be told apart.
    const wxImage on = jelvanBuiltinImage(JgmBuiltin::Online, 20, 16);
    const wxImage pend = jelvanBuiltinImage(JgmBuiltin::Pending, 20, 16);
    // (10, 8) is the centre of a 20 by 16 image, where the dot's own colour is found.
    EXPECT_NE(on.GetRed(10, 8), pend.GetRed(10, 8));
    EXPECT_TRUE(on.HasMask());
}

TEST(Skin, AFileOfTheSkinDirectoryWinsAndABrokenOneFallsBack) {
    PngHandler png;
    const wxString dir = jelvanSkinDir();
    ASSERT_TRUE(wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL) || wxFileName::DirExists(dir));
    // The process id keeps runs at the same time from using each other's file in the shared skin
    // directory.
    const std::string name = "skin-test-" + std::to_string(::getpid()) + ".png";
    const wxString path = dir + name;
    wxImage red(7, 3);
    red.SetRGB(wxRect(0, 0, 7, 3), 250, 10, 10);
    ASSERT_TRUE(red.SaveFile(path, wxBITMAP_TYPE_PNG));
    // The file is 7 by 3 while 20 by 16 is asked for, so width 7 proves that the file was used,
    // and at its own size.
    const wxImage got = jelvanSkinImage(name.c_str(), JgmBuiltin::Line, 20, 16);
    EXPECT_EQ(got.GetWidth(), 7);
    EXPECT_EQ(got.GetRed(3, 1), 250);
    // Not a PNG: the built-in image, quietly.
    FILE* f = std::fopen(path.utf8_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not a png", f);
    std::fclose(f);
    const wxImage broken = jelvanSkinImage(name.c_str(), JgmBuiltin::Line, 20, 16);
    EXPECT_EQ(broken.GetWidth(), 20);
    std::remove(path.utf8_str());
}

TEST(Skin, CropKeepsTheMiddleColumns) {
    wxImage icon(24, 16);
    icon.SetRGB(wxRect(0, 0, 24, 16), 1, 2, 3);
    icon.SetRGB(wxRect(4, 0, 1, 16), 200, 0, 0);  // column 4 becomes column 0
    // An offset of -4 moves column 4 to column 0, so columns 4 to 19 of the 24 remain, with four
    // cut from each side.
    const wxImage out = jelvanCropToSquare(icon, 16, -4, 0).ConvertToImage();
    EXPECT_EQ(out.GetWidth(), 16);
    EXPECT_EQ(out.GetRed(0, 5), 200);
    EXPECT_EQ(out.GetRed(1, 5), 1);
}

TEST(Text, Utf8BothWaysAndBytesThatAreNot) {
    const std::string name = "j\xc3\xbcrgen \xe6\x97\xa5";
    EXPECT_EQ(jelvanToUtf8(jelvanFromUtf8(name)), name);
    // Eleven bytes make eight characters: the second takes two bytes and the last three.
    EXPECT_EQ(jelvanFromUtf8(name).length(), 8u);
    // Not UTF-8: still shown, one character a byte, never empty.
    const std::string junk = "ab\xff\xfe";
    EXPECT_EQ(jelvanFromUtf8(junk).length(), 4u);
    // The explicit length 3 keeps the zero byte in the string; a conversion that stopped there
    // would give length 1.
    EXPECT_EQ(jelvanFromUtf8(std::string("a\0b", 3)).length(), 3u);
    EXPECT_TRUE(jelvanFromUtf8("").empty());
}

}  // namespace
