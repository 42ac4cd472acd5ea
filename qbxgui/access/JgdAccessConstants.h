#pragma once
// Sizes and texts of the access and properties dialogs, each with its reason.

namespace jelvan {

// The access grid opens at this size, then fits its content.
constexpr int kJgdAclDialogWidth = 500;
constexpr int kJgdAclDialogHeight = 280;
// Pixels per byte of the longest app name: the default column width.
constexpr int kJgdAclColumnPxPerChar = 9;
// The grid's labels: tall enough for one line of the label font, and room
// for a buddy's name on the left.
constexpr int kJgdAclColLabelHeight = 30;
constexpr int kJgdAclRowLabelWidth = 100;
// Beside the widest text of a column (its app's name, a policy name): the
// cell's margins and the arrow of the choice that edits it.
constexpr int kJgdAclCellRoomPx = 36;
// Beside the widest buddy name in the row labels: their margins.
constexpr int kJgdAclLabelRoomPx = 16;
// The grey of the grid's labels.
constexpr unsigned char kJgdAclLabelGrey = 229;

// The access-control text dialog's size.
constexpr int kJgdAclTextDialogWidth = 625;
constexpr int kJgdAclTextDialogHeight = 428;
// Its file, in the per-user directory.
constexpr const char* kJgdAclTextFileName = "ACL.cfg";

// The properties dialog's AutoStart group: values indented from the left.
constexpr int kJgdPropsIndentPx = 40;

}  // namespace jelvan
