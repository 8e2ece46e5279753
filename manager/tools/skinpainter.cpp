// Draws the program's skin pictures into a folder: flat, small PNGs of the title buttons,
// the logo, the check boxes and the combo-box skins.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <functional>

namespace {

// Paints one picture and writes it as a PNG; the draw callback receives a painter on a blank image
// and that image's rectangle. The result is false when the file could not be written, which main
// collects into its exit code.
bool Save(const QString& folder, const char* name, QSize size, const std::function<void(QPainter&, QRect)>& draw)
{
    QImage image(size, QImage::Format_ARGB32);
    // A new QImage holds arbitrary pixels, so it is cleared first; whatever draw leaves untouched
    // stays transparent in the PNG.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter, image.rect());
    // Ends the painting before the image is read for saving, so that no painter is still active on
    // it.
    painter.end();
    return image.save(folder + "/" + name, "PNG");
}

// Draws two diagonals around the rectangle's centre, so the size is fixed whatever r is. QRect's
// centre rounds down: a 24 by 20 picture has it at (11, 9), and the strokes run (6, 4) to (16, 14)
// and (6, 14) to (16, 4).
void Cross(QPainter& p, QRect r, QColor c)
{
    p.setPen(QPen(c, 2));
    p.drawLine(r.center() + QPoint(-5, -5), r.center() + QPoint(5, 5));
    p.drawLine(r.center() + QPoint(-5, 5), r.center() + QPoint(5, -5));
}

// Two concentric outlines with radii 5 and 2. The callers leave the painter's brush at its
// default, none, so the rings stay open; with a brush set, the larger circle would be filled.
void Gear(QPainter& p, QRect r, QColor c)
{
    p.setPen(QPen(c, 2));
    p.drawEllipse(r.center(), 5, 5);
    p.drawEllipse(r.center(), 2, 2);
}

}  // namespace

// Exit codes: 0 when each picture was written, 1 when at least one save failed, 2 when the folder
// argument is missing.
int main(int argc, char** argv)
{
    // Built before argc is tested because Qt removes the options it knows from argc and argv:
    // after "-platform offscreen out", argv[1] is "out".
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <skin folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // Creates missing parent folders too. The result is not looked at here; if the folder cannot
    // be made, the saves into it fail and the program ends with 1.
    QDir().mkpath(folder);
    const QColor normal(200, 204, 214), hover(255, 255, 255), accent(21, 123, 202);
    const QSize button(24, 20);
    bool ok = true;
    // "&=" evaluates its right side even when ok is already false, so one failed picture does not
    // keep the later ones from being drawn. A "&&" would stop at the first failure.
    ok &= Save(folder, "close_nor.png", button, [&](QPainter& p, QRect r) { Cross(p, r, normal); });
    ok &= Save(folder, "close_sel.png", button, [&](QPainter& p, QRect r) {
        // The red ground goes down before the cross; in the other order it would cover the
        // strokes.
        p.fillRect(r, QColor(220, 60, 60));
        Cross(p, r, hover);
    });
    ok &= Save(folder, "maximize_nor.png", button, [&](QPainter& p, QRect r) {
        p.setPen(QPen(normal, 2));
        // On the 24 by 20 button this leaves a 10 by 10 square: 24 - 7 - 7 wide and 20 - 5 - 5
        // high.
        p.drawRect(r.adjusted(7, 5, -7, -5));
    });
    ok &= Save(folder, "maximize_sel.png", button, [&](QPainter& p, QRect r) {
        p.setPen(QPen(hover, 2));
        p.drawRect(r.adjusted(7, 5, -7, -5));
    });
    ok &= Save(folder, "minisize_nor.png", button, [&](QPainter& p, QRect r) {
        p.setPen(QPen(normal, 2));
        // QRect's right() is the last pixel, 23 for a width of 24, so the stroke runs from x = 7
        // to x = 16 at y = 9.
        p.drawLine(r.left() + 7, r.center().y(), r.right() - 7, r.center().y());
    });
    ok &= Save(folder, "minisize_sel.png", button, [&](QPainter& p, QRect r) {
        p.setPen(QPen(hover, 2));
        p.drawLine(r.left() + 7, r.center().y(), r.right() - 7, r.center().y());
    });
    ok &= Save(folder, "set_nor.png", button, [&](QPainter& p, QRect r) { Gear(p, r, normal); });
    ok &= Save(folder, "set_sel.png", button, [&](QPainter& p, QRect r) { Gear(p, r, hover); });
    auto flag = [&](QColor fill, bool two) {
        // The returned painter function outlives flag's parameters, so it copies them; capturing
        // them by reference would leave it with dangling references when Save calls it.
        return [fill, two](QPainter& p, QRect r) {
            // An 18 by 12 field inside the 24 by 20 button. The second argument picks the white
            // mark on it: a line across the middle, or a small ring.
            p.fillRect(r.adjusted(3, 4, -3, -4), fill);
            p.setPen(QPen(Qt::white, 1));
            if (two) p.drawLine(r.left() + 3, r.center().y(), r.right() - 3, r.center().y());
            else p.drawEllipse(r.center(), 2, 2);
        };
    };
    ok &= Save(folder, "chinese_nor.png", button, flag(QColor(120, 60, 60), false));
    ok &= Save(folder, "chinese_sel.png", button, flag(QColor(222, 41, 16), false));
    ok &= Save(folder, "english_nor.png", button, flag(QColor(60, 60, 120), true));
    ok &= Save(folder, "english_sel.png", button, flag(QColor(1, 33, 105), true));
    ok &= Save(folder, "Logo.png", QSize(32, 32), [&](QPainter& p, QRect r) {
        p.setBrush(accent);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 6, 6);
        // The white disc and the smaller accent disc over it make a ring; the order matters, as
        // each covers what lies below.
        p.setBrush(Qt::white);
        p.drawEllipse(r.center(), 7, 7);
        p.setBrush(accent);
        p.drawEllipse(r.center(), 3, 3);
    });
    ok &= Save(folder, "vqrmanager_logo.png", QSize(160, 48), [&](QPainter& p, QRect r) {
        p.setBrush(accent);
        p.setPen(Qt::NoPen);
        // This picture uses fixed coordinates instead of r: the 32 by 32 tile starts at (4, 8), so
        // its centre is (20, 24), where the disc goes. Changing the picture's size means changing
        // these numbers too.
        p.drawRoundedRect(QRect(4, 8, 32, 32), 6, 6);
        p.setBrush(Qt::white);
        p.drawEllipse(QPoint(20, 24), 7, 7);
        p.setPen(QPen(Qt::white, 3));
        // "VQR" in strokes, so no font is needed.
        QPainterPath path;
        // Each moveTo starts a new subpath, so the pen is lifted between letters and before the
        // tail of the Q and the leg of the R; without it a lineTo would join them.
        path.moveTo(48, 14); path.lineTo(56, 34); path.lineTo(64, 14);
        path.addEllipse(QRectF(70, 14, 18, 20)); path.moveTo(83, 30); path.lineTo(90, 36);
        path.moveTo(98, 34); path.lineTo(98, 14); path.lineTo(108, 14); path.quadTo(116, 19, 108, 24);
        path.lineTo(98, 24); path.moveTo(106, 24); path.lineTo(114, 34);
        // The white brush from the disc is still set; without this the closed shapes of the
        // letters would be filled.
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        Q_UNUSED(r);
    });
    ok &= Save(folder, "CheckBox_Normal.png", QSize(16, 16), [&](QPainter& p, QRect r) {
        p.setPen(QPen(QColor(140, 146, 160), 1));
        p.setBrush(Qt::white);
        // The side is 16 - 3 = 13, and the outline's pen adds 1, so the box measures 14 across.
        // The checked box has no pen and therefore uses a side of 14 to match it.
        p.drawRect(r.adjusted(1, 1, -2, -2));
    });
    ok &= Save(folder, "CheckBox_Checked.png", QSize(16, 16), [&](QPainter& p, QRect r) {
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawRect(r.adjusted(1, 1, -1, -1));
        p.setPen(QPen(Qt::white, 2));
        p.drawLine(4, 8, 7, 11);
        p.drawLine(7, 11, 12, 4);
    });
    auto combo = [&](QColor border, QColor arrow) {
        // Copies the colours for the same reason as in flag: the function is called after combo
        // has returned.
        return [border, arrow](QPainter& p, QRect r) {
            p.setPen(QPen(border, 1));
            p.setBrush(Qt::white);
            // One pixel less on the right and at the bottom leaves room for the border's pen
            // inside the image.
            p.drawRect(r.adjusted(0, 0, -1, -1));
            p.setBrush(arrow);
            p.setPen(Qt::NoPen);
            // The arrow is placed from the right edge, so it keeps its distance there at other
            // widths. At 120 by 28, cx is 119 - 12 = 107 and cy is 13, which gives a triangle
            // (102, 11), (112, 11), (107, 17).
            const int cx = r.right() - 12, cy = r.center().y();
            QPolygon tri({QPoint(cx - 5, cy - 2), QPoint(cx + 5, cy - 2), QPoint(cx, cy + 4)});
            p.drawPolygon(tri);
        };
    };
    ok &= Save(folder, "ComboBox_Normal.png", QSize(120, 28), combo(QColor(179, 186, 195), QColor(120, 126, 140)));
    ok &= Save(folder, "ComboBox_Down.png", QSize(120, 28), combo(accent, accent));
    ok &= Save(folder, "success_nor.png", QSize(16, 16), [&](QPainter& p, QRect) {
        p.setBrush(QColor(40, 170, 80));
        p.setPen(Qt::NoPen);
        p.drawEllipse(1, 1, 14, 14);
    });
    ok &= Save(folder, "prompt_nor.png", QSize(16, 16), [&](QPainter& p, QRect) {
        p.setBrush(QColor(230, 160, 30));
        p.setPen(Qt::NoPen);
        p.drawEllipse(1, 1, 14, 14);
    });
    // The selectors' drop-down arrows.
    auto arrow = [](QColor c) {
        return [c](QPainter& p, QRect r) {
            p.setBrush(c);
            p.setPen(Qt::NoPen);
            // At 12 by 8 the top edge runs from x = 1 to x = 11. The centre rounds down to 5, so
            // the added 1 puts the tip at 6, midway between them.
            p.drawPolygon(QPolygon({QPoint(r.left() + 1, r.top() + 2), QPoint(r.right(), r.top() + 2),
                                    QPoint(r.center().x() + 1, r.bottom() - 1)}));
        };
    };
    ok &= Save(folder, "pulldown_nor.png", QSize(12, 8), arrow(QColor(120, 126, 140)));
    ok &= Save(folder, "pulldown_sel.png", QSize(12, 8), arrow(accent));
    // The empty state of a list: an open, empty tray.
    ok &= Save(folder, "nodata.png", QSize(96, 72), [&](QPainter& p, QRect r) {
        const QColor line(179, 186, 195), fill(238, 241, 245);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        // The shadow is drawn first, so that the tray lies over it. Its top is at 71 - 12 = 59,
        // just under the tray's lower edge at 58.
        p.drawEllipse(QRect(8, r.bottom() - 12, 80, 10));
        p.setPen(QPen(line, 2));
        p.setBrush(Qt::white);
        QPolygon tray({QPoint(14, 34), QPoint(28, 14), QPoint(68, 14), QPoint(82, 34), QPoint(82, 58), QPoint(14, 58)});
        p.drawPolygon(tray);
        p.setBrush(fill);
        // The tray's front, drawn over the white body and sharing its sides at x = 14 and x = 82.
        // The dip between x = 36 and x = 60 forms the opening.
        p.drawPolygon(QPolygon({QPoint(14, 34), QPoint(36, 34), QPoint(40, 42), QPoint(56, 42), QPoint(60, 34),
                                QPoint(82, 34), QPoint(82, 58), QPoint(14, 58)}));
    });
    // The recordings page: list and thumbnail view buttons, an item's play icon, its
    // stored mark and the picture of an audio recording.
    auto list = [&](QColor c) {
        return [c](QPainter& p, QRect) {
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            // Rows of 3 pixels at steps of 5, which leaves gaps of 2; each has a small square and
            // a bar.
            for (int y : {4, 9, 14}) {
                p.drawRect(3, y, 3, 3);
                p.drawRect(8, y, 13, 3);
            }
        };
    };
    ok &= Save(folder, "list_nor.png", QSize(24, 20), list(QColor(120, 126, 140)));
    ok &= Save(folder, "list_sel.png", QSize(24, 20), list(accent));
    auto chart = [&](QColor c) {
        return [c](QPainter& p, QRect) {
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            // Four 7 by 7 squares at steps of 9, again with gaps of 2; they end at x = 20 and y =
            // 18, inside the 24 by 20 picture.
            for (int x : {4, 13})
                for (int y : {2, 11}) p.drawRect(x, y, 7, 7);
        };
    };
    ok &= Save(folder, "chart_nor.png", QSize(24, 20), chart(QColor(120, 126, 140)));
    ok &= Save(folder, "chaet_sel.png", QSize(24, 20), chart(accent));
    ok &= Save(folder, "play_sel.png", QSize(24, 24), [&](QPainter& p, QRect r) {
        p.setPen(Qt::NoPen);
        // An alpha of 150 out of 255 lets the picture under the icon show through the disc.
        p.setBrush(QColor(0, 0, 0, 150));
        p.drawEllipse(r.adjusted(0, 0, -1, -1));
        p.setBrush(Qt::white);
        p.drawPolygon(QPolygon({QPoint(9, 6), QPoint(18, 12), QPoint(9, 18)}));
    });
    ok &= Save(folder, "CheckBox_Stored.png", QSize(20, 20), [&](QPainter& p, QRect r) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(46, 160, 67));
        p.drawEllipse(r.adjusted(1, 1, -2, -2));
        p.setPen(QPen(Qt::white, 2));
        p.drawLine(5, 10, 9, 14);
        p.drawLine(9, 14, 15, 6);
    });
    ok &= Save(folder, "audiodefaulticon_nor.png", QSize(189, 146), [&](QPainter& p, QRect r) {
        p.fillRect(r, QColor(238, 241, 245));
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        // A loudspeaker and two sound arcs.
        p.drawRect(64, 58, 14, 30);
        p.drawPolygon(QPolygon({QPoint(78, 58), QPoint(98, 42), QPoint(98, 104), QPoint(78, 88)}));
        p.setPen(QPen(accent, 4));
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock: -60 to
        // +60 degrees is a bow open to the left. Both arcs and the loudspeaker share the middle
        // height 73, for example 55 + 36 / 2 and 45 + 56 / 2.
        p.drawArc(QRect(94, 55, 24, 36), -60 * 16, 120 * 16);
        p.drawArc(QRect(96, 45, 36, 56), -60 * 16, 120 * 16);
    });
    // The playback dialog: white glyphs on its dark background, the hover and checked
    // states in the accent colour.
    auto glyph = [](QColor c, int kind) {
        // Returns a painter function for one glyph. The shapes are offsets from the centre, (11,
        // 11) in a 24 by 24 picture, and kind is matched by number with the playButtons table
        // below, so renumbering a case means changing the table as well.
        return [c, kind](QPainter& p, QRect r) {
            p.setPen(QPen(c, 2));
            p.setBrush(c);
            const QPoint m = r.center();
            switch (kind) {
            case 0:  // play
                p.drawPolygon(QPolygon({m + QPoint(-5, -7), m + QPoint(7, 0), m + QPoint(-5, 7)}));
                break;
            case 1:  // pause
                p.drawRect(QRect(m + QPoint(-6, -7), QSize(4, 14)));
                p.drawRect(QRect(m + QPoint(2, -7), QSize(4, 14)));
                break;
            case 2:  // first
                p.drawLine(m + QPoint(-7, -7), m + QPoint(-7, 7));
                p.drawPolygon(QPolygon({m + QPoint(6, -7), m + QPoint(-4, 0), m + QPoint(6, 7)}));
                break;
            case 3:  // previous
                p.drawPolygon(QPolygon({m + QPoint(5, -7), m + QPoint(-5, 0), m + QPoint(5, 7)}));
                break;
            case 4:  // next
                p.drawPolygon(QPolygon({m + QPoint(-5, -7), m + QPoint(5, 0), m + QPoint(-5, 7)}));
                break;
            case 5:  // last
                p.drawLine(m + QPoint(7, -7), m + QPoint(7, 7));
                p.drawPolygon(QPolygon({m + QPoint(-6, -7), m + QPoint(4, 0), m + QPoint(-6, 7)}));
                break;
            case 6:  // turn left
            case 7:  // turn right
                p.setBrush(Qt::NoBrush);
                // The left turn runs from 30 to 300 degrees and the right turn from 150 to 420,
                // which is 60 after a full circle. The gap of 90 degrees keeps the arc from
                // closing into a ring.
                p.drawArc(QRect(m + QPoint(-7, -7), QSize(14, 14)), kind == 6 ? 30 * 16 : 150 * 16, 270 * 16);
                // The arrowhead is filled, so the brush taken away for the arc is set again.
                p.setBrush(c);
                p.drawPolygon(kind == 6 ? QPolygon({m + QPoint(-9, -6), m + QPoint(-3, -6), m + QPoint(-6, -1)})
                                        : QPolygon({m + QPoint(9, -6), m + QPoint(3, -6), m + QPoint(6, -1)}));
                break;
            case 8:  // volume
                p.drawRect(QRect(m + QPoint(-8, -3), QSize(4, 6)));
                p.drawPolygon(QPolygon({m + QPoint(-4, -3), m + QPoint(2, -8), m + QPoint(2, 8), m + QPoint(-4, 3)}));
                p.setBrush(Qt::NoBrush);
                p.drawArc(QRect(m + QPoint(-2, -6), QSize(10, 12)), -60 * 16, 120 * 16);
                break;
            case 9:  // full screen
                p.setBrush(Qt::NoBrush);
                p.drawRect(QRect(m + QPoint(-8, -6), QSize(16, 12)));
                break;
            default:  // close
                p.setBrush(Qt::NoBrush);
                Cross(p, r, c);
                break;
            }
        };
    };
    const QColor white(255, 255, 255);
    // One row per glyph: nor is painted in white, sel in the accent colour. A null sel means the
    // button has a single picture. Kind 10 has no case of its own and reaches glyph's default, the
    // cross.
    struct {
        const char* nor;
        const char* sel;
        int kind;
    } playButtons[] = {{"play_nor.png", nullptr, 0},
                       {"pause_nor.png", nullptr, 1},
                       {"firrstpage_nor.png", "firstpage_sel.png", 2},
                       {"pic_prev_nor.png", "pic_prev_sel.png", 3},
                       {"pic_next_nor.png", "pic_next_sel.png", 4},
                       {"lastpage_nor.png", "lastpage_sel.png", 5},
                       {"pic_turnleft_nor.png", "pic_turnleft_sel.png", 6},
                       {"pic_turnright_nor.png", "pic_turnright_sel.png", 7},
                       {"volume_nor.png", "volume_sel.png", 8},
                       {"fullscreen_nor.png", "fullscreen_sel.png", 9},
                       {"playclose_normal.png", nullptr, 10}};
    for (const auto& b : playButtons) {
        ok &= Save(folder, b.nor, QSize(24, 24), glyph(white, b.kind));
        if (b.sel) ok &= Save(folder, b.sel, QSize(24, 24), glyph(accent, b.kind));
    }
    // The position and volume sliders' handle.
    ok &= Save(folder, "indicate.png", QSize(15, 15), [&](QPainter& p, QRect r) {
        p.setPen(QPen(white, 2));
        p.setBrush(accent);
        // A circle 12 across whose white pen of 2 brings it to 14, so the ring stays inside the 15
        // by 15 picture.
        p.drawEllipse(r.adjusted(1, 1, -2, -2));
    });
    // The picture an audio recording plays under.
    ok &= Save(folder, "play_audio.png", QSize(56, 56), [&](QPainter& p, QRect) {
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawRect(14, 22, 8, 12);
        p.drawPolygon(QPolygon({QPoint(22, 22), QPoint(34, 12), QPoint(34, 44), QPoint(22, 34)}));
        p.setPen(QPen(accent, 3));
        p.setBrush(Qt::NoBrush);
        // The bow is centred on height 18 + 20 / 2 = 28, the middle of the loudspeaker and of the
        // 56 pixel picture.
        p.drawArc(QRect(30, 18, 14, 20), -60 * 16, 120 * 16);
    });
    return ok ? 0 : 1;
}
