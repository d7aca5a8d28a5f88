/*
 * Waits for the window to fall idle and then tests what must hold at that moment. settle() runs
 * events until idle() has held for a while; checkAll() then goes from rows and panels to empty
 * masks, written files and the rest of the home folder, and the checks it calls return at once
 * when failed is already set, so the first broken rule is the one reported. State passes between
 * steps through members: outputsBefore and sizesSeen move forward after a good check, while
 * savedPictures ties a project file to the picture its save found. Strokes have a check of their
 * own: watchStroke() before the gesture, checkStroke() after it. Pixel rules compare whole
 * renderings byte by byte, so a difference of one level in one sample breaks them.
 */
#include "App/WindowExerciser.h"

#include "App/MainWindow.h"
#include "ui_MainWindow.h"

#include "App/RoadSupport.h"
#include "App/WindowExerciserSupport.h"
#include "Editor/ColorPanel.h"
#include "Editor/ImageArea.h"
#include "Editor/ParameterPanel.h"
#include "Editor/Slider.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/HDRImageTestSupport.h"
#include "HDR-Engine/Parameters.h"
#include "Imaging/ImageRGB.h"
#include "Panels/HistoryPanel.h"
#include "Panels/HistoryWidget.h"
#include "Panels/MaskPanel.h"
#include "Panels/MasksPanel.h"
#include "Presets/Presets.h"
#include "SeriesFiles.h"

#include <QApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QImageReader>
#include <QListWidget>
#include <QRegularExpression>
#include <QSlider>
#include <QTest>
#include <QToolBar>

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Waiting for the window to be idle, and the rules checked then.

namespace {

// Qt messages: every warning fails the run, except the offscreen platform's notes
// about window features it lacks and Qt's note about a missing runtime folder.
QStringList* recordedWarnings = nullptr;
// The handler that was in place before the recorder. recordWarnings() passes messages on to it,
// and removeWarningRecorder() puts it back.
QtMessageHandler previousHandler = nullptr;

// While the exerciser reads the files the window wrote, a decoder's complaint is a fault too.
bool readingOutputs = false;

// Matches by the start of the message, so a changed wording in Qt turns a harmless note into a
// failure. The first group is harmless at any time; the JPEG group only while readingOutputs is
// false, because a file the window wrote itself must decode without complaint.
bool harmless(QString const& message)
{
    if (message.startsWith("This plugin does not support")
        || message.startsWith("QStandardPaths: XDG_RUNTIME_DIR not set"))
        return true;
    // Qt's JPEG reader describing the damaged files the window is given.
    return !readingOutputs
        && (message.startsWith("Corrupt JPEG data") || message.startsWith("Invalid JPEG file structure")
            || message.startsWith("Premature end of JPEG file") || message.startsWith("Not a JPEG file"));
}

// A plain function, since Qt takes a function pointer as message handler; that is why the list it
// fills is reached through a file-wide pointer and not through the exerciser.
void recordWarnings(QtMsgType type, QMessageLogContext const& context, QString const& message)
{
    // Debug and info messages are left out by type, so what is kept is warnings and worse. With no
    // list installed nothing is kept.
    if (recordedWarnings && type != QtDebugMsg && type != QtInfoMsg && !harmless(message))
        recordedWarnings->append(message);
    // Recorded or not, the message still goes to the earlier handler, so recording does not
    // silence the usual output.
    if (previousHandler)
        previousHandler(type, context, message);
}

// Also the form in which checkOutputs() looks up sizesSeen: a 640 by 480 picture is found only
// under "640x480", so entries of that set must be written the same way.
QString sizeText(QSize size)
{
    return QString("%1x%2").arg(size.width()).arg(size.height());
}

// The whole picture rendered with parameters, as bytes.
QByteArray rendered(HDRImage const& image, Parameters const& parameters)
{
    // Goes through the rendering used for saving, at the image's own size, so two results can be
    // compared only when both images have the same width and height.
    std::unique_ptr<ImageRGB<HDRImage::RenderPixel>> const pixels = image.renderForSave(parameters);
    QByteArray bytes;
    // Three bytes a pixel, reserved up front so that the appends below do not keep moving the
    // array.
    bytes.reserve(pixels->width() * pixels->height() * 3);
    for (int y = 0; y < pixels->height(); ++y)
        for (int x = 0; x < pixels->width(); ++x) {
            // The bytes lie row by row as r, g, b with no padding. In a picture 4 pixels wide,
            // pixel (1, 2) starts at byte (2 * 4 + 1) * 3 = 27. Equal arrays therefore mean equal
            // pixels, and a differing index counts as one sample, not one pixel.
            HDRImage::RenderPixel const& p = (*pixels)(x, y);
            bytes.append(char(p.r)).append(char(p.g)).append(char(p.b));
        }
    return bytes;
}

// The coverage 0..255 of mask slot at pixel.
int maskByteAt(HDRImage const& image, int slot, QPoint pixel)
{
    return HDRImageTest::storedMaskByte(image, slot, pixel.x(), pixel.y());
}

// Whether mask slot covers no pixel.
bool maskIsEmpty(HDRImage const& image, int slot)
{
    // The mask is copied out as one grey byte a pixel; the callback hands over the memory of row y
    // to be filled.
    QImage mask(image.width(), image.height(), QImage::Format_Grayscale8);
    image.copyMaskToGrayscale(slot, [&mask](int y) { return mask.scanLine(y); });
    for (int y = 0; y < mask.height(); ++y) {
        // Only width() bytes of the row are looked at: QImage pads rows to a multiple of four
        // bytes, so a mask 5 pixels wide has 8 bytes a row, and the last 3 are not coverage.
        uchar const* row = mask.constScanLine(y);
        if (std::any_of(row, row + mask.width(), [](uchar b) { return b != 0; }))
            return false;
    }
    // Reached only when no row held a byte above zero; a single pixel of coverage 1 already makes
    // the mask count as painted.
    return true;
}

// What differs between a recorded state and the live one, for the log.
QString difference(MaskPreset const& recorded, MaskPreset const& live)
{
    // Values are written as "recorded / live" and compared exactly, without a tolerance, so two
    // numbers that print alike may still be listed as different.
    QStringList fields;
    if (recorded.opacity != live.opacity)
        fields << QString("opacity %1 / %2").arg(recorded.opacity).arg(live.opacity);
    if (recorded.enabled != live.enabled)
        fields << QString("enabled %1 / %2").arg(recorded.enabled).arg(live.enabled);
    for (int i = 0; i < MaskPreset::ParameterCount; ++i)
        if (recorded.parameters[i] != live.parameters[i])
            fields << QString("parameter %1: %2 / %3").arg(i).arg(recorded.parameters[i]).arg(live.parameters[i]);
    if (recorded.curvePoints != live.curvePoints || recorded.curvePointsR != live.curvePointsR
        || recorded.curvePointsG != live.curvePointsG || recorded.curvePointsB != live.curvePointsB)
        fields << "curves";
    // The caller comes here after the two states were found unequal. When none of the fields
    // compared above accounts for it, the text says "point lists" instead of staying empty.
    return fields.isEmpty() ? QString("point lists") : fields.join(", ");
}

} // namespace

using namespace ExerciserSupport;

void WindowExerciser::installWarningRecorder()
{
    // The list is set before the handler is installed, so the first message to arrive already has
    // a place to go. The pointer leads into this object, so the recorder must be removed before
    // the object goes away.
    recordedWarnings = &warnings;
    previousHandler = qInstallMessageHandler(recordWarnings);
}

void WindowExerciser::removeWarningRecorder()
{
    // The reverse order of installing: first no more messages come to recordWarnings(), then the
    // list is let go.
    qInstallMessageHandler(previousHandler);
    recordedWarnings = nullptr;
}

// A single look at the present moment. Work may start with the next event, which is why settle()
// asks for several such looks in a row.
bool WindowExerciser::idle() const
{
    // A closed window has no work left, so it counts as idle; settle() tells that case apart by
    // testing window itself.
    if (!window)
        return true;
    // An action that was posted but has not finished counts as work, as does an open dialog or
    // popup: the checks would otherwise run in the middle of what it is about to change.
    if (posted || QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return false;
    if (window->isBusy() || window->hasWaitingWork() || SeriesFiles::progressShown(*window))
        return false;
    // The stop action being enabled is taken as the sign that a batch run is under way.
    return !window->form()->actionStopBatchProcess->isEnabled();
}

// Returns false in two ways: quietly when the window is gone, and with a recorded failure when the
// time is up. A caller that needs to know which must look at failed.
bool WindowExerciser::settle(int limit)
{
    QElapsedTimer waited;
    waited.start();
    // Counts idle looks in a row. With the looks idle, idle, busy, idle, idle, idle, idle the
    // count goes 1, 2, 0, 1, 2, 3, 4 and the seventh look returns true. This bridges short gaps
    // between one piece of work and the next.
    int calm = 0;
    bool stopped = false;
    while (waited.elapsed() < limit) {
        // Runs the event loop, so timers, dialog answers and even the closing of the window happen
        // in here. That is why window is tested again right after it.
        QTest::qWait(10);
        if (!window)
            return false;
        if (idle()) {
            if (++calm >= 4)
                return true;
            continue;
        }
        calm = 0;
        // A batch run that takes long is stopped, as a user would.
        if (!stopped && waited.elapsed() > 20000 && window->form()->actionStopBatchProcess->isEnabled()) {
            // Set before the click so that the button is pressed once only, even if the run takes
            // many more looks to wind down. A limit well below 20000 ms never gets this far.
            stopped = true;
            note("  a long batch run is stopped");
            if (QWidget* button = window->form()->mainToolBar->widgetForAction(window->form()->actionStopBatchProcess))
                click(button, button->rect().center());
        }
    }
    // Asked for only now, so the message names the dialog that is open at the moment of giving up;
    // window was seen to exist after the last wait.
    QWidget* modal = QApplication::activeModalWidget();
    fail(QString("the window was not idle after %1 s (modal: %2, job: %3, progress: %4, waiting: %5)")
             .arg(limit / 1000)
             .arg(modal ? modal->metaObject()->className() : "none")
             .arg(window->isBusy())
             .arg(SeriesFiles::progressShown(*window))
             .arg(window->hasWaitingWork()));
    return false;
}

// Meant to be called once the window has settled. If it is not idle after the pointer has left,
// the checks are skipped without a failure, since half-finished work would break rules that hold
// only at rest.
void WindowExerciser::checkAll()
{
    // The pointer leaves the panels: hovered presets and history rows give the edited preset back.
    moveAway();
    // Lets the events of the leaving pointer be handled before anything is compared.
    QTest::qWait(5);
    if (!idle())
        return;
    // The cheap comparisons of rows and objects come before the checks that render pictures or
    // read files, so a wrong binding is reported as such and not as a difference in pixels.
    checkRows();
    checkEmptyMasks();
    checkOutputs();
    checkUntouched();
}

// Each rule relies on the ones above it: a row's mask can be looked up only after the slots are
// known to be unique, and the history compared only after the current slot is known to exist. Keep
// that order when adding a rule.
void WindowExerciser::checkRows()
{
    if (!failed.isEmpty() || !window)
        return;
    MainWindow const& w = *window;
    Ui::MainWindow* ui = w.form();
    // The masks list always holds the base row, and one row is always the current one.
    QListWidget const* maskRows = ui->masksPanel->list();
    // An empty list passes here; with a picture open, the row count below rules it out.
    if (maskRows->count() > 0 && (maskRows->currentRow() < 0 || maskRows->currentRow() >= maskRows->count()))
        return fail(QString("the masks list has %1 rows and current row %2")
                        .arg(maskRows->count())
                        .arg(maskRows->currentRow()));
    PresetPtr const preset = w.preset();
    // Compares the objects, not their contents: an equal copy would take edits that the rest of
    // the program does not see.
    if (preset != Presets::current)
        return fail("the preset being edited is not Presets::current");
    HistoryPanel* history = ui->historyPanel;
    std::shared_ptr<HDRImage> const document = w.document();
    // Without a picture only the picture's own history list is looked at; the mask and canvas
    // rules below need a document.
    if (!document) {
        if (history->list(0)->count() != 0)
            fail("no picture, yet the history keeps rows");
        return;
    }

    // Mask rows: the base row and one per mask of the preset, with its slot, name and switch.
    MasksPanel* masks = ui->masksPanel;
    if (masks->preset != preset)
        return fail("the masks panel shows another preset than the one edited");
    QListWidget* list = masks->list();
    // One more row than masks, for the base row: 3 masks make 4 rows, and the message takes that
    // row off again.
    if (list->count() != int(preset->masks.size()) + 1)
        return fail(QString("%1 mask rows for %2 masks").arg(list->count() - 1).arg(preset->masks.size()));
    QSet<int> maskSlots;
    for (MaskPresetPtr const& mask : preset->masks) {
        // Slots run from 1 to 12 and 0 stands for the picture itself, so a mask with slot 0 or a
        // slot used twice could not be told apart from another row.
        if (!mask || mask->maskIndex < 1 || mask->maskIndex > 12 || maskSlots.contains(mask->maskIndex))
            return fail("a mask of the preset has no slot of its own");
        maskSlots.insert(mask->maskIndex);
    }
    // Starts at 1 because row 0 is the base row, which belongs to no mask. Rows are matched to
    // masks by slot, not by position.
    for (int row = 1; row < list->count(); ++row) {
        auto* widget = qobject_cast<MaskPanel*>(list->itemWidget(list->item(row)));
        if (!widget)
            return fail(QString("mask row %1 has no row widget").arg(row));
        MaskPresetPtr const mask = preset->maskPresetAtIndex(widget->maskSlot());
        if (!mask)
            return fail(QString("mask row %1 shows slot %2, which no mask has").arg(row).arg(widget->maskSlot()));
        if (widget->name() != mask->name || widget->isEnabled() != mask->enabled)
            return fail(QString("mask row of slot %1 shows \"%2\" %3, the mask is \"%4\" %5")
                            .arg(widget->maskSlot())
                            .arg(widget->name())
                            .arg(widget->isEnabled() ? "on" : "off")
                            .arg(mask->name)
                            .arg(mask->enabled ? "on" : "off"));
    }

    // The mask being edited: the same in the panel, the three images and the history.
    int const current = masks->tools().currentMask();
    if (current != 0 && !maskSlots.contains(current))
        return fail(QString("the current mask slot %1 has no mask").arg(current));
    ImageArea* canvas = ui->imageArea;
    // The document, the image on screen and the preview each carry a current mask of their own and
    // must agree with the panel. Either of the last two may be null and is then passed over.
    for (std::shared_ptr<HDRImage> const& image : { document, canvas->shown(), canvas->preview() })
        if (image && image->currentMask != current)
            return fail(QString("an image of the canvas edits mask %1, the panel mask %2")
                            .arg(image->currentMask)
                            .arg(current));
    if (canvas->document() != document)
        return fail("the canvas shows another picture than the window's");
    if (history->shownList() != current)
        return fail(QString("the history shows list %1 for mask %2").arg(history->shownList()).arg(current));
    // A slot with no mask must have neither history rows nor pixels left, or a new mask given that
    // slot would start with the remains of the old one.
    for (int slot = 1; slot <= 12; ++slot)
        if (!maskSlots.contains(slot)) {
            if (history->list(slot)->count() != 0)
                return fail(QString("the history keeps %1 rows of removed mask %2")
                                .arg(history->list(slot)->count())
                                .arg(slot));
            if (document->isMaskInit(slot))
                return fail(QString("the picture keeps the pixels of removed mask %1").arg(slot));
        }

    // History rows: the current row of the shown list is the state on screen.
    HistoryWidget* shown = history->list(current);
    // Slot 0 edits the preset itself, seen here as a mask preset; other slots edit the mask with
    // that slot. The checks below compare against this very object.
    MaskPresetPtr const live = current == 0 ? MaskPresetPtr(preset) : preset->maskPresetAtIndex(current);
    if (shown->count() == 0 || shown->currentRow() < 0 || shown->currentRow() >= shown->count())
        return fail(QString("history list %1 has %2 rows and current row %3")
                        .arg(current)
                        .arg(shown->count())
                        .arg(shown->currentRow()));
    checkBinding(current, live);
    // checkBinding() returns nothing, so whether it broke a rule shows only in failed.
    if (!failed.isEmpty())
        return;
    if (shown->preset != live)
        return fail(QString("history list %1 records another object than the one edited").arg(current));
    if (history->list(0)->preset != preset)
        return fail("the picture's history records another preset than the one edited");
    // A copy, because the enabled switch is overwritten just below and the state kept in the
    // history must stay as it was recorded.
    MaskPresetPtr const state = shown->selectedPreset() ? shown->selectedPreset()->cloneWithoutMasks() : nullptr;
    // A mask's enabled box is no history step: the state on screen may differ there.
    if (state)
        state->enabled = live->enabled;
    if (!state || !state->equalsWithoutMasks(*live))
        return fail(QString("the current history row \"%1\" of list %2 is not the state on screen (%3)")
                        .arg(shown->item(shown->currentRow())->text())
                        .arg(current)
                        .arg(state ? difference(*state, *live) : QString("no state")));
    // The two actions are compared only while the toolbar is enabled. With 5 rows, row 0 allows
    // redo only, row 2 both, and row 4 undo only.
    if (ui->mainToolBar->isEnabled()) {
        bool const undo = shown->currentRow() > 0, redo = shown->currentRow() < shown->count() - 1;
        if (ui->actionUndo->isEnabled() != undo || ui->actionRedo->isEnabled() != redo)
            return fail(QString("Undo %1 and Redo %2 with row %3 of %4")
                            .arg(ui->actionUndo->isEnabled())
                            .arg(ui->actionRedo->isEnabled())
                            .arg(shown->currentRow())
                            .arg(shown->count()));
    }
}

// Follows one selection through the places that hold it: the highlighted row, the slot last told
// to the canvas and the preset in each of the four panels. Needs an open window and a live that
// belongs to slot; checkRows() sees to both.
void WindowExerciser::checkBinding(int slot, MaskPresetPtr const& live)
{
    Ui::MainWindow* ui = window->form();
    MasksPanel* masks = ui->masksPanel;
    QListWidget* list = masks->list();
    QList<QListWidgetItem*> const selected = list->selectedItems();
    // The highlight and the current row are separate things in a QListWidget, so exactly one row
    // must be highlighted and it must be the current one.
    if (selected.size() != 1 || selected.front() != list->item(list->currentRow()))
        return fail(QString("the masks panel highlights %1 rows, the current row is %2")
                        .arg(selected.size())
                        .arg(list->currentRow()));
    if (masks->currentSlot != slot)
        return fail(
            QString("the canvas was last told mask %1, the selected row is mask %2").arg(masks->currentSlot).arg(slot));
    for (ParameterPanel* panel :
        std::initializer_list<ParameterPanel*> { ui->basicPanel, ui->advancedPanel, ui->colorPanel, ui->curvesPanel }) {
        // Compared by object: a panel holding an equal copy would look right and yet send its next
        // change to the wrong place.
        MaskPresetPtr const edited = panel->editedPreset();
        if (edited == live)
            continue;
        MaskPresetPtr const preset = window->preset();
        // Only wording for the message. Null is ruled out before maskIndex is read, and a mask
        // counts as part of the preset only if looking up its slot gives this same object back.
        QString const what = edited == preset ? QString("the picture's own adjustments")
            : !edited                         ? QString("nothing")
            : edited->maskIndex > 0 && window->preset()->maskPresetAtIndex(edited->maskIndex) == edited
            ? QString("mask %1").arg(edited->maskIndex)
            : QString("an object that is no part of the edited preset");
        return fail(
            QString("the %1 edits %2 while mask %3 is selected").arg(panel->metaObject()->className(), what).arg(slot));
    }
}

// Switches off one empty mask at a time in a copy of the preset and renders again; the bytes must
// stay the same. Masks that are switched off already are passed over, as there is nothing left to
// compare.
void WindowExerciser::checkEmptyMasks()
{
    if (!failed.isEmpty() || !window)
        return;
    std::shared_ptr<HDRImage> const picture = window->document();
    PresetPtr const preset = window->preset();
    if (!picture || !preset)
        return;
    MasksTools const tools = window->form()->masksPanel->tools();
    bool const gradient
        = tools.tool() == MasksTools::LinearGradientTool || tools.tool() == MasksTools::RadialGradientTool;
    // Between steps no stroke is under way: only a gradient held in its handles may be pending.
    int const pending = HDRImageTest::pendingPixels(*picture);
    // Pending pixels are allowed only while one of the two gradient tools is chosen; with another
    // tool, a count above zero means that a stroke was not brought to an end.
    if (pending > 0 && !gradient)
        return fail(QString("a stroke over %1 pixels is pending in the picture after the step (picture mask %2, "
                            "panel mask %3)")
                        .arg(pending)
                        .arg(picture->currentMask)
                        .arg(tools.currentMask()));
    // The rendering with all masks as they are. It is made for the first empty mask found and
    // reused for the others, so a picture without empty masks costs no rendering.
    QByteArray shown;
    for (MaskPresetPtr const& mask : preset->masks) {
        // A null mask gets slot 0 here so that the next lines can run; the condition below then
        // skips it.
        int const slot = mask ? mask->maskIndex : 0;
        // A selected mask that is not yet painted covers the whole picture until the first
        // stroke; a gradient still held in its handles shows on the selected mask.
        bool const selected = slot == picture->currentMask;
        // The tests go from cheap to dear: maskIsEmpty() copies the whole mask, so it comes last
        // and runs only for masks that are enabled and not excused.
        if (!mask || !mask->enabled || (selected && (!picture->isMaskInit(slot) || gradient))
            || !maskIsEmpty(*picture, slot))
            continue;
        if (shown.isEmpty())
            shown = rendered(*picture, Parameters(*preset));
        // The switch is turned off in a clone; doing it in the live preset would change what the
        // window edits.
        PresetPtr const without = preset->clone();
        without->maskPresetAtIndex(slot)->enabled = false;
        if (rendered(*picture, Parameters(*without)) != shown)
            return fail(QString("empty mask %1 (\"%2\") changes the picture (picture mask %3, panel mask %4, "
                                "%5 pixels pending)")
                            .arg(slot)
                            .arg(mask->name)
                            .arg(picture->currentMask)
                            .arg(tools.currentMask())
                            .arg(pending));
    }
}

// Call it with the start point in coordinates of the image area widget, right before the button
// goes down, since the reasons below describe that moment. It changes nothing in the window; what
// it finds goes back in the watch or into the log.
WindowExerciser::StrokeWatch WindowExerciser::watchStroke(QPoint start)
{
    Ui::MainWindow* ui = window->form();
    MasksPanel* masks = ui->masksPanel;
    ImageArea* canvas = ui->imageArea;
    MasksTools const tools = masks->tools();
    std::shared_ptr<HDRImage> const document = window->document();
    int const slot = tools.currentMask();
    MaskPresetPtr const mask = slot > 0 ? window->preset()->maskPresetAtIndex(slot) : nullptr;
    QWidget* area = canvas->imageAreaWidget();
    // The point is needed in two systems: relative to the canvas for pixelUnder(), and relative to
    // the top-level window for childAt(), which tells which widget would really get the press.
    QPoint const inCanvas = area->mapTo(canvas, start);
    QWidget* top = area->window();
    QPoint pixel;
    // The first reason that applies is kept. The order matters: the mask is used only after it was
    // found to exist, and pixelUnder() comes last because it also fills in pixel.
    QString reason;
    if (!document || !mask)
        reason = "no mask is selected";
    else if (!mask->enabled)
        reason = "the mask is switched off";
    else if (tools.tool() != MasksTools::BrushTool)
        reason = "the brush is not the tool";
    else if (ui->colorPanel->tools().pipetteChecked())
        reason = "the pipette has the canvas";
    else if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
        reason = "a dialog or a menu has the mouse";
    else if (window->isBusy() || !canvas->isEnabled() || !masks->isEnabled())
        reason = "the window is busy";
    else if (heldKeys.contains(Qt::Key_Shift))
        reason = "Shift is held: the canvas pans";
    else if (tools.autoMask())
        reason = "the auto mask keeps the stroke to like colours";
    else if (tools.toolsOpacity() < 0.1f)
        reason = QString("the tools opacity is %1 %").arg(qRound(tools.toolsOpacity() * 100.0f));
    else if (top->childAt(area->mapTo(top, start)) != area)
        reason = "something covers the canvas there";
    else if (!canvas->pixelUnder(inCanvas, &pixel))
        reason = "the stroke starts beside the picture";
    // Read only when no reason was found, for only then has pixelUnder() set pixel.
    int const before = reason.isEmpty() ? maskByteAt(*document, slot, pixel) : 0;
    // Coverage ends at 255, and checkStroke() asks for a rise, so little room above would prove
    // little. A start at 200 is still watched, one at 201 is not.
    if (reason.isEmpty() && before > 200)
        reason = "the mask is nearly full there";
    if (!reason.isEmpty()) {
        note("  stroke not checked: " + reason);
        // An empty watch carries slot 0, which no mask has; that is how a caller recognises that
        // there is nothing to compare.
        return StrokeWatch();
    }
    return { slot, pixel, before };
}

// The watch must carry a slot of 1 or more. Call it once the stroke is finished and part of the
// mask, as it reads the stored coverage and not a stroke under way.
void WindowExerciser::checkStroke(StrokeWatch const& watch)
{
    std::shared_ptr<HDRImage> const document = window ? window->document() : nullptr;
    if (!failed.isEmpty() || !document)
        return;
    int const after = maskByteAt(*document, watch.slot, watch.pixel);
    // Staying equal breaks the rule as well: 40 before and 40 after fails, 41 passes. How much the
    // stroke adds is not judged.
    if (after <= watch.before)
        fail(QString("a brush stroke across mask %1 left its pixel (%2, %3) at %4 (it was %5; tools opacity %6 %)")
                 .arg(watch.slot)
                 .arg(watch.pixel.x())
                 .arg(watch.pixel.y())
                 .arg(after)
                 .arg(watch.before)
                 .arg(window->form()->masksPanel->toolsOpacitySlider()->value()));
    else
        note(QString("  the stroke painted mask %1: %2 -> %3").arg(watch.slot).arg(watch.before).arg(after));
}

// A null image means "not comparable now" and is no failure, so callers must test for it before
// they read anything into a difference.
QImage WindowExerciser::steadyCanvas(bool movePointer)
{
    if (!window || !window->document() || window->isBusy() || QApplication::activeModalWidget())
        return QImage();
    ImageArea* canvas = window->form()->imageArea;
    // Each of these would make two grabs differ for a reason that has nothing to do with the
    // picture: a frozen or zoomed view, a step still to come, a held button, a stroke, or gradient
    // handles. The canvas has two functions named pending(), hence the class names in front.
    if (!reachable(canvas) || canvas->isFrozen() || !canvas->isFitMode() || canvas->isStepPending()
        || canvas->pressedButton != 0 || canvas->stroking || canvas->LinearGradient::pending()
        || canvas->RadialGradient::pending())
        return QImage();
    // Moving the pointer away removes what the canvas draws for it; the short wait lets that
    // repaint happen before the grab.
    if (movePointer) {
        moveAway();
        QTest::qWait(5);
    }
    // The fixed 32-bit format is what allows canvasChange() to read the rows as QRgb.
    return canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Both images must be in a 32-bit format such as steadyCanvas() returns. Two null images have the
// same size and so count as equal.
QString WindowExerciser::canvasChange(QImage const& before, QImage const& after)
{
    // Sizes come first because the loops below use the size of the first image to walk through
    // both.
    if (before.size() != after.size())
        return QString("the canvas went from %1 to %2").arg(sizeText(before.size()), sizeText(after.size()));
    int differing = 0, most = 0;
    for (int y = 0; y < before.height(); ++y) {
        QRgb const* a = reinterpret_cast<QRgb const*>(before.constScanLine(y));
        QRgb const* b = reinterpret_cast<QRgb const*>(after.constScanLine(y));
        for (int x = 0; x < before.width(); ++x) {
            if (a[x] == b[x])
                continue;
            ++differing;
            // Keeps the largest difference in a single colour channel, not a sum: (10, 20, 30)
            // against (12, 20, 25) gives 5. A small value over many pixels and a large one over
            // few point to different causes.
            most = std::max({ most, std::abs(qRed(a[x]) - qRed(b[x])), std::abs(qGreen(a[x]) - qGreen(b[x])),
                std::abs(qBlue(a[x]) - qBlue(b[x])) });
        }
    }
    return differing == 0
        ? QString()
        : QString("%1 of %2 pixels differ, by up to %3").arg(differing).arg(before.width() * before.height()).arg(most);
}

// Looks only at files that are new or changed since the last good check. Pictures must open with a
// known size, projects must reopen, and a project that is the open, unmodified one must also match
// in pixels.
void WindowExerciser::checkOutputs()
{
    if (!failed.isEmpty())
        return;
    // The exerciser's own files: its inputs and the damaged projects it makes.
    static QRegularExpression const own("^in/damaged/cut\\d+\\.obxx$");
    // Makes harmless() strict about JPEG complaints for the length of this check. The small object
    // below resets it on each of the many ways out.
    readingOutputs = true;
    struct Done {
        ~Done() { readingOutputs = false; }
    } done;
    QHash<QString, FileState> now;
    QHash<QString, FileState> const all = listing(root.absolutePath(), {}, true);
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        if (!inputsBefore.contains(it.key()) && !own.match(root.relativeFilePath(it.key())).hasMatch())
            now.insert(it.key(), it.value());
    // Files once seen must stay: the window may overwrite a saved file but not remove it.
    for (auto it = outputsBefore.cbegin(); it != outputsBefore.cend(); ++it)
        if (!now.contains(it.key()))
            return fail("a saved file disappeared: " + it.key());
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        // A file not seen before yields a default FileState with size -1, which no real file has,
        // so new files are checked just like changed ones.
        if (outputsBefore.value(it.key()) == it.value())
            continue;
        QString const path = it.key();
        QString const name = root.relativeFilePath(path);
        if (!expectedOutput(name))
            return fail("a file nobody asked for: " + name);
        if (!name.endsWith(".obxx")) {
            QImageReader reader(path);
            QImage const picture = reader.read();
            if (picture.isNull())
                return fail(QString("%1 does not open: %2").arg(name, reader.errorString()));
            // A batch result is of its own series, at most at full size.
            bool const batch = name.startsWith("batch/");
            // A batch result need not have the size of the open picture, so it only has an upper
            // bound. Other pictures must match one of the sizes noted since the last good check,
            // as the picture may have changed its size in between.
            if ((batch && (picture.width() > Road::width || picture.height() > Road::height))
                || (!batch && !sizesSeen.contains(sizeText(picture.size()))))
                return fail(QString("%1 is %2, the picture was %3")
                                .arg(name, sizeText(picture.size()), QStringList(sizesSeen.values()).join(" or ")));
            note("  checked " + name + " " + sizeText(picture.size()));
            continue;
        }
        // Reading without an error text is not enough: the project must also bring a width and a
        // preset, which the comparisons below use without asking again.
        std::shared_ptr<HDRImage> const loaded = HDRImage::fromFile(path);
        if (!loaded || loaded->width() <= 0 || !loaded->preset || !loaded->errorText.isEmpty())
            return fail(QString("%1 does not reopen: %2").arg(name, loaded ? loaded->errorText : QString()));
        std::shared_ptr<HDRImage> const document = window ? window->document() : nullptr;
        // Only the file that the open picture belongs to, with no changes since, can be compared
        // with what is on screen. For other projects it is enough that they reopen.
        if (document && document->projectFileName == path && !window->projectIsModified()) {
            if (loaded->width() != document->width() || loaded->height() != document->height())
                return fail(QString("%1 reopens as %2x%3, the picture is %4x%5")
                                .arg(name)
                                .arg(loaded->width())
                                .arg(loaded->height())
                                .arg(document->width())
                                .arg(document->height()));
            // What the save found is what reopens: the picture before the save, rendered with the
            // saved preset, and the reopened project, byte for byte.
            SavedPicture const saved = savedPictures.value(QFileInfo(path).absoluteFilePath());
            // The record counts only if it was made from this very picture object. If that picture
            // is gone, lock() gives null and the comparison is left out.
            if (saved.copy && saved.document.lock() == document) {
                // The selected mask affects the rendering while it is not yet painted, so the
                // reopened project gets the selection the picture had at the save.
                loaded->setCurrentMask(saved.copy->currentMask);
                QByteArray const reopened = rendered(*loaded, Parameters(*loaded->preset));
                // Both sides use the reopened preset on purpose: a difference here then lies in
                // the pixels or masks, not in the adjustments. Those are compared further down.
                QByteArray const found = rendered(*saved.copy, Parameters(*loaded->preset));
                if (reopened != found) {
                    int differing = 0, most = 0;
                    // Stops at the shorter array, as the two can be unequal by length alone; the
                    // message then still gives a count.
                    for (int i = 0; i < std::min(reopened.size(), found.size()); ++i)
                        if (reopened[i] != found[i]) {
                            ++differing;
                            // Through quint8 because char may be signed: the samples 200 and 100
                            // differ by 100, but read as signed they would be -56 and 100 and seem
                            // to differ by 156.
                            most = std::max(most, std::abs(int(quint8(reopened[i])) - int(quint8(found[i]))));
                        }
                    return fail(QString("%1 reopens with other rendered pixels than the picture before the save "
                                        "(%2 of %3 samples differ, by up to %4)")
                                    .arg(name)
                                    .arg(differing)
                                    .arg(found.size())
                                    .arg(most));
                }
                // The canvas draws a scaled copy: the reopened project, copied as the canvas
                // copies it, shows what the canvas showed at the save.
                if (saved.shown) {
                    // Scaled by the factor the canvas had at the save, not by the present one, so
                    // that both copies come about in the same way and can match byte for byte.
                    auto const copy = std::static_pointer_cast<HDRImage>(loaded->clone(saved.scale, true));
                    copy->setCurrentMask(saved.shown->currentMask);
                    QByteArray const again = rendered(*copy, Parameters(*loaded->preset));
                    QByteArray const before = rendered(*saved.shown, Parameters(*loaded->preset));
                    if (again != before) {
                        int differing = 0, most = 0;
                        for (int i = 0; i < std::min(again.size(), before.size()); ++i)
                            if (again[i] != before[i]) {
                                ++differing;
                                most = std::max(most, std::abs(int(quint8(again[i])) - int(quint8(before[i]))));
                            }
                        return fail(QString("%1 reopens on the canvas with other pixels than the canvas showed at "
                                            "the save (%2 of %3 samples of its %4 copy differ, by up to %5)")
                                        .arg(name)
                                        .arg(differing)
                                        .arg(before.size())
                                        .arg(sizeText(QSize(copy->width(), copy->height())))
                                        .arg(most));
                    }
                }
                // Checked right after the step that saved: the save left the canvas as it was.
                ImageArea* canvas = window->form()->imageArea;
                HDRImage::MaskOverlay const overlay = canvas->maskOverlay();
                // The grab from the save can be compared only in the same step, at the same scale
                // and with the same mask overlay; a later step may have changed the view for good
                // reasons.
                if (!saved.canvas.isNull() && saved.step == step && canvas->getScaleFactor() == saved.scale
                    && overlay.visible == saved.overlay.visible && overlay.hidden == saved.overlay.hidden
                    && overlay.color == saved.overlay.color) {
                    QImage const now = steadyCanvas();
                    // A canvas that is not steady now gives a null image. That would read as a
                    // change of size, so it is left out here.
                    if (QString const change = canvasChange(saved.canvas, now); !now.isNull() && !change.isEmpty())
                        return fail(QString("the canvas changed at the save of %1: %2").arg(name, change));
                }
            }
            // A gradient left with its handles is shown, but it becomes part of the picture only
            // when it is applied (Return, or the next save).
            ImageArea* const area = window->form()->imageArea;
            if (area->LinearGradient::pending() || area->RadialGradient::pending()) {
                note("  checked " + name + ": it reopens; a gradient is pending on the picture");
                continue;
            }
            // Which mask row is selected is no part of a project, but a selected mask that is not
            // yet painted covers the whole picture: the reopened project is compared with the
            // same row selected.
            loaded->setCurrentMask(document->currentMask);
            QByteArray const reopened = rendered(*loaded, Parameters(*loaded->preset));
            // Unlike the comparison with the kept copy, this one renders each side with its own
            // preset, so adjustments that were lost or altered in the file show up here.
            QByteArray const shown = rendered(*document, Parameters(*window->preset()));
            if (reopened != shown) {
                int differing = 0, most = 0;
                for (int i = 0; i < std::min(reopened.size(), shown.size()); ++i)
                    if (reopened[i] != shown[i]) {
                        ++differing;
                        most = std::max(most, std::abs(int(quint8(reopened[i])) - int(quint8(shown[i]))));
                    }
                // Only for the message: presets and parameters that are equal point to the pixels
                // or masks, unequal ones to the adjustments.
                Parameters const a = *loaded->preset, b = *window->preset();
                return fail(QString("%1 reopens with other rendered pixels than the picture it saved (%2 of %3 "
                                    "samples differ, by up to %4; the presets are %5, their parameters %6)")
                                .arg(name)
                                .arg(differing)
                                .arg(shown.size())
                                .arg(most)
                                .arg(loaded->preset->equals(*window->preset()) ? "equal" : "not equal")
                                .arg(std::memcmp(&a, &b, sizeof(Parameters)) == 0 ? "equal" : "not equal"));
            }
            note("  checked " + name + ": the same pixels");
        } else {
            note("  checked " + name + ": it reopens");
        }
    }
    // Reached only when no rule broke. What was just checked becomes the base for the next call,
    // and the collected sizes start afresh with the present one, so that an old size does not
    // excuse a later file.
    outputsBefore = now;
    sizesSeen.clear();
    noteSize();
}

// Compares the home folder with homeBefore in both directions, which finds new, changed and
// removed files. homeBefore is not moved forward here, so a file touched once stays a failure.
void WindowExerciser::checkUntouched()
{
    if (!failed.isEmpty())
        return;
    QString const home = QDir::homePath();
    QHash<QString, FileState> const now = listing(home, ownPlaces(), true);
    QStringList touched;
    // A new file has no entry in homeBefore; the default state with size -1 differs from any real
    // one, so it is reported too.
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        if (homeBefore.value(it.key()) != it.value())
            touched << it.key();
    for (auto it = homeBefore.cbegin(); it != homeBefore.cend(); ++it)
        if (!now.contains(it.key()))
            touched << it.key();
    // The inputs lie inside the exerciser's own folder, which the listing above skips, so they are
    // looked up one by one.
    for (auto it = inputsBefore.cbegin(); it != inputsBefore.cend(); ++it) {
        QFileInfo const info(it.key());
        // Built from the same two values as in listing(), the size and the time of change in
        // milliseconds; both places must stay alike or each input would seem touched.
        if (!info.exists() || FileState { info.size(), info.lastModified().toMSecsSinceEpoch() } != it.value())
            touched << it.key();
    }
    if (!touched.isEmpty())
        fail("files outside the exerciser's folder were touched: " + touched.join(", "));
}

QStringList WindowExerciser::ownPlaces() const
{
    // Besides its own folder: the working folders, the settings, the update check's note, the
    // user's presets, caches, and the state Qt's file dialog keeps.
    QString const home = QDir::homePath();
    // Entries may be folders or single files, as the last one is. They must be full paths
    // beginning like those the listing of the home folder produces, because they are compared as
    // text.
    return { root.absolutePath(), home + "/tmp", home + "/config/Ombrix", home + "/data/Ombrix", home + "/.cache",
        home + "/Documents/Ombrix/Presets", home + "/config/QtProject.conf" };
}

QHash<QString, WindowExerciser::FileState> WindowExerciser::listing(
    QString const& root, QStringList const& skipped, bool recursive)
{
    QHash<QString, FileState> files;
    // Hidden and system files are included, so a stray dot file is noticed as well.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (it.hasNext()) {
        QString const path = it.next();
        // The slash keeps neighbours apart: with "/home/tmp" skipped, "/home/tmp/a" is left out
        // but "/home/tmpfile" is listed. The plain comparison is there for entries that name a
        // file.
        if (std::any_of(skipped.begin(), skipped.end(),
                [&path](QString const& place) { return path == place || path.startsWith(place + "/"); }))
            continue;
        QFileInfo const info = it.fileInfo();
        // Contents are not read, which keeps a listing after each step affordable; a change shows
        // through the size or the time of change.
        files.insert(path, { info.size(), info.lastModified().toMSecsSinceEpoch() });
    }
    return files;
}
