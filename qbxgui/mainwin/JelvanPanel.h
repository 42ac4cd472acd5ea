#pragma once
// The skinned panels: the whole client area of the main window
// (JelvanPanel, with a caption) and of the applications window
// (JelvanSubPanel). Eight frame images around a plain middle; dragging the
// skin moves the owner window, dragging the lower right corner resizes it.
#include <array>
#include <string>

#include <wx/image.h>
#include <wx/panel.h>

#include "JgmGeometry.h"

namespace jelvan {

struct JgmSkinVariant {
    const char* windowName;
    wxColour background;
    bool caption;
    std::array<const char*, 8> files;
    std::array<JgmSize, 8> builtinSizes;
    bool sub;
};

class JelvanSkinPanel : public wxPanel {
public:
    int getLeftWidth() const { return mLeftWidth; }
    int getTopHeight() const { return mTopHeight; }
    int getBottomHeight() const { return mBottomHeight; }
    JgmBorders borders() const { return JgmBorders{mLeftWidth, mTopHeight, mBottomHeight}; }
    bool isMoving() const { return mMoving; }
    bool isResizing() const { return mResizing; }

protected:
    JelvanSkinPanel(wxWindow* parent, wxWindowID id, const JgmSkinVariant& variant);
    // The caption of JelvanPanel; empty for the sub panel.
    std::string mCaption;

private:
    void OnPaint(wxPaintEvent& e);
    void OnMotion(wxMouseEvent& e);
    void OnLeftDown(wxMouseEvent& e);
    void OnLeftUp(wxMouseEvent& e);
    void OnCaptureLost(wxMouseCaptureLostEvent& e);

    bool mWithCaption;
    std::array<wxImage, 8> mImages;
    int mLastX = 0, mLastY = 0;
    bool mResizing = false;
    bool mMoving = false;
    int mLeftWidth = 0, mTopHeight = 0, mBottomHeight = 0;
};

class JelvanPanel : public JelvanSkinPanel {
public:
    JelvanPanel(wxWindow* parent, wxWindowID id);
    void setText(const std::string& utf8);
    const std::string& refText() const { return mCaption; }
};

class JelvanSubPanel : public JelvanSkinPanel {
public:
    JelvanSubPanel(wxWindow* parent, wxWindowID id);
};

}  // namespace jelvan
