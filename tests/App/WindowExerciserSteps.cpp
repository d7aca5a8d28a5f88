/*
 * Draws random steps a user could take in the window and carries them out as mouse, wheel and key
 * events. A step looks up its target when it runs and gives up quietly if that cannot be reached.
 * Clicks, drags and hovers go through the window's handle in window coordinates, so Qt finds the
 * receiving widget as it would for a real pointer; wheel steps are sent to the widget itself, and
 * keys mostly to whatever has the focus. Dialogs that a step opens are left to the timer's
 * answers. Painting and turning can also check what came of them.
 */
#include "App/WindowExerciser.h"

#include "App/MainWindow.h"
#include "ui_MainWindow.h"

#include "App/PictureCorner.h"
#include "App/WindowExerciserSupport.h"
#include "Editor/ImageArea.h"
#include "Editor/Slider.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/HDRImageTestSupport.h"
#include "Panels/HistoryPanel.h"
#include "Panels/HistoryWidget.h"
#include "Panels/MaskPanel.h"
#include "Panels/MasksPanel.h"
#include "common/FileDrop.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>

// The steps of the exerciser and the gestures they are made of.

using namespace ExerciserSupport;

// --- Steps

void WindowExerciser::stepCanvas()
{
    QWidget* canvas = window->form()->imageArea->imageAreaWidget();
    if (!reachable(canvas))
        return;
    QPoint const a = anyPoint(steps, canvas), b = anyPoint(steps, canvas);
    switch (uniform(steps, 0, 7)) {
    case 0:
        click(canvas, a);
        break;
    case 1:
        click(canvas, a, Qt::RightButton);
        break;
    case 2:
        drag(canvas, a, b, uniform(steps, 1, 10));
        break;
    case 3:
        drag(canvas, a, b, uniform(steps, 1, 6), Qt::RightButton);
        break;
    case 4:
        wheel(canvas, a, uniform(steps, -4, 4), chance(steps, 0.5) ? Qt::ControlModifier : Qt::NoModifier);
        break;
    case 5:
        doubleClick(canvas, a);
        break;
    case 6:
        // Shift held: the pan mode of a masked picture. Now and then it is let go over another
        // program, and the window never hears of the release.
        key(Qt::Key_Shift, Qt::NoModifier, true, false);
        drag(canvas, a, b, uniform(steps, 1, 6), Qt::LeftButton, Qt::ShiftModifier);
        if (chance(steps, 0.85))
            key(Qt::Key_Shift, Qt::NoModifier, false, true);
        else
            note("  Shift let go over another program");
        break;
    default:
        hover(canvas, a);
        hover(canvas, b);
        break;
    }
}

// Runs one painting gesture from start to end: now and then a new mask or another row, then a
// tool, the two end points, the gesture itself and, for gradients, how it is finished. With no
// masks yet the new button is clicked whenever it can be reached, otherwise 15 times in 100.
void WindowExerciser::stepPaint()
{
    Ui::MainWindow* ui = window->form();
    MasksPanel* masks = ui->masksPanel;
    QWidget* canvas = ui->imageArea->imageAreaWidget();
    if (!reachable(masks))
        return;
    auto button = [this, masks](char const* name) { return named<QAbstractButton>(masks, name); };
    if ((window->preset()->masks.empty() || chance(steps, 0.15)) && reachable(button("newButton")))
        click(button("newButton"), button("newButton")->rect().center());
    QListWidget* list = masks->list();
    if (chance(steps, 0.4) && list->count() > 1 && reachable(list->viewport())) {
        QRect const row = list->visualItemRect(list->item(uniform(steps, 0, list->count() - 1)));
        if (!row.isEmpty())
            click(list->viewport(), QPoint(row.left() + 12, row.center().y()));
    }
    char const* const tools[] = { "brushButton", "fillButton", "linearGradientButton", "radialGradientButton" };
    int const tool = uniform(steps, 0, 3);
    QAbstractButton* toolButton = button(tools[tool]);
    note(QString("  %1").arg(tools[tool]));
    if (reachable(toolButton) && (!toolButton->isChecked() || chance(steps, 0.1)))
        click(toolButton, QPoint(6, toolButton->height() / 2));
    if (chance(steps, 0.1) && reachable(button("autoButton")))
        click(button("autoButton"), QPoint(6, button("autoButton")->height() / 2));
    if (!reachable(canvas))
        return;
    QPoint a = anyPoint(steps, canvas);
    QPoint b = anyPoint(steps, canvas);
    // A brush stroke mostly starts on the picture, where it can be checked.
    QPoint pixel;
    // For the brush only, up to 8 new points are tried until one lies on the picture. If none of
    // those tested does, the last one drawn is kept, wherever it lies.
    for (int i = 0; tool == 0 && i < 8 && !ui->imageArea->pixelUnder(canvas->mapTo(ui->imageArea, a), &pixel); ++i)
        a = anyPoint(steps, canvas);
    // Now and then the gesture starts or ends on the picture's top-left pixel.
    if (chance(steps, 0.08)) {
        // The corner counts only if pixelUnder() itself maps it to pixel (0, 0); otherwise the
        // points drawn above stay.
        std::optional<QPoint> const corner = pictureCorner(*ui->imageArea, canvas);
        if (corner && ui->imageArea->pixelUnder(canvas->mapTo(ui->imageArea, *corner), &pixel)
            && pixel == QPoint(0, 0)) {
            note("  from or to the picture's top-left pixel");
            (chance(steps, 0.5) ? a : b) = *corner;
        }
    }
    bool const erase = chance(steps, 0.2);
    // Most gestures land on the picture with a switched-on mask selected and the auto mask
    // off, where the mask is not yet full: the stroke rule judges such brush strokes. The
    // others go as drawn.
    if (chance(steps, 0.85)) {
        note("  a gesture on a selected mask");
        // Called after the points are chosen because it may move a: a start on a full part of the
        // mask, even the corner chosen above, is replaced.
        readyStroke(a, toolButton);
    }
    if (tool == 1 && chance(steps, 0.6)) {
        click(canvas, a, erase ? Qt::RightButton : Qt::LeftButton);
    } else {
        // Watched as the button goes down: a drop waiting for the window may open its file when
        // the pointer arrives, and the stroke then lands on that picture.
        StrokeWatch watch;
        // drag() calls this between moving to the start and pressing the button. Other tools and
        // erasing strokes leave watch as it was made, so its slot decides below whether there is
        // anything to check.
        auto const watchAtPress = [&] {
            if (tool == 0 && !erase)
                watch = watchStroke(a);
        };
        drag(canvas, a, b, uniform(steps, 2, 14), erase ? Qt::RightButton : Qt::LeftButton, Qt::NoModifier, {},
            watchAtPress);
        if (watch.slot)
            checkStroke(watch);
    }
    // Tools 2 and 3 are the gradients. Of the five values of end, 0 and 1 press Return, 2 presses
    // Escape, and 3 and 4 leave the gradient as it is for the steps that follow.
    if (tool >= 2) {
        if (chance(steps, 0.3))
            drag(canvas, a, anyPoint(steps, canvas), uniform(steps, 1, 5)); // a handle moved
        int const end = uniform(steps, 0, 4);
        if (end == 0 || end == 1)
            key(Qt::Key_Return, Qt::NoModifier);
        else if (end == 2)
            key(Qt::Key_Escape, Qt::NoModifier);
    }
}

// Prepares the panel and the start point for a stroke that can be judged, in this order: a mask
// row selected, the row enabled, the tool chosen, the auto mask off, the start put on the picture
// where the mask is not full. Each click is tried once, with no check that it took effect, so a
// caller must not count on the result.
void WindowExerciser::readyStroke(QPoint& start, QAbstractButton* tool)
{
    Ui::MainWindow* ui = window->form();
    MasksPanel* masks = ui->masksPanel;
    QListWidget* list = masks->list();
    if (list->currentRow() <= 0 && list->count() > 1 && reachable(list->viewport())) {
        QRect const row = list->visualItemRect(list->item(uniform(steps, 1, list->count() - 1)));
        if (!row.isEmpty())
            click(list->viewport(), QPoint(row.left() + 12, row.center().y()));
    }
    if (auto* row = list->currentRow() > 0 ? qobject_cast<MaskPanel*>(list->itemWidget(list->currentItem())) : nullptr;
        row && !row->isEnabled())
        if (auto* box = row->findChild<QCheckBox*>(); reachable(box))
            click(box, box->rect().center());
    // The tool row takes clicks only while a mask is selected.
    if (tool && !tool->isChecked() && reachable(tool))
        click(tool, QPoint(6, tool->height() / 2));
    if (auto* automatic = named<QAbstractButton>(masks, "autoButton");
        automatic && automatic->isChecked() && reachable(automatic))
        click(automatic, QPoint(6, automatic->height() / 2));

    // The picture's part of the canvas: from the middle out along the row and the column.
    ImageArea* canvas = ui->imageArea;
    QWidget* area = canvas->imageAreaWidget();
    std::shared_ptr<HDRImage> const document = window->document();
    QPoint pixel;
    // Besides its answer, shows() leaves the picture's pixel in pixel, which full() reads straight
    // after; the order of the two tests in full() therefore matters.
    auto shows = [&](QPoint p) { return canvas->pixelUnder(area->mapTo(canvas, p), &pixel); };
    QPoint const middle = area->rect().center();
    if (!document || !shows(middle))
        return;
    // Starts as a single point, as QRect counts both corners in, and grows by one while the next
    // point still shows the picture. The first two loops run along the middle row. By then left
    // and right have moved, so the last two run up the left edge and down the right one: from a
    // middle of (200, 150) with the picture from x 50 to 349, they follow x = 50 and x = 349.
    QRect picture(middle, middle);
    while (shows(picture.topLeft() - QPoint(1, 0)))
        picture.setLeft(picture.left() - 1);
    while (shows(picture.bottomRight() + QPoint(1, 0)))
        picture.setRight(picture.right() + 1);
    while (shows(picture.topLeft() - QPoint(0, 1)))
        picture.setTop(picture.top() - 1);
    while (shows(picture.bottomRight() + QPoint(0, 1)))
        picture.setBottom(picture.bottom() + 1);
    int const slot = masks->tools().currentMask();
    // Full means off the picture or a stored mask byte above 200, so 200 itself still passes. With
    // slot 0 only the place on the picture counts.
    auto full = [&](QPoint p) {
        return !shows(p) || (slot > 0 && HDRImageTest::storedMaskByte(*document, slot, pixel.x(), pixel.y()) > 200);
    };
    // At most 8 redraws: on a mask that is full nearly everywhere, start may still be on a full
    // spot afterwards.
    for (int i = 0; i < 8 && full(start); ++i)
        start
            = QPoint(uniform(steps, picture.left(), picture.right()), uniform(steps, picture.top(), picture.bottom()));
}

// Half the draws click one of five command buttons of the panel; the other half, kinds 5 to 9, do
// something to the rows. The test for an empty list comes after the button half has returned, so
// an empty list stops no button click.
void WindowExerciser::stepMaskCommand()
{
    MasksPanel* masks = window->form()->masksPanel;
    if (!reachable(masks))
        return;
    QListWidget* list = masks->list();
    int const kind = uniform(steps, 0, 9);
    if (kind < 5) {
        char const* const names[] = { "newButton", "duplicateButton", "invertButton", "clearButton", "removeButton" };
        auto* button = named<QAbstractButton>(masks, names[kind]);
        note(QString("  %1").arg(names[kind]));
        if (reachable(button))
            click(button, button->rect().center());
        return;
    }
    if (list->count() == 0 || !reachable(list->viewport()))
        return;
    int const row = uniform(steps, 0, list->count() - 1);
    QRect const rect = list->visualItemRect(list->item(row));
    auto* rowWidget = qobject_cast<MaskPanel*>(list->itemWidget(list->item(row)));
    if (rect.isEmpty())
        return;
    note(QString("  mask row %1, action %2").arg(row).arg(kind));
    switch (kind) {
    case 5:
        click(list->viewport(), QPoint(rect.left() + uniform(steps, 2, rect.width() - 2), rect.center().y()));
        break;
    case 6:
        if (auto* box = rowWidget ? rowWidget->findChild<QCheckBox*>() : nullptr; reachable(box))
            click(box, box->rect().center());
        break;
    case 7:
        // A new name: the row's editor opens on a double click and takes typed text.
        if (rowWidget && row > 0) {
            doubleClick(list->viewport(), QPoint(rect.center().x(), rect.center().y()));
            // The click may have rebuilt the rows: the row's widget is looked up again.
            rowWidget = row < list->count() ? qobject_cast<MaskPanel*>(list->itemWidget(list->item(row))) : nullptr;
            if (auto* edit = rowWidget ? rowWidget->findChild<QLineEdit*>() : nullptr; edit && edit->isVisible()) {
                // The text goes straight to the editor, while the closing key goes through key()
                // to whatever has the focus. Escape ends one rename in five.
                QTest::keyClicks(edit, QString("m%1").arg(uniform(steps, 0, 99)));
                key(chance(steps, 0.8) ? Qt::Key_Return : Qt::Key_Escape, Qt::NoModifier);
            }
        }
        break;
    case 8:
        if (auto* opacity = rowWidget ? named<QAbstractButton>(rowWidget, "opacityButton") : nullptr;
            reachable(opacity))
            click(opacity, opacity->rect().center());
        break;
    default:
        // The bound is drawn anew on each pass. The first pass is certain, since the bound is at
        // least 1; the second follows with a chance of 3 in 4, the third after it with 2 in 4, the
        // fourth with 1 in 4, and a fifth cannot happen.
        for (int i = 0; i < uniform(steps, 1, 4); ++i) {
            QRect const over = list->visualItemRect(list->item(uniform(steps, 0, list->count() - 1)));
            if (!over.isEmpty())
                hover(list->viewport(), over.center());
        }
        if (chance(steps, 0.5))
            moveAway();
        break;
    }
}

void WindowExerciser::stepSlider()
{
    std::vector<Slider*> const sliders = reachableOf<Slider>(frame());
    if (sliders.empty())
        return;
    Slider* slider = oneOf(steps, sliders);
    QPoint const a = anyPoint(steps, slider), b = anyPoint(steps, slider);
    switch (uniform(steps, 0, 5)) {
    case 0:
        click(slider, a);
        break;
    case 1:
    case 2:
        drag(slider, a, b, uniform(steps, 1, 8));
        break;
    case 3:
        wheel(slider, a, uniform(steps, -3, 3));
        break;
    case 4:
        doubleClick(slider, a);
        break;
    default:
        // The click comes first since key() sends to the focused widget; a slider that takes the
        // focus on a click then gets the keys.
        click(slider, a);
        for (int i = 0; i < uniform(steps, 1, 4); ++i)
            key(chance(steps, 0.5) ? Qt::Key_Right : Qt::Key_PageDown, Qt::NoModifier);
        break;
    }
}

// The class is matched by name through the meta-object, so subclasses count too and the chart's
// own type is not needed here. type must be the name as Qt's meta-object gives it; with no match
// the step ends without a note.
void WindowExerciser::stepChart(char const* type)
{
    std::vector<QWidget*> charts;
    for (QWidget* widget : reachableOf<QWidget>(frame()))
        if (widget->inherits(type))
            charts.push_back(widget);
    if (charts.empty())
        return;
    QWidget* chart = oneOf(steps, charts);
    QPoint const a = anyPoint(steps, chart), b = anyPoint(steps, chart);
    switch (uniform(steps, 0, 5)) {
    case 0:
        click(chart, a);
        break;
    case 1:
    case 2:
        drag(chart, a, b, uniform(steps, 1, 8));
        break;
    case 3:
        doubleClick(chart, a);
        break;
    case 4:
        click(chart, a, Qt::RightButton);
        break;
    default:
        wheel(chart, a, uniform(steps, -3, 3));
        break;
    }
}

// Half the time the key comes from the plain set, half from the shortcuts of the frame. A held key
// is pressed without a release and recorded in heldKeys; when it is drawn again it goes through a
// full press and release, and key() takes it off the record.
void WindowExerciser::stepKey()
{
    std::vector<KeyPress> keys = plainKeys;
    if (chance(steps, 0.5))
        keys = windowShortcuts(frame());
    if (keys.empty())
        return;
    KeyPress const press = oneOf(steps, keys);
    note("  key " + QKeySequence(press.key | int(press.modifiers)).toString());
    // N, F and Shift are also held over later steps.
    bool const holdable = press.modifiers == Qt::NoModifier
        && (press.key == Qt::Key_N || press.key == Qt::Key_F || press.key == Qt::Key_Shift);
    if (holdable && !heldKeys.contains(press.key) && chance(steps, 0.3)) {
        heldKeys.insert(press.key);
        key(press.key, press.modifiers, true, false);
        return;
    }
    key(press.key, press.modifiers);
}

// Mostly moves over the preset area, then may scroll, click and leave, each by its own chance. The
// hover loop runs at least once, so the wheel and the click land where the pointer last was.
void WindowExerciser::stepPresets()
{
    QWidget* panel = window->form()->presetsPanel;
    QWidget* area = named<QWidget>(panel, "drawArea");
    if (!reachable(area))
        return;
    if (chance(steps, 0.15)) {
        std::vector<QToolButton*> const buttons = reachableOf<QToolButton>(panel);
        if (!buttons.empty()) {
            QToolButton* button = oneOf(steps, buttons);
            click(button, button->rect().center());
        }
        return;
    }
    QPoint at;
    for (int i = 0; i < uniform(steps, 1, 5); ++i)
        hover(area, at = anyPoint(steps, area));
    if (chance(steps, 0.3))
        wheel(area, at, uniform(steps, -3, 3));
    if (chance(steps, 0.4))
        click(area, at);
    if (chance(steps, 0.6))
        moveAway();
}

// Of six kinds, two send the undo and redo keys, one clicks the toolbar and three move over the
// list. Only kind 3 also clicks, on the row hovered last; kinds 4 and 5 stop at the hover.
void WindowExerciser::stepHistory()
{
    Ui::MainWindow* ui = window->form();
    HistoryWidget* list = ui->historyPanel->list(ui->historyPanel->shownList());
    int const kind = uniform(steps, 0, 5);
    if (kind == 0 || kind == 1) {
        key(Qt::Key_Z, kind == 0 ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier);
        return;
    }
    if (kind == 2) {
        QAction* action = chance(steps, 0.5) ? ui->actionUndo : ui->actionRedo;
        if (QWidget* button = ui->mainToolBar->widgetForAction(action); reachable(button))
            click(button, button->rect().center());
        return;
    }
    if (!list || list->count() == 0 || !reachable(list->viewport()))
        return;
    QPoint at;
    for (int i = 0; i < uniform(steps, 1, 4); ++i) {
        QRect const row = list->visualItemRect(list->item(uniform(steps, 0, list->count() - 1)));
        if (!row.isEmpty())
            hover(list->viewport(), at = row.center());
    }
    if (kind == 3 && !at.isNull())
        click(list->viewport(), at);
    if (chance(steps, 0.6))
        moveAway();
}

void WindowExerciser::stepToolbar()
{
    std::vector<QToolButton*> const buttons = reachableOf<QToolButton>(window->form()->mainToolBar);
    if (buttons.empty())
        return;
    QToolButton* button = oneOf(steps, buttons);
    note(QString("  %1").arg(button->defaultAction() ? button->defaultAction()->objectName() : button->objectName()));
    // The right edge of a split button opens its menu.
    bool const arrow = button->popupMode() == QToolButton::MenuButtonPopup && chance(steps, 0.4);
    click(button, arrow ? QPoint(button->width() - 3, button->height() / 2) : button->rect().center());
}

// Sends a shortcut of a panel button and follows it closely with a turn, a history row, a preset
// or an undo, so the second can arrive while the first is still being dealt with.
void WindowExerciser::stepShortcutThenAct()
{
    Ui::MainWindow* ui = window->form();
    // The keys of the masks panel's commands and tools, and the white balance pipette's.
    std::vector<KeyPress> keys;
    for (QWidget* panel : std::initializer_list<QWidget*> { ui->masksPanel, ui->colorPanel })
        for (QAbstractButton* button : panel->findChildren<QAbstractButton*>())
            if (!button->shortcut().isEmpty()) {
                int const combined = button->shortcut()[0];
                keys.push_back({ combined & ~int(Qt::KeyboardModifierMask),
                    Qt::KeyboardModifiers(combined & int(Qt::KeyboardModifierMask)) });
            }
    if (keys.empty())
        return;
    std::vector<Slider*> const sliders = reachableOf<Slider>(frame());
    if (!sliders.empty() && chance(steps, 0.25)) {
        // A key while a slider is held: the drag must end on the mask it began on.
        Slider* slider = oneOf(steps, sliders);
        KeyPress const press = oneOf(steps, keys);
        note("  key " + QKeySequence(press.key | int(press.modifiers)).toString() + " while a slider is held");
        // drag() calls the lambda at the middle move: with 6 moves at the third, with 2 at the
        // first. It can hold press by reference because drag() returns only when the gesture is
        // over.
        drag(slider, anyPoint(steps, slider), anyPoint(steps, slider), uniform(steps, 2, 6), Qt::LeftButton,
            Qt::NoModifier, [&] { key(press.key, press.modifiers); });
        return;
    }
    for (int i = uniform(steps, 1, 2); i > 0; --i) {
        KeyPress const press = oneOf(steps, keys);
        note("  key " + QKeySequence(press.key | int(press.modifiers)).toString());
        key(press.key, press.modifiers);
    }
    // At once, or about when a button's delayed click would come.
    int const pause = chance(steps, 0.5) ? 0 : uniform(steps, 60, 130);
    if (pause > 0)
        QTest::qWait(pause);
    switch (uniform(steps, 0, 3)) {
    case 0: {
        std::vector<QAction*> const turns { ui->actionRotateLeft, ui->actionRotateRight, ui->actionFlipHorizontal,
            ui->actionFlipVertical };
        QAction* turn = oneOf(steps, turns);
        note(QString("  after %1 ms: %2").arg(pause).arg(turn->objectName()));
        if (QWidget* button = ui->mainToolBar->widgetForAction(turn); reachable(button))
            click(button, button->rect().center());
        break;
    }
    case 1: {
        HistoryWidget* list = ui->historyPanel->list(ui->historyPanel->shownList());
        if (!list || list->count() == 0 || !reachable(list->viewport())) {
            note(QString("  after %1 ms: no history row to click").arg(pause));
            break;
        }
        int const row = uniform(steps, 0, list->count() - 1);
        QRect const rect = list->visualItemRect(list->item(row));
        note(QString("  after %1 ms: history row %2").arg(pause).arg(row));
        if (!rect.isEmpty())
            click(list->viewport(), rect.center());
        break;
    }
    case 2: {
        QWidget* area = named<QWidget>(ui->presetsPanel, "drawArea");
        note(QString("  after %1 ms: a preset").arg(pause));
        if (reachable(area))
            click(area, anyPoint(steps, area));
        break;
    }
    default:
        note(QString("  after %1 ms: undo").arg(pause));
        key(Qt::Key_Z, Qt::ControlModifier);
        break;
    }
    if (chance(steps, 0.5))
        moveAway();
}

// Half the time a single turn or flip; the other half it is undone by its opposite and the canvas
// compared. A flip is its own opposite, a rotation needs the other direction.
void WindowExerciser::stepTurn()
{
    Ui::MainWindow* ui = window->form();
    std::vector<QAction*> const actions { ui->actionRotateLeft, ui->actionRotateRight, ui->actionFlipHorizontal,
        ui->actionFlipVertical };
    QAction* const action = oneOf(steps, actions);
    QWidget* button = ui->mainToolBar->widgetForAction(action);
    if (!reachable(button))
        return;
    if (!chance(steps, 0.5)) {
        click(button, button->rect().center());
        return;
    }
    // A turn there and back: the canvas shows the same pixels afterwards.
    QAction* const back = action == ui->actionRotateLeft ? ui->actionRotateRight
        : action == ui->actionRotateRight                ? ui->actionRotateLeft
                                                         : action;
    // A null image means there is nothing to compare with. The turn and its opposite are then
    // still clicked, and only the comparison is left out.
    QImage const before = settle(90000) ? steadyCanvas() : QImage();
    // Holding the document keeps its address from being reused, so a different pointer later means
    // that another document took its place, and a comparison would say nothing.
    std::shared_ptr<HDRImage> const document = window->document();
    click(button, button->rect().center());
    if (!settle(90000) || window->document() != document)
        return;
    QWidget* backButton = ui->mainToolBar->widgetForAction(back);
    if (!reachable(backButton))
        return;
    click(backButton, backButton->rect().center());
    if (!settle(90000) || before.isNull() || window->document() != document)
        return;
    QImage const after = steadyCanvas();
    if (after.isNull())
        return;
    if (QString const change = canvasChange(before, after); !change.isEmpty())
        fail(QString("%1 and %2 changed the canvas: %3").arg(action->text(), back->text(), change));
    else
        note(QString("  %1 and %2 left the canvas as it was").arg(action->text(), back->text()));
}

void WindowExerciser::stepSaveKeys()
{
    std::vector<KeyPress> const keys { { Qt::Key_S, Qt::ControlModifier },
        { Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier }, { Qt::Key_A, Qt::ControlModifier },
        { Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier }, { Qt::Key_E, Qt::ControlModifier } };
    KeyPress const press = oneOf(steps, keys);
    key(press.key, press.modifiers);
}

void WindowExerciser::stepOpen()
{
    Ui::MainWindow* ui = window->form();
    switch (uniform(steps, 0, 2)) {
    case 0:
        key(Qt::Key_N, Qt::ControlModifier);
        break;
    case 1:
        key(Qt::Key_O, Qt::ControlModifier);
        break;
    default:
        if (QWidget* button = ui->mainToolBar->widgetForAction(ui->actionOpenProject); reachable(button))
            click(button, button->rect().center());
        break;
    }
}

void WindowExerciser::stepDrop()
{
    ImageArea* canvas = window->form()->imageArea;
    // A drop reaches a window only while no dialog holds it.
    if (QApplication::activeModalWidget() || !canvas->isEnabled() || !reachable(canvas))
        return;
    QStringList files = anyInput(steps);
    if (chance(steps, 0.2)) {
        // With no project in the folder the files drawn above stand.
        QStringList projects = QDir(outputs).entryList({ "*.obxx" }, QDir::Files);
        if (!projects.isEmpty())
            files = QStringList { outputs + "/" + projects[uniform(steps, 0, projects.size() - 1)] };
    }
    note("  drop: " + files.join(" "));
    FileDrop::drop(canvas, files, canvas->rect().center());
}

// goodOnly is shared state that holds for the length of this step alone. It has to be cleared on
// the way out: a return added between the two assignments would leave it set for later steps.
void WindowExerciser::stepPicture()
{
    goodOnly = true;
    switch (uniform(steps, 0, 3)) {
    case 0:
    case 1:
        handOver(steps);
        break;
    case 2:
        key(Qt::Key_N, Qt::ControlModifier);
        break;
    default:
        stepDrop();
        break;
    }
    goodOnly = false;
}

// Sums up the open picture in brackets. currentRow() counts from 0 and is -1 for none, so the
// third of 5 entries reads 3/5 and no current row reads 0/5.
QString WindowExerciser::state() const
{
    if (!window || !window->document())
        return " [no picture]";
    HDRImage const& picture = *window->document();
    HistoryPanel* history = window->form()->historyPanel;
    return QString(" [%1x%2, %3 masks, mask %4, history %5/%6]")
        .arg(picture.width())
        .arg(picture.height())
        .arg(window->preset()->masks.size())
        .arg(picture.currentMask)
        .arg(history->list(history->shownList())->currentRow() + 1)
        .arg(history->list(history->shownList())->count());
}

void WindowExerciser::stepHandOver()
{
    handOver(steps);
}

// Widens the choice to widgets that take input, found by type, by class name or by object name;
// qt_scrollarea_viewport is the name Qt gives the inside of its scroll areas.
void WindowExerciser::stepAnyWidget()
{
    std::vector<QWidget*> targets;
    for (QWidget* widget : reachableOf<QWidget>(frame())) {
        // The frame's own buttons close and minimise the window: the window step uses them.
        if (widget->objectName() == "closeButton" || widget->objectName() == "minimizeButton")
            continue;
        if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QAbstractSlider*>(widget)
            || qobject_cast<QAbstractSpinBox*>(widget) || qobject_cast<QComboBox*>(widget)
            || qobject_cast<QLineEdit*>(widget) || widget->inherits("LCHControl") || widget->inherits("CurveControl")
            || widget->objectName() == "drawArea" || widget->objectName() == "qt_scrollarea_viewport")
            targets.push_back(widget);
    }
    if (targets.empty())
        return;
    QWidget* target = oneOf(steps, targets);
    note(QString("  at %1 \"%2\"").arg(target->metaObject()->className(), target->objectName()));
    QPoint const a = anyPoint(steps, target);
    switch (uniform(steps, 0, 4)) {
    case 0:
    case 1:
        click(target, a);
        break;
    case 2:
        click(target, a, Qt::RightButton);
        break;
    case 3:
        drag(target, a, anyPoint(steps, target), uniform(steps, 1, 5));
        break;
    default:
        wheel(target, a, uniform(steps, -2, 2));
        break;
    }
}

// One draw in three goes to the maximise button and two in three to a dock, where only the first
// reachable button of the title bar is clicked.
void WindowExerciser::stepWindow()
{
    QWidget* top = frame();
    switch (uniform(steps, 0, 2)) {
    case 0:
        if (auto* maximize = named<QAbstractButton>(top, "maximizeButton"); reachable(maximize))
            click(maximize, maximize->rect().center());
        break;
    default: {
        // A dock's title bar button.
        std::vector<QDockWidget*> const docks = reachableOf<QDockWidget>(top);
        if (docks.empty())
            break;
        QDockWidget* dock = oneOf(steps, docks);
        std::vector<QAbstractButton*> const buttons = reachableOf<QAbstractButton>(dock->titleBarWidget());
        if (!buttons.empty())
            click(buttons.front(), buttons.front()->rect().center());
        break;
    }
    }
}

void WindowExerciser::stepClose()
{
    // Half the time right after a step that sets work going (a picture opened, a slider let go,
    // a save), without waiting for it.
    if (chance(steps, 0.5)) {
        switch (uniform(steps, 0, 2)) {
        case 0:
            stepPicture();
            break;
        case 1:
            stepSlider();
            break;
        default:
            stepSaveKeys();
            break;
        }
        // The step before may have changed the ground: the window may be gone or hidden, or a
        // check may have failed, and the close is then left out.
        if (!window || !failed.isEmpty() || !frame()->isVisible())
            return;
    }
    // As the window manager closes it (the frame's own title bar is hidden): the save question
    // is answered as any dialog; a closed window makes way for a fresh one (run()).
    QWindow* handle = frame()->windowHandle();
    if (!handle)
        return;
    note(QString("  the window manager closes the window%1").arg(window->isBusy() ? " while it works" : ""));
    // A modal question raised by the close event keeps this call waiting until it is answered from
    // the event loop. The result is false when the window refuses to close.
    bool const closed = handle->close();
    note(closed ? "  the window closed" : "  the window stayed");
}

void WindowExerciser::stepWait()
{
    QTest::qWait(uniform(steps, 20, 600));
}

// --- Gestures

void WindowExerciser::click(QWidget* widget, QPoint local, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    // The click is sent to the window at the mapped point: local (5, 6) in a widget at (100, 40)
    // becomes (105, 46), and what lies there gets it. Moving the pointer runs event handlers that
    // may delete the widget, so the guard is looked at before the click.
    QPointer<QWidget> guarded(widget);
    if (!widget || !widget->window()->windowHandle())
        return;
    QWindow* handle = widget->window()->windowHandle();
    QPoint const at = widget->mapTo(widget->window(), local);
    QTest::mouseMove(handle, at);
    if (!guarded)
        return;
    QTest::mouseClick(handle, button, modifiers, at);
}

void WindowExerciser::doubleClick(QWidget* widget, QPoint local)
{
    if (!widget || !widget->window()->windowHandle())
        return;
    QWindow* handle = widget->window()->windowHandle();
    QPoint const at = widget->mapTo(widget->window(), local);
    QTest::mouseMove(handle, at);
    QTest::mouseDClick(handle, Qt::LeftButton, Qt::NoModifier, at);
}

// Moves to the start, presses, moves on in equal steps and releases at the end point. Both points
// are turned into window coordinates at the outset, so after that only the window handle is
// needed; a handler on the way may destroy the window, hence the tests between the events.
// pressing runs after the pointer has arrived and before the button goes down, midway once during
// the moves.
void WindowExerciser::drag(QWidget* widget, QPoint from, QPoint to, int moves, Qt::MouseButton button,
    Qt::KeyboardModifiers modifiers, std::function<void()> const& midway, std::function<void()> const& pressing)
{
    if (!widget || !widget->window()->windowHandle())
        return;
    QPointer<QWindow> handle = widget->window()->windowHandle();
    QPoint const a = widget->mapTo(widget->window(), from), b = widget->mapTo(widget->window(), to);
    QTest::mouseMove(handle, a);
    if (!handle)
        return;
    if (pressing)
        pressing();
    if (!handle)
        return;
    QTest::mousePress(handle, button, modifiers, a);
    for (int i = 1; i <= moves && handle; ++i) {
        // Multiplying before dividing makes the last move land exactly on b: from (10, 10) to (40,
        // 10) in 3 moves x goes through 20, 30 and 40.
        QTest::mouseMove(handle, a + (b - a) * i / moves);
        if (midway && i == (moves + 1) / 2)
            midway();
    }
    if (handle)
        QTest::mouseRelease(handle, button, modifiers, b);
}

void WindowExerciser::hover(QWidget* widget, QPoint local)
{
    if (!widget || !widget->window()->windowHandle())
        return;
    QTest::mouseMove(widget->window()->windowHandle(), widget->mapTo(widget->window(), local));
}

void WindowExerciser::wheel(QWidget* widget, QPoint local, int count, Qt::KeyboardModifiers modifiers)
{
    // A window under a dialog takes no wheel steps.
    QWidget* modal = QApplication::activeModalWidget();
    if (!widget || count == 0 || (modal && !modal->isAncestorOf(widget)))
        return;
    QPoint const global = widget->mapToGlobal(local);
    hover(widget, local);
    // Qt counts 120 units to one wheel notch, so a count of -3 gives -360.
    QWheelEvent event(QPointF(local), QPointF(global), QPoint(), QPoint(0, 120 * count), Qt::NoButton, modifiers,
        Qt::NoScrollPhase, false);
    // Sent straight to the widget, past the blocking Qt does for windows under a modal dialog,
    // which is why the method tests for a dialog itself.
    QApplication::sendEvent(widget, &event);
}

// Sends a press, a release or both to the focused widget, else to the active window, else to the
// frame. A press alone records nothing: stepKey() enters the key in heldKeys itself, and a release
// here takes it off again.
void WindowExerciser::key(int code, Qt::KeyboardModifiers modifiers, bool press, bool release)
{
    // No window has the keyboard (the offscreen platform gives it back to nobody when a
    // dialog closes): the user clicks the window's title first.
    if (!QApplication::activeWindow() && frame())
        QApplication::setActiveWindow(frame());
    QWidget* target = QApplication::focusWidget();
    if (!target)
        target = QApplication::activeWindow();
    if (!target)
        target = frame();
    if (!target)
        return;
    // The press may close and delete its target, as Return can do to a dialog. The release is then
    // not sent, but the key still leaves heldKeys.
    QPointer<QWidget> guarded(target);
    if (press)
        QTest::keyPress(target, Qt::Key(code), modifiers);
    if (release && guarded)
        QTest::keyRelease(target, Qt::Key(code), modifiers);
    if (release)
        heldKeys.remove(code);
}

// The status bar serves as a neutral place for the pointer, which ends a hover elsewhere in the
// window. Without a reachable bar the pointer stays where it is.
void WindowExerciser::moveAway()
{
    QStatusBar* bar = window->form()->statusBar;
    if (reachable(bar))
        hover(bar, QPoint(bar->width() / 2, bar->height() / 2));
}

// Coordinates run from 0 to size - 1, so a width of 200 gives 0 to 199. A widget without size
// gives 0 rather than a negative upper bound.
QPoint WindowExerciser::anyPoint(Random& random, QWidget* widget) const
{
    return QPoint(
        uniform(random, 0, std::max(0, widget->width() - 1)), uniform(random, 0, std::max(0, widget->height() - 1)));
}

// Null counts as not reachable, which lets callers pass a failed lookup straight in. The visible
// region rules out widgets scrolled out of view although isVisible() is true. Whether the widget
// is enabled is not tested.
bool WindowExerciser::reachable(QWidget* widget)
{
    return widget && widget->isVisible() && !widget->visibleRegion().isEmpty() && widget->window()->isVisible();
}
