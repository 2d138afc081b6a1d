#pragma once
// Pictures of the editor's actions and of the comparator's row states: small
// 16x16 drawings made by this library, and image lists that give them by
// index. Each window has its own list; an index means what that window's
// table says.
#include <QIcon>

#include <initializer_list>
#include <map>
#include <utility>

class QAction;

namespace dorvex {

enum class TCfgPicture {
    Add,            // a green plus
    Edit,           // a pencil
    Delete,         // a red cross
    Clear,          // an empty sheet with a red cross
    CopyItem,       // one sheet over another
    CopyAll,        // a stack of sheets
    Paste,          // a sheet on a clipboard
    Compare,        // two sheets with arrows between them
    Tools,          // a gear wheel
    SaveClose,      // a diskette with a green tick
    Save,           // a diskette
    SaveAs,         // a diskette with a pencil
    New,            // an empty sheet with a star
    Open,           // an open folder
    Close,          // a sheet with a red bar
    DefaultsSave,   // a sheet with a green tick
    DefaultsLoad,   // a sheet with a round arrow
    DefaultRestore, // a round arrow back
    Conflict,       // two sheets with a red mark between them
    ListChoice,     // a list with a drop-down mark
    ListAutoChoice, // a list with a round arrow
    RowSize,        // lines with an arrow up and down
    HighlightOn,    // a yellow marked line
    HighlightOff,   // a blue marked line
    Exit,           // a door with an arrow out
    StateEqual,     // two green bars
    StateNothing,   // a grey dot
    StateDiffers,   // two red bars, struck through
    StateOnlyB,     // a blue plus
};

// The picture drawn at 16x16 pixels.
QIcon CfgPictureIcon(TCfgPicture picture);

class TCfgImageList {
public:
    TCfgImageList(std::initializer_list<std::pair<int, TCfgPicture>> entries);
    // The picture at the index; an empty icon where the list has none.
    QIcon Icon(int index) const;
    // The action shows the picture at the index and keeps the index in its
    // "ImageIndex" property.
    void Assign(QAction* action, int index) const;
    int Count() const { return int(FIcons.size()); }

private:
    std::map<int, QIcon> FIcons;
};

} // namespace dorvex
