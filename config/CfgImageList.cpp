/*
 * Paints the 16x16 icons of the configuration windows in code and hands them out by image index.
 * CfgPictureIcon prepares a transparent pixmap and calls draw, which puts each picture together
 * from small shared shapes such as sheets, ticks and arrows. TCfgImageList paints its icons once,
 * on construction, and then serves them from its map. Since pixmaps need a running Qt application,
 * a list can be built only after the application object exists. The shape helpers leave their pen
 * and brush set on the painter, so code that draws after them must choose its own.
 */
#include "CfgImageList.h"

#include <QAction>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace dorvex {

namespace {
const QColor kOutline(90, 90, 90);
const QColor kPaper(255, 255, 255);
const QColor kRed(200, 30, 30);
const QColor kGreen(20, 140, 40);

// A sheet of paper with a folded corner.
void sheet(QPainter& p, const QRectF& r) {
    // The outline cuts off the top right corner by this much, and the two lines drawn last close
    // the cut into a folded flap. Callers pass coordinates ending in .5 so that a pen one pixel
    // wide fills whole pixels instead of blurring over two.
    const qreal fold = 3;
    QPainterPath path;
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right() - fold, r.top());
    path.lineTo(r.right(), r.top() + fold);
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    p.setPen(QPen(kOutline, 1));
    p.setBrush(kPaper);
    p.drawPath(path);
    p.drawLine(QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold));
    p.drawLine(QPointF(r.right() - fold, r.top() + fold), QPointF(r.right(), r.top() + fold));
}

// Text lines on a sheet.
void lines(QPainter& p, const QRectF& r, int count) {
    p.setPen(QPen(QColor(120, 140, 190), 1));
    for (int i = 0; i < count; ++i) {
        // Lines start 3.5 below the top edge and go down in steps of 2; the check drops those that
        // would touch the bottom edge, so count is an upper limit. On a sheet from 4.5 to 14.5
        // lines fall at 8, 10 and 12, and a fourth at 14 is past the limit of 13.
        const qreal y = r.top() + 3.5 + i * 2;
        if (y > r.bottom() - 1.5) break;
        p.drawLine(QPointF(r.left() + 2, y), QPointF(r.right() - 2, y));
    }
}

// Two diagonals through c, each reaching half to every side; the round caps add a little beyond
// that.
void cross(QPainter& p, const QPointF& c, qreal half, qreal width) {
    p.setPen(QPen(kRed, width, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c + QPointF(-half, -half), c + QPointF(half, half));
    p.drawLine(c + QPointF(-half, half), c + QPointF(half, -half));
}

// Two written sheets side by side.
void twoSheets(QPainter& p) {
    // The sheets span 0.5 to 6.5 and 9.5 to 15.5. The gap between them is where Compare draws its
    // links and Conflict its exclamation mark.
    for (const QRectF& r : {QRectF(0.5, 2.5, 6, 11), QRectF(9.5, 2.5, 6, 11)}) {
        sheet(p, r);
        lines(p, r, 4);
    }
}

// The point given is the left end of the tick, not its centre: from (8, 12) it goes down to (10.5,
// 14.5) and up to (15, 8.5). Allow 7 to the right and 3.5 above when placing it.
void tick(QPainter& p, const QPointF& at) {
    p.setPen(QPen(kGreen, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF pts[] = {at, at + QPointF(2.5, 2.5), at + QPointF(7, -3.5)};
    p.drawPolyline(pts, 3);
}

// Shared by the three save pictures; marks that belong on top have to be drawn after it.
void diskette(QPainter& p) {
    p.setPen(QPen(QColor(20, 40, 100), 1));
    p.setBrush(QColor(50, 90, 190));
    p.drawRoundedRect(QRectF(1.5, 1.5, 12, 12), 1, 1);
    p.setBrush(kPaper);
    p.drawRect(QRectF(3.5, 1.5, 8, 5));
    p.setBrush(QColor(200, 200, 210));
    p.drawRect(QRectF(4.5, 9.5, 6, 4));
}

// A round arrow turning back to its start (anticlockwise), centred at c.
void roundArrow(QPainter& p, const QPointF& c, qreal r, const QColor& colour) {
    p.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The arc
    // starts just left of the top at 100 degrees and runs 270 degrees through the left and the
    // bottom to the right side.
    p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 100 * 16, 270 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // The head sits on the leftmost point of the circle and points down, the way an anticlockwise
    // arc travels there.
    const QPointF head[] = {c + QPointF(-r - 2.5, -1), c + QPointF(-r + 2.5, -1), c + QPointF(-r, 2.5)};
    p.drawPolygon(head, 3);
}

// Three lines of a list.
void listLines(QPainter& p, qreal right) {
    p.setPen(QPen(kOutline, 1.5));
    // The lines lie at 3.5, 8 and 12.5; right tells how far they reach, so the caller can keep
    // room for a mark beside them.
    for (int i = 0; i < 3; ++i) p.drawLine(QPointF(1.5, 3.5 + i * 4.5), QPointF(right, 3.5 + i * 4.5));
}

// A framed grid with one coloured band. The column line is drawn after the band so that it stays
// visible across it.
void markedLine(QPainter& p, const QColor& mark) {
    p.setPen(QPen(kOutline, 1));
    p.setBrush(kPaper);
    p.drawRect(QRectF(0.5, 2.5, 15, 11));
    p.setPen(Qt::NoPen);
    p.setBrush(mark);
    p.drawRect(QRectF(1.5, 6.5, 13, 4));
    p.setPen(QPen(kOutline, 1));
    p.drawLine(QPointF(7.5, 2.5), QPointF(7.5, 13.5));
}

// Coordinates are those of the 16x16 pixmap. There is no default branch: a value without a case
// draws nothing and gives a fully transparent icon, so a new picture needs its case here.
void draw(QPainter& p, TCfgPicture picture) {
    switch (picture) {
    case TCfgPicture::Add:
        p.setPen(Qt::NoPen);
        p.setBrush(kGreen);
        // Both bars are centred on (8, 8) and have no outline, so no seam shows where they cross.
        p.drawRoundedRect(QRectF(6, 1.5, 4, 13), 1, 1);
        p.drawRoundedRect(QRectF(1.5, 6, 13, 4), 1, 1);
        break;
    case TCfgPicture::Edit: {
        // a pencil from the top right to the bottom left
        p.translate(8, 8);
        // The origin has been moved to the centre first, so the pencil turns about the middle of
        // the icon. Its tip, at (0, 7.5) before turning, ends up near (2.7, 13.3).
        p.rotate(45);
        p.setPen(QPen(kOutline, 1));
        p.setBrush(QColor(250, 200, 40));
        p.drawRect(QRectF(-2.5, -7.5, 5, 10));
        p.setBrush(QColor(230, 120, 140));
        // Painted over the top end of the body, which it overlaps by one pixel.
        p.drawRect(QRectF(-2.5, -8.5, 5, 2));
        p.setBrush(QColor(240, 220, 180));
        const QPointF tip[] = {{-2.5, 2.5}, {2.5, 2.5}, {0, 7.5}};
        p.drawPolygon(tip, 3);
        p.resetTransform();
        break;
    }
    case TCfgPicture::Delete:
        cross(p, QPointF(8, 8), 5, 3);
        break;
    case TCfgPicture::Clear:
        sheet(p, QRectF(2.5, 1.5, 10, 13));
        cross(p, QPointF(11, 11), 3, 2);
        break;
    case TCfgPicture::CopyItem: {
        // The sheets overlap, so the back one must be drawn first for the front one to cover it.
        const QRectF back(1.5, 1.5, 8, 10), front(6.5, 4.5, 8, 10);
        sheet(p, back);
        lines(p, back, 3);
        sheet(p, front);
        lines(p, front, 4);
        break;
    }
    case TCfgPicture::CopyAll:
        for (int i = 0; i < 3; ++i) {
            // Each sheet is moved by 2.5 to the right and 2 down; the third reaches 15.5 on both
            // axes, the limit of the pixmap. Only this top sheet gets text, since the others are
            // mostly hidden.
            const QRectF r(1.5 + i * 2.5, 1.5 + i * 2, 9, 10);
            sheet(p, r);
            if (i == 2) lines(p, r, 4);
        }
        break;
    case TCfgPicture::Paste: {
        p.setPen(QPen(QColor(110, 70, 30), 1));
        // Board, clip and sheet are painted from back to front.
        p.setBrush(QColor(190, 140, 80));
        p.drawRoundedRect(QRectF(1.5, 2.5, 10, 12.5), 1, 1);
        p.setBrush(QColor(170, 170, 170));
        p.drawRect(QRectF(4.5, 1.5, 4, 2.5));
        const QRectF r(6.5, 5.5, 8, 9.5);
        sheet(p, r);
        lines(p, r, 4);
        break;
    }
    case TCfgPicture::Compare: {
        twoSheets(p);
        p.setPen(QPen(QColor(30, 80, 200), 1.2));
        // The two links fill exactly the gap from 6.5 to 9.5 between the sheets.
        p.drawLine(QPointF(6.5, 6), QPointF(9.5, 6));
        p.drawLine(QPointF(6.5, 10), QPointF(9.5, 10));
        break;
    }
    case TCfgPicture::Tools: {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(110, 120, 140));
        // Eight teeth, 45 degrees apart. Saving and restoring the painter keeps the turns from
        // adding up. The teeth reach in to 3.5 from the centre, so the disc of radius 5 painted
        // afterwards covers their inner ends.
        for (int i = 0; i < 8; ++i) {
            p.save();
            p.translate(8, 8);
            p.rotate(i * 45.0);
            p.drawRect(QRectF(-1.5, -7.5, 3, 4));
            p.restore();
        }
        p.drawEllipse(QPointF(8, 8), 5, 5);
        p.setBrush(kPaper);
        p.drawEllipse(QPointF(8, 8), 2, 2);
        break;
    }
    case TCfgPicture::SaveClose:
        diskette(p);
        tick(p, QPointF(8, 12));
        break;
    case TCfgPicture::Save:
        diskette(p);
        break;
    case TCfgPicture::SaveAs:
        diskette(p);
        p.setPen(QPen(QColor(230, 140, 20), 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(9, 14.5), QPointF(14.5, 9));
        break;
    case TCfgPicture::New: {
        sheet(p, QRectF(2.5, 1.5, 10, 13));
        p.setPen(QPen(QColor(240, 180, 0), 1.5, Qt::SolidLine, Qt::RoundCap));
        // Four strokes through one point make the star; the diagonals use 2 per axis, about 2.8
        // long, to look as long as the straight arms of 3.
        const QPointF c(12, 4);
        p.drawLine(c + QPointF(-3, 0), c + QPointF(3, 0));
        p.drawLine(c + QPointF(0, -3), c + QPointF(0, 3));
        p.drawLine(c + QPointF(-2, -2), c + QPointF(2, 2));
        p.drawLine(c + QPointF(-2, 2), c + QPointF(2, -2));
        break;
    }
    case TCfgPicture::Open: {
        p.setPen(QPen(QColor(150, 110, 20), 1));
        p.setBrush(QColor(240, 200, 80));
        p.drawRect(QRectF(0.5, 3.5, 12, 10));
        p.drawRect(QRectF(0.5, 2.5, 5, 1));
        p.setBrush(QColor(250, 225, 130));
        // The slanted front is painted last, over the back of the folder and its tab.
        const QPointF lid[] = {{3.5, 6.5}, {15.5, 6.5}, {12.5, 13.5}, {0.5, 13.5}};
        p.drawPolygon(lid, 4);
        break;
    }
    case TCfgPicture::Close:
        sheet(p, QRectF(2.5, 1.5, 10, 13));
        p.setPen(QPen(kRed, 2.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(7, 11), QPointF(14, 11));
        break;
    case TCfgPicture::DefaultsSave: {
        const QRectF r(1.5, 1.5, 10, 13);
        sheet(p, r);
        lines(p, r, 5);
        tick(p, QPointF(7.5, 11));
        break;
    }
    case TCfgPicture::DefaultsLoad: {
        const QRectF r(1.5, 1.5, 10, 13);
        sheet(p, r);
        lines(p, r, 5);
        // Drawn after the sheet and its lines, so the arrow lies over the lower right corner.
        roundArrow(p, QPointF(11, 11), 3.5, QColor(30, 80, 200));
        break;
    }
    case TCfgPicture::DefaultRestore:
        roundArrow(p, QPointF(8.5, 8.5), 5, QColor(30, 80, 200));
        break;
    case TCfgPicture::Conflict: {
        twoSheets(p);
        p.setPen(QPen(kRed, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 3), QPointF(8, 9));
        // With a round cap a single point becomes a dot as wide as the pen, the dot of the
        // exclamation mark.
        p.drawPoint(QPointF(8, 12.5));
        break;
    }
    case TCfgPicture::ListChoice: {
        // The list lines stop at 9 to leave room for the triangle, which starts at 10.5.
        listLines(p, 9);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 40, 40));
        const QPointF mark[] = {{10.5, 6.5}, {15.5, 6.5}, {13, 10}};
        p.drawPolygon(mark, 3);
        break;
    }
    case TCfgPicture::ListAutoChoice:
        listLines(p, 9);
        roundArrow(p, QPointF(12, 8.5), 3, kGreen);
        break;
    case TCfgPicture::RowSize: {
        p.setPen(QPen(kOutline, 1.5));
        for (int i = 0; i < 3; ++i) p.drawLine(QPointF(7, 3.5 + i * 4.5), QPointF(15, 3.5 + i * 4.5));
        p.setPen(QPen(QColor(30, 80, 200), 1.5));
        p.drawLine(QPointF(3, 2.5), QPointF(3, 13.5));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 80, 200));
        // Both arrowheads cover the ends of the vertical line, so its square ends don't show.
        const QPointF up[] = {{0.5, 4.5}, {5.5, 4.5}, {3, 1}};
        const QPointF down[] = {{0.5, 11.5}, {5.5, 11.5}, {3, 15}};
        p.drawPolygon(up, 3);
        p.drawPolygon(down, 3);
        break;
    }
    case TCfgPicture::HighlightOn:
        // The two highlight pictures differ only in the colour of the band: yellow for on, blue
        // for off.
        markedLine(p, QColor(255, 230, 60));
        break;
    case TCfgPicture::HighlightOff:
        markedLine(p, QColor(120, 170, 255));
        break;
    case TCfgPicture::StateEqual:
        p.setPen(QPen(QColor(0, 128, 0), 2));
        // Whole coordinates suit this pen: at a width of 2, a line at y = 6 fills the rows from 5
        // to 7 exactly.
        p.drawLine(3, 6, 13, 6);
        p.drawLine(3, 10, 13, 10);
        break;
    case TCfgPicture::StateNothing:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(160, 160, 160));
        p.drawEllipse(QPointF(8, 8), 2.5, 2.5);
        break;
    case TCfgPicture::StateDiffers:
        p.setPen(QPen(QColor(200, 0, 0), 2));
        p.drawLine(3, 6, 13, 6);
        p.drawLine(3, 10, 13, 10);
        // The same two bars as for StateEqual, crossed out by this stroke.
        p.drawLine(11, 2, 5, 14);
        break;
    case TCfgPicture::StateOnlyB:
        p.setPen(QPen(QColor(0, 0, 200), 2));
        p.drawLine(8, 3, 8, 13);
        p.drawLine(3, 8, 13, 8);
        break;
    case TCfgPicture::Exit: {
        p.setPen(QPen(QColor(90, 60, 30), 1));
        p.setBrush(QColor(170, 120, 60));
        p.drawRect(QRectF(1.5, 1.5, 8, 13));
        p.setPen(QPen(kGreen, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(7, 8), QPointF(14.5, 8));
        const QPointF head[] = {{11.5, 5}, {14.5, 8}, {11.5, 11}};
        // The tip shares its point with the end of the shaft, (14.5, 8); a polyline leaves the
        // head open at the back.
        p.drawPolyline(head, 3);
        break;
    }
    }
}
} // namespace

QIcon CfgPictureIcon(TCfgPicture picture) {
    QPixmap pm(16, 16);
    // A new pixmap holds undefined pixels, so it has to be cleared before painting.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p, picture);
    // Painting must be finished before the pixmap is handed to the icon, while the painter is
    // still in scope.
    p.end();
    return QIcon(pm);
}

TCfgImageList::TCfgImageList(std::initializer_list<std::pair<int, TCfgPicture>> entries) {
    // When an index occurs twice in the list, the later entry replaces the earlier one.
    for (const auto& [index, picture] : entries) FIcons[index] = CfgPictureIcon(picture);
}

// An index without an entry gives an empty icon and leaves the map as it is.
QIcon TCfgImageList::Icon(int index) const {
    const auto it = FIcons.find(index);
    return it == FIcons.end() ? QIcon() : it->second;
}

// The action must not be null. An unknown index clears the icon the action had, yet the number is
// still stored in the "ImageIndex" property.
void TCfgImageList::Assign(QAction* action, int index) const {
    action->setIcon(Icon(index));
    action->setProperty("ImageIndex", index);
}

} // namespace dorvex
