/*
 * Checks the custom widgets by building them directly, sending them synthetic input and comparing
 * their state, geometry, signals or painted pixels with expected numbers. The mouse senders
 * deliver an event before they return, so a test can check the result on the next line. The table
 * tests share a fixture, built anew for each test, with the header in row 0 and data from row 1,
 * while the table's signal counts data rows from 0. Modal and animated widgets need the event
 * loop, so their tests queue the clicks before exec blocks, or wait for a slide to end.
 */
#include "CsCalendar.h"
#include "CsCommon.h"
#include "CsDateTime.h"
#include "CsMessageBox.h"
#include "CsMoveHelp.h"
#include "CsProgressBar.h"
#include "CsScrollBar.h"
#include "CsSlider.h"
#include "CsSliderBar.h"
#include "CsTableWidget.h"
#include "TestSupport.h"
#include "XCheckBox.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

// This file's own names, apart from the other test sources built with it.
namespace WidgetsTest_cpp {
namespace {

// Renders the widget off screen, so it need not be visible. The fixed opaque format lets a pixel
// be compared directly with a QColor. Pixel and widget coordinates agree only at a device pixel
// ratio of 1.
QImage Grab(QWidget& w)
{
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QPixmap Solid(QSize size, QColor color)
{
    QPixmap p(size);
    p.fill(color);
    return p;
}

// Takes a point inside the widget and derives the global one, so handlers that read either see the
// same place. For a move, pass NoButton as the button and the held buttons in the last argument,
// as Qt itself does.
void SendMouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, local, w->mapToGlobal(local), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Takes a screen point and derives the local one at the moment of sending. Drag tests need this:
// the dialog moves between events, so a fixed local point would itself travel with the dialog.
void SendGlobal(QWidget* w, QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, w->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

}  // namespace

// ---------------------------------------------------------------- message box

TEST(MessageBox, AlignmentRuleAndLeadingSpaces)
{
    // Declared before the boxes, so it is destroyed after them; the other tests keep the same
    // order.
    SessionScope scope;
    // 23 and 24 characters are the two sides of the alignment limit: 23 stay centred and
    // unchanged, 24 go to the left with two leading spaces. The last argument decides whether the
    // cancel button is offered.
    CsMessageBox shortBox(QString(23, 'x'), "title", false);
    shortBox.show();
    EXPECT_EQ(shortBox.form().llabTipText->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
    EXPECT_EQ(shortBox.form().llabTipText->text(), QString(23, 'x'));
    EXPECT_EQ(shortBox.form().labTitle->text(), QStringLiteral("title"));
    EXPECT_TRUE(shortBox.form().btnCancel->isHidden());

    CsMessageBox longBox(QString(24, 'y'), "title", true);
    longBox.show();
    EXPECT_EQ(longBox.form().llabTipText->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
    EXPECT_EQ(longBox.form().llabTipText->text(), "  " + QString(24, 'y'));
    // The spaces are added to the label's present text, not to the original message, so a box
    // shown twice has four of them.
    longBox.hide();
    longBox.show();  // every show adds two more
    EXPECT_EQ(longBox.form().llabTipText->text(), "    " + QString(24, 'y'));
    EXPECT_FALSE(longBox.form().btnCancel->isHidden());
    EXPECT_EQ(longBox.form().btnOk->text(), GetLanguageText("Btn_ok"));
}

TEST(MessageBox, ResultOfEachButtonAndEscapeKeepsItOpen)
{
    SessionScope scope;
    struct Case {
        const char* button;
        int result;
    } cases[] = {{"btnOk", 1}, {"btnCancel", 0}, {"btnClose", 0}};
    for (const Case& c : cases) {
        CsMessageBox box("text", "title", true);
        // Must be queued before exec, which blocks until the box closes; the timer then fires
        // inside exec's own event loop. The lambda may hold references because box and c both live
        // until exec returns.
        QTimer::singleShot(0, [&] {
            QTest::keyClick(&box, Qt::Key_Escape);  // swallowed
            // Checked before the button is clicked: if Escape had closed the box, exec would still
            // return 0 and the two cases that expect 0 could not tell the difference.
            EXPECT_TRUE(box.isVisible());
            auto* button = box.findChild<QPushButton*>(c.button);
            QTest::mouseClick(button, Qt::LeftButton);
        });
        EXPECT_EQ(box.exec(), c.result) << c.button;
    }
}

// ---------------------------------------------------------------- movable base

TEST(MoveHelp, DragMovesFromTheSecondMoveAndClampsToFiftyPixels)
{
    // The limits keep 50 pixels of the dialog on the desktop. At the left the smallest x is 50 -
    // 300 = -250, at the top the smallest y is 50 - 200 = -150; at the right and bottom the
    // position stops 50 short of the desktop's size.
    CsMoveHelp dialog;
    dialog.resize(300, 200);
    auto* handle = new QWidget(&dialog);
    handle->setGeometry(0, 0, 300, 30);
    auto* other = new QWidget(&dialog);
    other->setGeometry(0, 50, 300, 30);
    dialog.AddMoveWidget(handle);
    // A null handle must be accepted and ignored.
    dialog.AddMoveWidget(nullptr);
    dialog.show();
    dialog.move(100, 100);
    const QRect desktop = QApplication::desktop()->geometry();

    // This point lies outside the dialog, which covers 100..399 by 100..299. That does not matter,
    // because the events go straight to the handle and only the differences between points count.
    const QPoint g0(500, 300);
    SendGlobal(handle, QEvent::MouseButtonPress, g0, Qt::LeftButton, Qt::LeftButton);
    SendGlobal(handle, QEvent::MouseMove, g0, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(dialog.pos(), QPoint(100, 100));  // the first move only records
    // The dialog follows the difference from the recorded point: (100, 100) + (10, 5) = (110,
    // 105).
    SendGlobal(handle, QEvent::MouseMove, g0 + QPoint(10, 5), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(dialog.pos(), QPoint(110, 105));

    // The cases run in order and build on each other: each starts where the last one was clamped.
    // The second therefore still expects x = -250 from the first, and the third y = -150 from the
    // second.
    struct Case {
        QPoint delta;
        QPoint expected;
    } cases[] = {
        {{-5000, 0}, {50 - 300, 105}},
        {{0, -5000}, {50 - 300, 50 - 200}},
        {{10000, 0}, {desktop.width() - 50, 50 - 200}},
        {{0, 10000}, {desktop.width() - 50, desktop.height() - 50}},
    };
    QPoint g = g0 + QPoint(10, 5);
    for (const Case& c : cases) {
        // The pointer position adds up without a clamp, while the dialog stops at its limit.
        g += c.delta;
        SendGlobal(handle, QEvent::MouseMove, g, Qt::NoButton, Qt::LeftButton);
        EXPECT_EQ(dialog.pos(), c.expected) << c.delta.x() << "," << c.delta.y();
    }
    SendGlobal(handle, QEvent::MouseButtonRelease, g, Qt::LeftButton, Qt::NoButton);

    // A widget that is no handle does not drag.
    const QPoint before = dialog.pos();
    SendGlobal(other, QEvent::MouseMove, {10, 10}, Qt::NoButton, Qt::LeftButton);
    SendGlobal(other, QEvent::MouseMove, {50, 50}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(dialog.pos(), before);
}

// Handles are counted, not kept as a set: two adds need two removes. The moves here come without a
// press, so the held button in the move event is enough to drag.
TEST(MoveHelp, HandleAddedTwiceRemovedOnceStaysAHandle)
{
    CsMoveHelp dialog;
    dialog.resize(300, 200);
    auto* handle = new QWidget(&dialog);
    dialog.AddMoveWidget(handle);
    dialog.AddMoveWidget(handle);
    dialog.RemoveMoveWidget(handle);
    dialog.show();
    dialog.move(100, 100);
    SendGlobal(handle, QEvent::MouseMove, {300, 300}, Qt::NoButton, Qt::LeftButton);
    SendGlobal(handle, QEvent::MouseMove, {305, 305}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(dialog.pos(), QPoint(105, 105));
    dialog.RemoveMoveWidget(handle);
    // With the handle still registered this move would add 15 to both coordinates and give (120,
    // 120).
    SendGlobal(handle, QEvent::MouseMove, {320, 320}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(dialog.pos(), QPoint(105, 105));
}

// QDialog rejects on Escape, and a line edit passes the key on to its parent. Both routes are
// tried: the key sent to the field and the key sent to the dialog itself.
TEST(MoveHelp, EscapeInAChildFieldDoesNotCloseTheDialog)
{
    CsMoveHelp dialog;
    auto* edit = new QLineEdit(&dialog);
    dialog.show();
    edit->setFocus();
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    QTest::keyClick(edit, Qt::Key_Escape);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(rejected.count(), 0);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
}

// ---------------------------------------------------------------- calendar

TEST(Calendar, GeometryAndCellLookup)
{
    // With 300 x 200 the body starts at y = 25 and is 175 high. The day view splits it into 7
    // columns of 300 / 7 = 42 and 7 rows of 25, the first for the weekday names. The month view
    // has 4 columns of 75 and 3 rows of 175 / 3 = 58.
    SessionScope scope;
    CsCalendar cal;
    cal.setSelectedDate(QDate(2024, 1, 17));
    cal.resize(300, 200);
    cal.show();
    // QRect built from two points includes both, so the header is 26 rows high and shares row 25
    // with the body.
    EXPECT_EQ(cal.headerRect(), QRect(QPoint(0, 0), QPoint(299, 25)));
    EXPECT_EQ(cal.previousRect().width(), 31);
    EXPECT_EQ(cal.nextRect().left(), 299 - 30);
    EXPECT_EQ(cal.bodyRect(), QRect(QPoint(0, 25), QPoint(299, 199)));
    // January 2024 starts on a Monday: offset 1, so the first week row shows 31 December.
    EXPECT_EQ(cal.DateAt({5, 25 + 25 + 2}), QDate(2023, 12, 31));
    // y = 52 is 27 below the body's top, hence row 1, the first week under the weekday names.
    // Column 1 is Monday, as weeks start on Sunday.
    EXPECT_EQ(cal.DateAt({42 + 5, 25 + 25 + 2}), QDate(2024, 1, 1));
    EXPECT_EQ(cal.DateAt({5, 25 + 3}), QDate(2023, 12, 31));  // weekday row: first week row
    // A point outside the body gives the page's date, not an invalid one, so a caller cannot
    // detect a miss from the result. MonthAt differs and returns -1.
    EXPECT_EQ(cal.DateAt({5, 10}), cal.pageDate());             // outside the body
    // x = 76 is column 76 / 75 = 1 and 59 / 58 = 1 is the row, so the index is 1 * 4 + 1 = 5,
    // which is month 6.
    EXPECT_EQ(cal.MonthAt({76, 25 + 59}), 6);                   // column 1, row 1
    // The first year cell lies five years before the page's year, here 2019.
    EXPECT_EQ(cal.YearAt({0, 26}), 2024 - 5);
    EXPECT_EQ(cal.MonthAt({5, 5}), -1);
    // Months count from 1 to 12; the numbers just outside give a null string.
    EXPECT_EQ(CsCalendar::MonthName(0), QString());
    EXPECT_EQ(CsCalendar::MonthName(13), QString());
    EXPECT_EQ(CsCalendar::MonthName(1), GetLanguageText("T_january"));
}

TEST(Calendar, SelectedDayIsPaintedInTheHighlightColour)
{
    SessionScope scope;
    CsCalendar cal;
    cal.setSelectedDate(QDate(2024, 1, 17));  // Wednesday of the third week row
    cal.resize(300, 200);
    cal.show();
    const QImage img = Grab(cal);
    // Cell of the 17th: offset 1 + 16 = index 17 -> row 2, column 3 of the day grid.
    const QPoint inCell(3 * 42 + 2, 25 + 25 * (1 + 2) + 2);
    // The highlight must cover one cell only: the second sample, column 1 of the same row, is 15
    // January and stays white.
    EXPECT_EQ(QColor(img.pixel(inCell)), CsCalendar::HighlightColor());
    const QPoint otherCell(1 * 42 + 2, 25 + 25 * (1 + 2) + 2);
    EXPECT_EQ(QColor(img.pixel(otherCell)), QColor(Qt::white));
}

TEST(Calendar, PagingAndClimbingBetweenViews)
{
    SessionScope scope;
    CsCalendar cal;
    cal.setSelectedDate(QDate(2024, 1, 17));
    cal.resize(300, 200);
    cal.show();
    QSignalSpy clicked(&cal, &CsCalendar::clicked);

    QTest::mouseClick(&cal, Qt::LeftButton, {}, cal.nextRect().center());
    EXPECT_EQ(cal.pageDate().month(), 2);
    EXPECT_TRUE(cal.isAnimating());  // a slide
    // These clicks arrive while the first slide may still run and must count all the same:
    // February goes back to January, then to December 2023. Paging keeps the day, 17.
    QTest::mouseClick(&cal, Qt::LeftButton, {}, cal.previousRect().center());
    QTest::mouseClick(&cal, Qt::LeftButton, {}, cal.previousRect().center());
    EXPECT_EQ(cal.pageDate(), QDate(2023, 12, 17));
    // Without this wait the later check that picking a day starts no animation could see the rest
    // of this slide.
    ASSERT_TRUE(WaitFor([&] { return !cal.isAnimating(); }));

    // A grey day of the next month, clicked with the right button: picked at once.
    QTest::mouseClick(&cal, Qt::RightButton, {}, {6 * 42 + 5, 25 + 25 * 6 + 5});
    // December 2023 starts on a Friday, offset 5. The cell is week row 5, column 6, index 5 * 7 +
    // 6 = 41, so it lies 41 - 5 = 36 days after 1 December: 6 January 2024.
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toDate(), cal.selectedDate());
    EXPECT_EQ(cal.selectedDate().month(), 1);
    EXPECT_EQ(cal.pageDate(), cal.selectedDate());
    EXPECT_FALSE(cal.isAnimating());

    const QPoint title = cal.headerRect().center();
    QTest::mouseClick(&cal, Qt::LeftButton, {}, title);
    // The views are numbered from the top: 0 shows years, 1 months and 2 days. A click on the
    // title goes up one, and picking a year or month goes down one.
    EXPECT_EQ(cal.view(), 1);
    QTest::mouseClick(&cal, Qt::LeftButton, {}, title);
    EXPECT_EQ(cal.view(), 0);
    QTest::mouseClick(&cal, Qt::LeftButton, {}, title);  // nothing above years
    EXPECT_EQ(cal.view(), 0);
    QTest::mouseClick(&cal, Qt::LeftButton, {}, cal.nextRect().center());
    EXPECT_EQ(cal.yearPage(), 1);
    QTest::mouseClick(&cal, Qt::LeftButton, {}, {2, 27});  // first year cell of page 1
    EXPECT_EQ(cal.view(), 1);
    // A year page holds 12 years, so the first cell of page 1 is 2024 + 12 - 5 = 2031. Picking a
    // year sets the page to 1 January and drops the earlier day.
    EXPECT_EQ(cal.pageDate(), QDate(2024 + 12 - 5, 1, 1));
    // Column 3 of row 2 is index 2 * 4 + 3 = 11, the twelfth month.
    QTest::mouseClick(&cal, Qt::LeftButton, {}, {3 * 75 + 2, 25 + 2 * 58 + 2});  // December
    EXPECT_EQ(cal.view(), 2);
    EXPECT_EQ(cal.pageDate(), QDate(2031, 12, 1));
    // Choosing a year or a month only turns the page; clicked is for days, so the count is still
    // that of the day picked above.
    EXPECT_EQ(clicked.count(), 1);

    cal.hide();
    cal.show();  // every show returns to the day view of the selected date
    EXPECT_EQ(cal.view(), 2);
    EXPECT_EQ(cal.pageDate(), cal.selectedDate());
    ASSERT_TRUE(WaitFor([&] { return !cal.isAnimating(); }));
}

TEST(Calendar, SlideFramesMoveTheOldPageOut)
{
    SessionScope scope;
    CsCalendar cal;
    cal.setSelectedDate(QDate(2024, 1, 17));
    cal.resize(300, 200);
    cal.show();
    const QImage before = Grab(cal);
    QTest::mouseClick(&cal, Qt::LeftButton, {}, cal.nextRect().center());
    // Paused so that the running animation cannot change the factor between setting it and
    // grabbing the frame.
    cal.animation()->pause();
    cal.setFactor(0.5);
    const QImage half = Grab(cal);
    // The selected cell (column 3) has moved left by half the width.
    const QPoint inCell(3 * 42 + 38, 25 + 25 * 3 + 2);
    EXPECT_EQ(QColor(before.pixel(inCell)), CsCalendar::HighlightColor());
    EXPECT_NE(QColor(half.pixel(inCell)), CsCalendar::HighlightColor());
    // Half the width is 150, so the cell at 126..167 now lies at -24..17. The sample is taken 38
    // pixels into the cell for this reason: 164 - 150 = 14 is still visible, while a point near
    // the left edge would have left the widget.
    EXPECT_EQ(QColor(half.pixel(inCell - QPoint(150, 0))), CsCalendar::HighlightColor());
    cal.animation()->stop();
}

TEST(DateTimePicker, PanelCarriesDateAndTimeAndOpensBelowTheButton)
{
    SessionScope scope;
    QWidget window;
    window.resize(800, 600);
    auto* holder = new QWidget(&window);
    holder->setGeometry(100, 50, 200, 30);
    auto* picker = new CsDateTime(holder);
    EXPECT_EQ(picker->geometry(), QRect(0, 0, 200, 30));
    window.show();
    picker->setDateTime(QDateTime(QDate(2024, 3, 9), QTime(7, 8, 9)));
    EXPECT_EQ(picker->DisplayText(), QStringLiteral("2024-03-09 07:08:09"));
    QSignalSpy changed(picker, &CsDateTime::dateTimeChanged);

    picker->ShowPanel(true);
    CsDateTimePanel* panel = picker->panel();
    EXPECT_TRUE(picker->isChecked());
    // The open panel becomes a child of the top window, so the small holder cannot clip it. Its
    // position is therefore in window coordinates: the holder's (100, 50), plus 29 for the last
    // row of the 30-pixel button and a gap of 2.
    EXPECT_EQ(panel->parentWidget(), &window);
    EXPECT_EQ(panel->pos(), QPoint(100, 50 + 29 + 2));
    // The time is only taken along when a day is picked, so it has to be set before the click for
    // the signal to carry 10:00:00.
    panel->timeEdit()->setTime(QTime(10, 0, 0));  // time alone: no signal
    EXPECT_EQ(changed.count(), 0);
    CsCalendar* cal = panel->calendar();
    QTest::mouseClick(cal, Qt::LeftButton, {}, {5 * 42 + 5, 25 + 25 * 2 + 5});  // a day of March
    ASSERT_EQ(changed.count(), 1);
    const QDateTime picked = changed.at(0).at(0).toDateTime();
    EXPECT_EQ(picked.time(), QTime(10, 0, 0));
    // Only the month is checked, so the test does not depend on which day lies under the clicked
    // point.
    EXPECT_EQ(picked.date().month(), 3);
    EXPECT_EQ(picker->dateTime(), picked);

    picker->ShowPanel(false);
    EXPECT_FALSE(picker->isChecked());
    // Closing gives the panel back to the picker, which owns it again from here on.
    EXPECT_EQ(panel->parentWidget(), picker);
    EXPECT_FALSE(panel->isVisible());
}

TEST(DateTimePicker, MouseLeavingThePanelClosesIt)
{
    SessionScope scope;
    QWidget window;
    window.resize(600, 500);
    auto* holder = new QWidget(&window);
    holder->setGeometry(10, 10, 200, 30);
    auto* picker = new CsDateTime(holder);
    window.show();
    QTest::mouseClick(picker, Qt::LeftButton);  // a click that checks the button opens it
    ASSERT_TRUE(picker->panel()->isVisible());
    // The leave event is made by hand, so the result does not depend on where the real pointer is.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(picker->panel(), &leave);
    EXPECT_FALSE(picker->panel()->isVisible());
    EXPECT_FALSE(picker->isChecked());
    EXPECT_EQ(picker->panel()->parentWidget(), picker);
}

TEST(DateTimePicker, ClosingTheWindowWithThePanelOpenIsSafe)
{
    SessionScope scope;
    auto* window = new QWidget();
    window->resize(400, 400);
    auto* holder = new QWidget(window);
    holder->setGeometry(10, 10, 200, 30);
    auto* picker = new CsDateTime(holder);
    window->show();
    picker->ShowPanel(true);
    // While open, the panel belongs to the window and not to the picker, so both go with the
    // window. There is no value to check: a second delete of the panel would show as a crash or in
    // a memory checker.
    delete window;  // the panel lies in the window; no double delete
    SUCCEED();
}

// ---------------------------------------------------------------- sliders and bars

TEST(Slider, JumpsToTheClickedPoint)
{
    // The expected values fit a usable length of 110 - 10 = 100 pixels, one per step, so x = 50
    // gives 50. x = 105 lies beyond that length and is held at the maximum.
    CsSlider slider;
    slider.setOrientation(Qt::Horizontal);
    slider.setRange(0, 100);
    slider.resize(110, 20);
    slider.show();
    struct Case {
        int x;
        int value;
    } cases[] = {{50, 50}, {105, 100}, {0, 0}};
    for (const Case& c : cases) {
        SendMouse(&slider, QEvent::MouseButtonPress, {c.x, 10}, Qt::LeftButton, Qt::LeftButton);
        EXPECT_TRUE(slider.IsPressed());
        EXPECT_EQ(slider.value(), c.value) << c.x;
        SendMouse(&slider, QEvent::MouseButtonRelease, {c.x, 10}, Qt::LeftButton, Qt::NoButton);
        EXPECT_FALSE(slider.IsPressed());
    }
    CsSlider vertical;
    vertical.setOrientation(Qt::Vertical);
    vertical.setRange(0, 100);
    vertical.resize(20, 110);
    vertical.show();
    SendMouse(&vertical, QEvent::MouseButtonPress, {10, 100}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(vertical.value(), 0);  // bottom is the minimum
    SendMouse(&vertical, QEvent::MouseButtonRelease, {10, 100}, Qt::LeftButton, Qt::NoButton);
    // The vertical slider counts from the bottom: 100 - 25 = 75.
    SendMouse(&vertical, QEvent::MouseButtonPress, {10, 25}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(vertical.value(), 75);
    SendMouse(&vertical, QEvent::MouseButtonRelease, {10, 25}, Qt::LeftButton, Qt::NoButton);
}

TEST(SliderBar, ValueClampAndThumbRule)
{
    CsSliderBar bar(nullptr, 0);
    bar.SetRange(0, 100);
    bar.SetPageStep(30);
    // The highest value is the maximum less the page step, 100 - 30 = 70, as in a scroll bar whose
    // last page ends at the maximum.
    bar.SetValue(90);
    EXPECT_EQ(bar.GetValue(), 70);
    bar.SetValue(-5);
    EXPECT_EQ(bar.GetValue(), 0);
    // A page longer than the range puts the upper limit at 100 - 150 = -50, below the minimum. The
    // lower limit is then the one that holds.
    bar.SetPageStep(150);
    bar.SetValue(50);
    EXPECT_EQ(bar.GetValue(), 0);  // the minimum wins
    EXPECT_FALSE(bar.HasValidRange());

    // One case has a thumb; the others each break one condition: a negative minimum, a value above
    // the maximum, a page longer than the range, and an empty range.
    struct Case {
        int min, max, step, value;
        bool thumb;
    } cases[] = {
        {0, 100, 30, 10, true}, {-10, 100, 30, 10, false}, {0, 100, 30, 200, false},
        {0, 100, 101, 0, false}, {5, 5, 0, 5, false},
    };
    for (const Case& c : cases) {
        CsSliderBar b(nullptr, 1);
        b.SetRange(c.min, c.max);
        b.SetPageStep(c.step);
        // Bypass the clamp to reach the unusual states.
        b.SetRange(std::min(c.min, c.value), std::max(c.max, c.value));
        // For the value 200 the widened range 0..200 lets 200 - 30 = 170 through, which is still
        // above 100. This relies on SetRange leaving the stored value alone when the range is
        // narrowed again.
        b.SetValue(c.value);
        b.SetRange(c.min, c.max);
        EXPECT_EQ(b.ThumbRect(QRect(0, 0, 10, 200), nullptr), c.thumb) << c.min << " " << c.max << " " << c.step;
    }
}

TEST(SliderBar, PlainThumbIsInsetAtLeftAndTopOnly)
{
    // Half the range on one page makes the thumb the left half, 50 of 100 pixels. Frame and
    // background share one colour, so a sample only tells thumb from the rest. Column 49 and row 8
    // are still thumb, which shows that the right and bottom sides have no such inset.
    CsSliderBar bar(nullptr, 0);
    bar.resize(100, 10);
    bar.SetRange(0, 100);
    bar.SetPageStep(50);
    bar.SetValue(0);
    bar.SetBackgroundColor(QColor(255, 0, 0));
    bar.SetFrameColor(QColor(255, 0, 0));
    bar.SetThumbColor(QColor(0, 0, 255));
    const QImage img = Grab(bar);
    EXPECT_EQ(QColor(img.pixel(0, 5)), QColor(255, 0, 0));  // left edge: frame
    EXPECT_EQ(QColor(img.pixel(1, 1)), QColor(0, 0, 255));  // inset by one
    EXPECT_EQ(QColor(img.pixel(49, 8)), QColor(0, 0, 255));
    EXPECT_EQ(QColor(img.pixel(52, 5)), QColor(255, 0, 0));
}

TEST(ScrollBar, DragMovesFromThePressValueAndClickJumps)
{
    CsScrollBar bar(nullptr, 1);
    bar.resize(8, 201);  // 200 usable rows after the one-pixel shrink
    bar.SetRange(0, 1000);
    bar.SetPageStep(100);
    bar.SetValue(100);
    bar.show();
    QSignalSpy values(&bar, &CsScrollBar::CurrentVal);
    // Value 100 and page 100 of 1000 put the thumb at about rows 20 to 40 of the 200, so row 25 is
    // on it.
    EXPECT_TRUE(bar.HitThumb({4, 25}));
    SendMouse(&bar, QEvent::MouseButtonPress, {4, 25}, Qt::LeftButton, Qt::LeftButton);
    SendMouse(&bar, QEvent::MouseMove, {4, 35}, Qt::NoButton, Qt::LeftButton);
    // The move of 10 pixels is scaled by the full height, 10 * 1000 / 201 = 49 in whole numbers,
    // and added to the value at the press, which gives 149.
    EXPECT_EQ(bar.GetValue(), 100 + 10 * 1000 / 201);
    SendMouse(&bar, QEvent::MouseButtonRelease, {4, 35}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(values.count(), 1);  // a release after a drag does not jump
    const int afterDrag = bar.GetValue();
    EXPECT_EQ(afterDrag, 149);

    SendMouse(&bar, QEvent::MouseButtonPress, {4, 150}, Qt::LeftButton, Qt::LeftButton);
    SendMouse(&bar, QEvent::MouseButtonRelease, {4, 150}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(values.count(), 2);
    // The thumb now covers about rows 30 to 50, so row 150 is off it and the value jumps to 150000
    // / 201 = 746.
    EXPECT_EQ(bar.GetValue(), 150 * 1000 / 201);
    // A press off the thumb does not drag.
    SendMouse(&bar, QEvent::MouseButtonPress, {4, 5}, Qt::LeftButton, Qt::LeftButton);
    SendMouse(&bar, QEvent::MouseMove, {4, 60}, Qt::NoButton, Qt::LeftButton);
    // No release is sent here, and the count stays the same: the jump belongs to the release, not
    // to the press.
    EXPECT_EQ(values.count(), 2);
}

TEST(ProgressBar, ProgressIsClampedToTheSpan)
{
    CsProgressBar bar(nullptr, 0);
    bar.SetRange(0, 100);
    bar.SetProgress(150);
    EXPECT_EQ(bar.GetProgress(), 100);
    bar.SetProgress(-3);
    EXPECT_EQ(bar.GetProgress(), 0);
    bar.resize(200, 20);
    bar.SetHandlePixmap(Solid({10, 10}, Qt::red));
    bar.SetProgress(50);
    // Progress 50 of 100 puts the 10-pixel handle near x = 100 on a bar 200 wide; x = 20 is far
    // from it.
    EXPECT_TRUE(bar.HitHandle({100, 10}));
    EXPECT_FALSE(bar.HitHandle({20, 10}));
    QSignalSpy up(&bar, &CsProgressBar::LeftbuttonUp);
    bar.show();
    SendMouse(&bar, QEvent::MouseButtonPress, {150, 10}, Qt::LeftButton, Qt::LeftButton);
    SendMouse(&bar, QEvent::MouseButtonRelease, {150, 10}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(up.count(), 1);
    // 150 of 200 pixels is 75 of 100.
    EXPECT_EQ(bar.GetProgress(), 75);
}

// ---------------------------------------------------------------- table

class TableFixture : public ::testing::Test {
protected:
    // The row count is never set: SetItem adds a row when it is given one past the end. Rows start
    // at 1 because row 0 is the header.
    void SetUp() override
    {
        m_table.SetSkinPath("/skin/");
        m_table.SetColumnCount(2);
        m_table.SetHeaderItem(0, "No.", 60);
        m_table.SetHeaderItem(1, "Serial", 100);
        for (int r = 1; r <= m_rows; ++r) {
            m_table.SetItem(r, 0, QString::number(r));
            m_table.SetItem(r, 1, QStringLiteral("SN%1").arg(r));
        }
    }
    void Click(int row, int column = 0) { m_table.ToggleRow(row), (void)column; }
    // Calls the table's click slot by name, with no hit testing, so the table need not be shown.
    // The compiler does not check the name: after a rename the call fails only at run time. The
    // cell must exist, as the slot is handed its item.
    void ClickCell(int row, int column)
    {
        QMetaObject::invokeMethod(&m_table, "OnBtnItemClicked", Q_ARG(QTableWidgetItem*, m_table.table()->item(row, column)));
    }
    QList<QPair<int, bool>> Emitted(QSignalSpy& spy)
    {
        QList<QPair<int, bool>> out;
        for (const auto& args : spy) out.append({args.at(0).toInt(), args.at(1).toBool()});
        return out;
    }
    int m_rows = 3;
    CsTableWidget m_table;
};

// The header click reports the data rows in order and then -1 for the whole table, so a listener
// can tell the end of a bulk change. GetCheckedRows gives table rows from 1, GetCheckedIndexes the
// same rows from 0.
TEST_F(TableFixture, CheckAllEmitsEachRowThenMinusOne)
{
    QSignalSpy spy(&m_table, &CsTableWidget::ItemChecked);
    ClickCell(0, 0);
    EXPECT_EQ(Emitted(spy), (QList<QPair<int, bool>>{{0, true}, {1, true}, {2, true}, {-1, true}}));
    EXPECT_EQ(m_table.GetCheckedRows(), (QList<int>{1, 2, 3}));
    EXPECT_EQ(m_table.GetCheckedIndexes(), (QList<int>{0, 1, 2}));
    spy.clear();
    ClickCell(0, 0);
    EXPECT_EQ(Emitted(spy), (QList<QPair<int, bool>>{{0, false}, {1, false}, {2, false}, {-1, false}}));
    spy.clear();
    ClickCell(0, 1);  // header, other column: nothing
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(TableFixture, HeaderFollowsTheRowsWithoutItsOwnSignal)
{
    QSignalSpy spy(&m_table, &CsTableWidget::ItemChecked);
    ClickCell(1, 1);  // any column of a data row toggles it
    ClickCell(2, 0);
    // The header counts as checked only when all data rows are; two of three are not enough, and
    // unchecking one clears it again.
    EXPECT_EQ(m_table.CheckState(0), 0);
    ClickCell(3, 0);
    EXPECT_EQ(m_table.CheckState(0), 1);
    EXPECT_EQ(Emitted(spy), (QList<QPair<int, bool>>{{0, true}, {1, true}, {2, true}}));
    ClickCell(2, 1);
    EXPECT_EQ(m_table.CheckState(0), 0);
    // Three checks and one uncheck, with no -1 among them: the header's own change stays silent
    // when it follows from the rows.
    EXPECT_EQ(spy.count(), 4);
    EXPECT_EQ(m_table.GetCheckedRows(), (QList<int>{1, 3}));
}

TEST_F(TableFixture, RemovingRenumbersAndKeepsStates)
{
    m_rows = 4;
    // SetUp has already filled three rows, so these two calls create the fourth.
    m_table.SetItem(4, 0, "4");
    m_table.SetItem(4, 1, "SN4");
    ClickCell(3, 0);
    ClickCell(4, 0);
    // The old rows 3 and 4 become 2 and 3. Column 0 is numbered afresh, while the serials and
    // check marks travel with their rows.
    m_table.RemoveRow(2);
    EXPECT_EQ(m_table.RowCount(), 3);
    EXPECT_EQ(m_table.table()->item(2, 0)->text(), QStringLiteral("2"));
    EXPECT_EQ(m_table.table()->item(3, 0)->text(), QStringLiteral("3"));
    EXPECT_EQ(m_table.table()->item(2, 1)->text(), QStringLiteral("SN3"));
    EXPECT_EQ(m_table.GetCheckedRows(), (QList<int>{2, 3}));
    // Row 1 was the last unchecked one, so this also checks the header. Removing the rows must
    // then reset it, or an empty table would show a checked header.
    ClickCell(1, 0);
    m_table.RemoveCheckedRows();
    EXPECT_EQ(m_table.RowCount(), 0);
    EXPECT_EQ(m_table.table()->rowCount(), 1);
    EXPECT_EQ(m_table.CheckState(0), 0);
}

TEST_F(TableFixture, RemoveCheckedRowsGoesFromTheLast)
{
    ClickCell(1, 0);
    ClickCell(3, 0);
    // Rows 1 and 3 are removed. Starting with row 1 would move the old row 3 to 2, and its
    // remembered number would no longer fit; going from the last leaves the lower numbers valid.
    m_table.RemoveCheckedRows();
    ASSERT_EQ(m_table.RowCount(), 1);
    EXPECT_EQ(m_table.table()->item(1, 1)->text(), QStringLiteral("SN2"));
    EXPECT_EQ(m_table.table()->item(1, 0)->text(), QStringLiteral("1"));
}

TEST_F(TableFixture, ClearLeavesTheHeaderAndOnlyHeaderIgnoresClicks)
{
    ClickCell(0, 0);
    m_table.Clear();
    EXPECT_EQ(m_table.RowCount(), 0);
    EXPECT_EQ(m_table.CheckState(0), 0);
    EXPECT_EQ(m_table.table()->item(0, 1)->text(), QStringLiteral("Serial"));
    QSignalSpy spy(&m_table, &CsTableWidget::ItemChecked);
    ClickCell(0, 0);
    // With no data rows a header click does not even send the closing -1.
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(TableFixture, CellLookAndToolTipLineBreaks)
{
    QTableWidgetItem* odd = m_table.table()->item(1, 1);
    QTableWidgetItem* even = m_table.table()->item(2, 1);
    // Odd rows are white and even rows light grey, counted in table rows with the header as 0.
    EXPECT_EQ(odd->background().color(), QColor(255, 255, 255));
    EXPECT_EQ(even->background().color(), QColor(240, 240, 240));
    EXPECT_EQ(m_table.table()->rowHeight(1), 36);
    m_table.SetItemText(1, 1, "red", Qt::red);
    m_table.SetItemText(1, 1, "", Qt::blue);  // empty text keeps the colour
    EXPECT_EQ(odd->foreground().color(), QColor(Qt::red));
    struct Case {
        int length;
        // The breaks are positions in the finished tip, so they count earlier line breaks: the
        // first line holds 100 characters and the second 99. With 199 characters the second break
        // falls at index 200, the very end of the tip.
        QList<int> breaks;
    } cases[] = {{100, {}}, {101, {100}}, {199, {100, 200}}, {250, {100, 200}}};
    for (const Case& c : cases) {
        m_table.SetItemText(1, 1, QString(c.length, 'a'), Qt::black);
        const QString tip = odd->toolTip();
        QList<int> breaks;
        for (int i = 0; i < tip.size(); ++i)
            if (tip[i] == '\n') breaks.append(i);
        EXPECT_EQ(breaks, c.breaks) << c.length;
    }
    m_table.SetItemText(9, 9, "x", Qt::black);  // no such cell: nothing
}

TEST_F(TableFixture, SelectionClearsOnFocusOut)
{
    m_table.resize(300, 200);
    m_table.show();
    m_table.table()->selectRow(1);
    EXPECT_FALSE(m_table.table()->selectedItems().isEmpty());
    // Sent by hand to the inner table, so the test does not need the window system to give or take
    // the focus.
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(m_table.table(), &out);
    EXPECT_TRUE(m_table.table()->selectedItems().isEmpty());
}

// ---------------------------------------------------------------- check box

TEST(CheckBox, DrawsThePictureOfItsStateAtTheUncheckedSize)
{
    XCheckBox box;
    box.resize(180, 16);
    box.setText("");
    EXPECT_EQ(box.BoxRect().left(), 3);
    // With no picture the box is empty: a QRect of width 0 at left 3 has its right edge at 3 + 0 -
    // 1 = 2. The text starts 3 after that edge, at 5.
    EXPECT_EQ(box.BoxRect().right(), 2);
    EXPECT_EQ(box.TextRect().left(), 5);
    box.SetUncheckedPixmap(Solid({10, 10}, Qt::red));
    box.SetCheckedPixmap(Solid({4, 4}, Qt::green));  // scaled to 10x10
    QImage img = Grab(box);
    EXPECT_EQ(QColor(img.pixel(3, 3)), QColor(Qt::red));
    EXPECT_EQ(box.TextRect().left(), 3 + 9 + 3);  // right edge of the box + 3
    QTest::mouseClick(&box, Qt::LeftButton, {}, {150, 8});  // clicking the text toggles too
    EXPECT_TRUE(box.isChecked());
    img = Grab(box);
    EXPECT_EQ(QColor(img.pixel(3, 3)), QColor(Qt::green));
    // In a widget 16 high the 10-pixel box starts at (16 - 10) / 2 = 3 and ends at 12. Green in
    // this last corner shows that the 4 x 4 picture was scaled to the size of the unchecked one.
    EXPECT_EQ(QColor(img.pixel(12, 12)), QColor(Qt::green));
}
}  // namespace WidgetsTest_cpp
