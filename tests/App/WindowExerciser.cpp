#include "App/WindowExerciser.h"

#include "App/MainWindow.h"
#include "ui_MainWindow.h"

#include "App/CommandLine.h"
#include "App/RunGuard.h"
#include "App/Startup.h"
#include "ExerciseFiles.h"
#include "SeriesFiles.h"

#include "Editor/CurveControl.h"
#include "Editor/ImageArea.h"
#include "Editor/LCHControl.h"
#include "Editor/Slider.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/Parameters.h"
#include "Imaging/ImageRGB.h"
#include "Panels/HistoryPanel.h"
#include "Panels/HistoryWidget.h"
#include "Panels/MaskPanel.h"
#include "Panels/MasksPanel.h"
#include "Presets/Presets.h"
#include "Widgets/ProgressDialog.h"
#include "Widgets/Settings.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QShortcut>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// --- Qt messages: every warning fails the run, except the offscreen platform's notes
// about window features it lacks and Qt's note about a missing runtime folder.
QStringList* recordedWarnings = nullptr;
QtMessageHandler previousHandler = nullptr;

// While the exerciser reads the files the window wrote, a decoder's complaint is a fault too.
bool readingOutputs = false;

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

void recordWarnings(QtMsgType type, QMessageLogContext const& context, QString const& message)
{
    if (recordedWarnings && type != QtDebugMsg && type != QtInfoMsg && !harmless(message))
        recordedWarnings->append(message);
    if (previousHandler)
        previousHandler(type, context, message);
}

int uniform(std::mt19937_64& random, int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(random);
}

bool chance(std::mt19937_64& random, double p)
{
    return std::uniform_real_distribution<double>(0.0, 1.0)(random) < p;
}

template <class T> T const& oneOf(std::mt19937_64& random, std::vector<T> const& items)
{
    return items[size_t(uniform(random, 0, int(items.size()) - 1))];
}

QString sizeText(QSize size)
{
    return QString("%1x%2").arg(size.width()).arg(size.height());
}

// The whole picture rendered with parameters, as bytes.
QByteArray rendered(HDRImage const& image, Parameters const& parameters)
{
    std::unique_ptr<ImageRGB<HDRImage::RenderPixel>> const pixels = image.renderForSave(parameters);
    QByteArray bytes;
    bytes.reserve(pixels->width() * pixels->height() * 3);
    for (int y = 0; y < pixels->height(); ++y)
        for (int x = 0; x < pixels->width(); ++x) {
            HDRImage::RenderPixel const& p = (*pixels)(x, y);
            bytes.append(char(p.r)).append(char(p.g)).append(char(p.b));
        }
    return bytes;
}

// What differs between a recorded state and the live one, for the log.
QString difference(MaskPreset const& recorded, MaskPreset const& live)
{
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
    return fields.isEmpty() ? QString("point lists") : fields.join(", ");
}

struct KeyPress {
    int key;
    Qt::KeyboardModifiers modifiers;
};

// Keys a restless user presses besides the window's shortcuts.
std::vector<KeyPress> const plainKeys {
    { Qt::Key_0, {} },
    { Qt::Key_1, {} },
    { Qt::Key_3, {} },
    { Qt::Key_5, {} },
    { Qt::Key_7, {} },
    { Qt::Key_9, {} },
    { Qt::Key_BracketLeft, {} },
    { Qt::Key_BracketRight, {} },
    { Qt::Key_BracketLeft, Qt::ControlModifier },
    { Qt::Key_BracketRight, Qt::ControlModifier },
    { Qt::Key_F, {} },
    { Qt::Key_N, {} },
    { Qt::Key_M, {} },
    { Qt::Key_Escape, {} },
    { Qt::Key_Return, {} },
    { Qt::Key_Enter, {} },
    { Qt::Key_Space, {} },
    { Qt::Key_Tab, {} },
    { Qt::Key_Delete, {} },
    { Qt::Key_Backspace, {} },
    { Qt::Key_Up, {} },
    { Qt::Key_Down, {} },
    { Qt::Key_Left, {} },
    { Qt::Key_Right, {} },
    { Qt::Key_PageUp, {} },
    { Qt::Key_PageDown, {} },
    { Qt::Key_Home, {} },
    { Qt::Key_End, {} },
    { Qt::Key_Plus, {} },
    { Qt::Key_Minus, {} },
    { Qt::Key_Z, Qt::ControlModifier },
    { Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier },
    { Qt::Key_A, {} },
    { Qt::Key_X, {} },
};

// Every key sequence of the window's actions and shortcuts, as key and modifiers.
std::vector<KeyPress> windowShortcuts(QWidget* top)
{
    std::vector<KeyPress> keys;
    auto add = [&keys](QKeySequence const& sequence) {
        if (sequence.isEmpty())
            return;
        int const combined = sequence[0];
        keys.push_back({ combined & ~int(Qt::KeyboardModifierMask),
            Qt::KeyboardModifiers(combined & int(Qt::KeyboardModifierMask)) });
    };
    for (QAction* action : top->findChildren<QAction*>())
        for (QKeySequence const& sequence : action->shortcuts())
            add(sequence);
    for (QShortcut* shortcut : top->findChildren<QShortcut*>())
        add(shortcut->key());
    return keys;
}

// A line's words: a few options, then files. The first validOptions are valid.
std::vector<QStringList> const lineOptions {
    { "-x1" },
    { "-x2" },
    { "-x4" },
    { "-da" },
    { "-dd" },
    { "-dal" },
    { "-pm" },
    { "-srgb" },
    { "-jpeg" },
    { "-tiff8" },
    { "-tiff16" },
    { "-night" },
    { "-interior" },
    { "-natural" },
    { "-neutral" },
    { "-default" },
    { "-preset", "Landscape" },
    { "-ee", "/bin/true" },
    { "-q" },
    { "-preset", "No such preset" },
    { "-ee", "/no/such/editor" },
    { "-bogus" },
    { "-x9" },
    { "-h" },
};
int const validOptions = 19;

} // namespace

WindowExerciser::WindowExerciser(quint64 seed_, QString const& folder)
    : steps(seed_)
    , answers(seed_ * 0x9E3779B97F4A7C15ull + 1)
    , busy(seed_ ^ 0xD1B54A32D192ED03ull)
    , seed(seed_)
    , root(folder)
    , inputs(folder + "/in")
    , outputs(folder + "/out")
{
    QDir().mkpath(outputs);
    ExerciseFiles::Inputs const written = ExerciseFiles::write(inputs);
    goodInputs = written.good;
    badInputs = written.bad;
    Road::writeSeries(root.filePath("batch"), "IMG_");

    // Every folder the window proposes is the exerciser's own.
    Settings::setValue("destinationDirectory", outputs);
    Settings::setValue("imagesDirectory", inputs);
    Settings::setValue("projectDirectory", outputs);
    Settings::setValue("BatchProcess/sourceDirectory", root.filePath("batch"));
    Settings::setValue("BatchProcess/sourceImageFormat", 2);
    Settings::setValue("BatchProcess/destinationDirectory", root.filePath("batch/results"));

    recordedWarnings = &warnings;
    previousHandler = qInstallMessageHandler(recordWarnings);

    driver.setInterval(10);
    connect(&driver, &QTimer::timeout, this, &WindowExerciser::tick);
}

WindowExerciser::~WindowExerciser()
{
    driver.stop();
    closeWindow();
    qInstallMessageHandler(previousHandler);
    recordedWarnings = nullptr;
}

// --- Window life

void WindowExerciser::openWindow()
{
    window = std::make_unique<MainWindow>(nullptr);
    MainWindow::FileDialogs& dialogs = window->fileDialogs;
    dialogs.openFileNames = [this](QWidget*, QString const&, QString const&, QString const&, QString*) {
        noteSize();
        if (chance(answers, 0.15))
            handOver(answers);
        QStringList const files = chance(answers, 0.15) ? QStringList() : anyInput(answers);
        note("  open images: " + (files.isEmpty() ? QString("cancelled") : files.join(" ")));
        return files;
    };
    dialogs.openFileName = [this](QWidget*, QString const& caption, QString const&, QString const&, QString*) {
        noteSize();
        if (chance(answers, 0.1))
            handOver(answers);
        QString answer;
        if (caption == MainWindow::tr("Open project")) {
            QStringList projects;
            for (QString const& name : QDir(outputs).entryList({ "*.obxx" }, QDir::Files, QDir::Name))
                projects << outputs + "/" + name;
            int const kind = uniform(answers, 0, 9);
            if (kind < 5 && !projects.isEmpty()) {
                answer = projects[uniform(answers, 0, projects.size() - 1)];
            } else if (kind < 7 && !projects.isEmpty()) {
                QString const source = projects[uniform(answers, 0, projects.size() - 1)];
                answer = inputs + QString("/damaged/cut%1.obxx").arg(++outputNumber);
                ExerciseFiles::writeTruncated(
                    source, answer, int(QFileInfo(source).size() * uniform(answers, 1, 9) / 10));
            } else if (kind == 7) {
                answer = inputs + "/damaged/noise.obxx";
            } else if (kind == 8) {
                answer = inputs + "/damaged/missing.obxx";
            }
        } else {
            std::vector<QString> const editors { "/bin/true", inputs + "/single.png", QString() };
            answer = oneOf(answers, editors);
        }
        note("  open file (" + caption + "): " + (answer.isNull() ? QString("cancelled") : answer));
        return answer;
    };
    dialogs.saveFileName
        = [this](QWidget*, QString const& caption, QString const&, QString const& filters, QString* selected) {
              noteSize();
              if (chance(answers, 0.1))
                  handOver(answers);
              QString answer;
              if (filters.contains("obxx")) {
                  int const kind = uniform(answers, 0, 9);
                  if (kind < 7)
                      answer = outputs + QString("/p%1.obxx").arg(uniform(answers, 0, 3));
                  else if (kind == 7)
                      answer = outputs + "/missing/p.obxx";
              } else {
                  int const kind = uniform(answers, 0, 11);
                  QString const name = outputs + QString("/i%1").arg(uniform(answers, 0, 5));
                  if (kind < 4)
                      answer = name + ".jpg";
                  else if (kind < 7)
                      answer = name + ".tif";
                  else if (kind < 9) {
                      answer = name;
                      if (selected)
                          *selected = chance(answers, 0.5) ? "JPEG (*.jpg)" : "TIFF (*.tif)";
                  } else if (kind == 9)
                      answer = name + ".png";
                  else if (kind == 10)
                      answer = outputs + "/missing/i.jpg";
              }
              note("  save file (" + caption + "): " + (answer.isNull() ? QString("cancelled") : answer));
              return answer;
          };

    guard = std::make_unique<RunGuard>("Ombrix Pro 2");
    if (!guard->tryToRun())
        fail("the exerciser's window could not own the instance: " + guard->errorMessage());
    Startup::performHandOvers(*guard, *window);

    window->show();
    QWidget* top = frame();
    top->showNormal();
    top->setGeometry(20, 20, 1500, 950);
    QApplication::setActiveWindow(top);
    if (!QTest::qWaitForWindowExposed(top))
        fail("the window was not shown");
    QTest::qWait(50);
}

void WindowExerciser::closeWindow()
{
    guard.reset();
    window.reset();
    QTest::qWait(10);
}

QWidget* WindowExerciser::frame() const
{
    return window ? MainWindow::instance() : nullptr;
}

// --- The run

bool WindowExerciser::run(int stepCount, int seconds)
{
    std::printf("WindowExerciser: seed %llu, up to %d steps, %d s (replay: scripts/exercise.sh %d %llu)\n",
        static_cast<unsigned long long>(seed), stepCount, seconds, seconds, static_cast<unsigned long long>(seed));
    std::fflush(stdout);
    QString const home = QDir::homePath();
    homeBefore = listing(home, ownPlaces(), true);
    inputsBefore = listing(inputs, {}, true);
    inputsBefore.insert(listing(root.filePath("batch"), { root.filePath("batch/results") }, false));

    openWindow();
    clock.start();
    driver.start();
    while (step < stepCount && clock.elapsed() < qint64(seconds) * 1000 && failed.isEmpty()) {
        ++step;
        performStep();
        if (!failed.isEmpty())
            break;
        // A closed window is the end of that session: the user starts the program again.
        if (window && !frame()->isVisible()) {
            note("  the window closed; a new one opens");
            closeWindow();
            openWindow();
        }
        if (chance(steps, 0.8) && settle(90000))
            checkAll();
        if (!warnings.isEmpty())
            fail("Qt warning: " + warnings.join(" | "));
    }
    if (failed.isEmpty()) {
        for (int held : QSet<int>(heldKeys))
            key(held, Qt::NoModifier, false, true);
        if (!settle(150000))
            fail("the window did not become idle at the end");
        else
            checkAll();
    }
    driver.stop();
    std::printf("WindowExerciser: seed %llu, %d steps in %.1f s: %s\n", static_cast<unsigned long long>(seed), step,
        double(clock.elapsed()) / 1000.0, failed.isEmpty() ? "all rules held" : qPrintable(failed));
    std::fflush(stdout);
    return failed.isEmpty();
}

void WindowExerciser::performStep()
{
    noteSize();
    // A held key is let go sometime later.
    for (int held : QSet<int>(heldKeys))
        if (chance(steps, 0.3))
            key(held, Qt::NoModifier, false, true);

    // Without a picture most commands do nothing: the user opens one more often.
    if (window && !window->document() && !window->isBusy() && chance(steps, 0.35)) {
        note(QString("step %1: a picture").arg(step) + state());
        stepPicture();
        return;
    }
    struct Choice {
        int weight;
        char const* name;
        void (WindowExerciser::*act)();
    };
    static std::vector<Choice> const choices {
        { 12, "canvas", &WindowExerciser::stepCanvas },
        { 12, "paint", &WindowExerciser::stepPaint },
        { 10, "mask command", &WindowExerciser::stepMaskCommand },
        { 10, "slider", &WindowExerciser::stepSlider },
        { 5, "chart", nullptr },
        { 5, "curve", nullptr },
        { 10, "key", &WindowExerciser::stepKey },
        { 7, "presets", &WindowExerciser::stepPresets },
        { 7, "history", &WindowExerciser::stepHistory },
        { 7, "toolbar", &WindowExerciser::stepToolbar },
        { 3, "turn", &WindowExerciser::stepTurn },
        { 6, "save keys", &WindowExerciser::stepSaveKeys },
        { 4, "open", &WindowExerciser::stepOpen },
        { 3, "drop", &WindowExerciser::stepDrop },
        { 6, "hand over", &WindowExerciser::stepHandOver },
        { 6, "any widget", &WindowExerciser::stepAnyWidget },
        { 1, "window", &WindowExerciser::stepWindow },
        { 3, "wait", &WindowExerciser::stepWait },
    };
    int total = 0;
    for (Choice const& c : choices)
        total += c.weight;
    int pick = uniform(steps, 0, total - 1);
    for (Choice const& c : choices) {
        if (pick >= c.weight) {
            pick -= c.weight;
            continue;
        }
        note(QString("step %1: %2").arg(step).arg(c.name) + state());
        if (QString(c.name) == "chart")
            stepChart("LCHControl");
        else if (QString(c.name) == "curve")
            stepChart("CurveControl");
        else
            (this->*c.act)();
        return;
    }
}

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
        // Shift held: the pan mode of a masked picture.
        key(Qt::Key_Shift, Qt::NoModifier, true, false);
        drag(canvas, a, b, uniform(steps, 1, 6), Qt::LeftButton, Qt::ShiftModifier);
        key(Qt::Key_Shift, Qt::NoModifier, false, true);
        break;
    default:
        hover(canvas, a);
        hover(canvas, b);
        break;
    }
}

void WindowExerciser::stepPaint()
{
    Ui::MainWindow* ui = window->form();
    MasksPanel* masks = ui->masksPanel;
    QWidget* canvas = ui->imageArea->imageAreaWidget();
    if (!reachable(masks))
        return;
    auto button = [masks](char const* name) { return masks->findChild<QAbstractButton*>(name); };
    if ((window->preset()->masks.empty() || chance(steps, 0.15)) && reachable(button("newButton")))
        click(button("newButton"), button("newButton")->rect().center());
    QListWidget* list = masks->list();
    if (chance(steps, 0.4) && list->count() > 1 && reachable(list->viewport())) {
        QRect const row = list->visualItemRect(list->item(uniform(steps, 0, list->count() - 1)));
        if (!row.isEmpty())
            click(list->viewport(), QPoint(row.left() + 12, row.center().y()));
    }
    char const* const tools[] = { "brushButton", "fillButton", "linerGradientButton", "radialGradientButton" };
    int const tool = uniform(steps, 0, 3);
    QAbstractButton* toolButton = button(tools[tool]);
    note(QString("  %1").arg(tools[tool]));
    if (reachable(toolButton) && (!toolButton->isChecked() || chance(steps, 0.1)))
        click(toolButton, QPoint(6, toolButton->height() / 2));
    if (chance(steps, 0.1) && reachable(button("autoButton")))
        click(button("autoButton"), QPoint(6, button("autoButton")->height() / 2));
    if (!reachable(canvas))
        return;
    QPoint const a = anyPoint(steps, canvas), b = anyPoint(steps, canvas);
    bool const erase = chance(steps, 0.2);
    if (tool == 1 && chance(steps, 0.6))
        click(canvas, a, erase ? Qt::RightButton : Qt::LeftButton);
    else
        drag(canvas, a, b, uniform(steps, 2, 14), erase ? Qt::RightButton : Qt::LeftButton);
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

void WindowExerciser::stepMaskCommand()
{
    MasksPanel* masks = window->form()->masksPanel;
    if (!reachable(masks))
        return;
    QListWidget* list = masks->list();
    int const kind = uniform(steps, 0, 9);
    if (kind < 5) {
        char const* const names[] = { "newButton", "duplicateButton", "invertButton", "clearButton", "removeButton" };
        auto* button = masks->findChild<QAbstractButton*>(names[kind]);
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
            if (auto* edit = rowWidget->findChild<QLineEdit*>(); edit && edit->isVisible()) {
                QTest::keyClicks(edit, QString("m%1").arg(uniform(steps, 0, 99)));
                key(chance(steps, 0.8) ? Qt::Key_Return : Qt::Key_Escape, Qt::NoModifier);
            }
        }
        break;
    case 8:
        if (auto* opacity = rowWidget ? rowWidget->findChild<QAbstractButton*>("opacityButton") : nullptr;
            reachable(opacity))
            click(opacity, opacity->rect().center());
        break;
    default:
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
        click(slider, a);
        for (int i = 0; i < uniform(steps, 1, 4); ++i)
            key(chance(steps, 0.5) ? Qt::Key_Right : Qt::Key_PageDown, Qt::NoModifier);
        break;
    }
}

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

void WindowExerciser::stepPresets()
{
    QWidget* panel = window->form()->presetsPanel;
    QWidget* area = panel->findChild<QWidget*>("drawArea");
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

void WindowExerciser::stepTurn()
{
    Ui::MainWindow* ui = window->form();
    std::vector<QAction*> const actions { ui->actionRotateLeft, ui->actionRotateRight, ui->actionFlipHorizontal,
        ui->actionFlipVertical };
    if (QWidget* button = ui->mainToolBar->widgetForAction(oneOf(steps, actions)); reachable(button))
        click(button, button->rect().center());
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
        QStringList projects = QDir(outputs).entryList({ "*.obxx" }, QDir::Files);
        if (!projects.isEmpty())
            files = QStringList { outputs + "/" + projects[uniform(steps, 0, projects.size() - 1)] };
    }
    note("  drop: " + files.join(" "));
    QMimeData mime;
    QList<QUrl> urls;
    for (QString const& file : files)
        urls << QUrl::fromLocalFile(file);
    mime.setUrls(urls);
    QPoint const at = canvas->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &enter);
    if (!enter.isAccepted())
        return;
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QApplication::sendEvent(canvas, &drop);
}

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

void WindowExerciser::stepWindow()
{
    QWidget* top = frame();
    switch (uniform(steps, 0, 3)) {
    case 0:
        if (auto* close = top->findChild<QAbstractButton*>("closeButton"); reachable(close))
            click(close, close->rect().center());
        break;
    case 1:
        if (auto* maximize = top->findChild<QAbstractButton*>("maximizeButton"); reachable(maximize))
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

void WindowExerciser::stepWait()
{
    QTest::qWait(uniform(steps, 20, 600));
}

// --- Gestures

void WindowExerciser::click(QWidget* widget, QPoint local, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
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

void WindowExerciser::drag(
    QWidget* widget, QPoint from, QPoint to, int moves, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    if (!widget || !widget->window()->windowHandle())
        return;
    QPointer<QWindow> handle = widget->window()->windowHandle();
    QPoint const a = widget->mapTo(widget->window(), from), b = widget->mapTo(widget->window(), to);
    QTest::mouseMove(handle, a);
    if (!handle)
        return;
    QTest::mousePress(handle, button, modifiers, a);
    for (int i = 1; i <= moves && handle; ++i)
        QTest::mouseMove(handle, a + (b - a) * i / moves);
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
    QWheelEvent event(QPointF(local), QPointF(global), QPoint(), QPoint(0, 120 * count), Qt::NoButton, modifiers,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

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
    QPointer<QWidget> guarded(target);
    if (press)
        QTest::keyPress(target, Qt::Key(code), modifiers);
    if (release && guarded)
        QTest::keyRelease(target, Qt::Key(code), modifiers);
    if (release)
        heldKeys.remove(code);
}

void WindowExerciser::moveAway()
{
    QStatusBar* bar = window->form()->statusBar;
    if (reachable(bar))
        hover(bar, QPoint(bar->width() / 2, bar->height() / 2));
}

QPoint WindowExerciser::anyPoint(Random& random, QWidget* widget) const
{
    return QPoint(
        uniform(random, 0, std::max(0, widget->width() - 1)), uniform(random, 0, std::max(0, widget->height() - 1)));
}

bool WindowExerciser::reachable(QWidget* widget)
{
    return widget && widget->isVisible() && !widget->visibleRegion().isEmpty() && widget->window()->isVisible();
}

template <class Type> std::vector<Type*> WindowExerciser::reachableOf(QWidget* top, char const* name) const
{
    std::vector<Type*> found;
    if (!top)
        return found;
    for (Type* widget : top->findChildren<Type*>(name ? QString(name) : QString()))
        if (reachable(widget))
            found.push_back(widget);
    return found;
}

// --- Files the window is given

QStringList WindowExerciser::anyInput(Random& random)
{
    if (goodOnly || chance(random, 0.7))
        return oneOf(random, goodInputs);
    return oneOf(random, badInputs);
}

QString WindowExerciser::newOutput(Random& random, QString const& suffix)
{
    return outputs + QString("/l%1.%2").arg(uniform(random, 0, 3)).arg(suffix);
}

QStringList WindowExerciser::handOverWords(Random& random)
{
    QStringList words { "ombrix-pro" };
    for (int i = uniform(random, 0, 3); i > 0; --i) {
        int const last = goodOnly ? validOptions - 1 : int(lineOptions.size()) - 1;
        words << lineOptions[size_t(uniform(random, 0, last))];
    }
    if (chance(random, 0.4))
        words << "-o" << newOutput(random, chance(random, 0.5) ? "jpg" : "tif");
    if (goodOnly || chance(random, 0.9)) {
        QStringList files = anyInput(random);
        // Relative names are taken from the sender's folder, here the inputs.
        if (chance(random, 0.3))
            for (QString& file : files)
                file = QDir(inputs).relativeFilePath(file);
        words << files;
    }
    if (chance(random, 0.1)) {
        QStringList const projects = QDir(outputs).entryList({ "*.obxx" }, QDir::Files);
        if (!projects.isEmpty())
            words << outputs + "/" + projects[uniform(random, 0, projects.size() - 1)];
    }
    // An option that ends the line without its value.
    if (!goodOnly && chance(random, 0.05))
        words << (chance(random, 0.5) ? "-o" : "-preset");
    return words;
}

void WindowExerciser::handOver(Random& random)
{
    if (!window)
        return;
    QStringList const words = handOverWords(random);
    note("  hand over: " + words.mid(1).join(" "));
    RunGuard sender("Ombrix Pro 2");
    if (!sender.sendToInstance(words, inputs, 20000))
        fail("a hand-over was not taken: " + sender.errorMessage());
}

// --- Dialogs, popups and busy times

void WindowExerciser::post(std::function<void()> action)
{
    posted = true;
    QTimer::singleShot(0, this, [this, action] {
        posted = false;
        action();
    });
}

void WindowExerciser::tick()
{
    if (posted || !window)
        return;
    noteSize();
    QWidget* popup = QApplication::activePopupWidget();
    QWidget* modal = QApplication::activeModalWidget();
    QWidget* target = popup ? popup : (modal && modal->isVisible() ? modal : nullptr);
    if (!target) {
        answering = nullptr;
        if (!idle() && chance(busy, 0.004))
            busyAction();
        return;
    }
    if (target != answering) {
        answering = target;
        answerIn = uniform(answers, 0, 12);
        answerTries = 0;
    }
    if (answerIn-- > 0) {
        if (chance(busy, 0.004))
            busyAction();
        return;
    }
    answerIn = uniform(answers, 2, 10);
    if (++answerTries > 25) {
        // Nothing a user does closes it: that is a fault of its own.
        fail(QString("a %1 could not be closed").arg(target->metaObject()->className()));
        QPointer<QWidget> stuck(target);
        post([stuck] {
            if (stuck)
                stuck->close();
        });
        return;
    }
    if (popup)
        answerPopup(popup);
    else
        answerModal(modal);
}

void WindowExerciser::answerModal(QWidget* modal)
{
    QPointer<QWidget> dialog(modal);
    if (auto* files = qobject_cast<QFileDialog*>(modal)) {
        // A real file dialog (from a dialog's browse button) is left without choosing:
        // its own buttons would make folders wherever it points.
        note("  file dialog cancelled");
        QPointer<QFileDialog> guarded(files);
        post([guarded] {
            if (guarded)
                guarded->reject();
        });
        return;
    }
    if (chance(answers, 0.08)) {
        handOver(answers);
        return;
    }
    QStringList labels;
    for (auto* label : modal->findChildren<QLabel*>())
        if (label->isVisible() && !label->text().isEmpty())
            labels << label->text().left(80);
    int const kind = uniform(answers, 0, 9);
    if (kind < 2) {
        // A control inside the dialog is changed first.
        std::vector<QWidget*> controls;
        for (QWidget* w : reachableOf<QWidget>(modal))
            if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w) || qobject_cast<QComboBox*>(w)
                || qobject_cast<QSpinBox*>(w)
                || (qobject_cast<QAbstractButton*>(w) && !w->objectName().endsWith("Button")))
                controls.push_back(w);
        if (controls.empty())
            return;
        QPointer<QWidget> control = oneOf(answers, controls);
        int const value = uniform(answers, 0, 1000);
        note(QString("  in %1: %2 \"%3\"")
                 .arg(modal->metaObject()->className(), control->metaObject()->className(), control->objectName()));
        post([control, value] {
            if (!control)
                return;
            if (auto* combo = qobject_cast<QComboBox*>(control.data()); combo && combo->count() > 0)
                combo->setCurrentIndex(value % combo->count());
            else if (auto* spin = qobject_cast<QSpinBox*>(control.data()))
                spin->setValue(spin->minimum() + value % (spin->maximum() - spin->minimum() + 1));
            else if (auto* button = qobject_cast<QAbstractButton*>(control.data()))
                QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        });
        return;
    }
    if (kind < 4) {
        int const code = kind == 2 ? Qt::Key_Escape : Qt::Key_Return;
        note(QString("  %1 answered with %2: %3")
                 .arg(modal->metaObject()->className(), kind == 2 ? "Escape" : "Return", labels.join(" | ")));
        post([dialog, code] {
            if (!dialog)
                return;
            QWidget* focus = QApplication::focusWidget();
            QWidget* target = focus && dialog->isAncestorOf(focus) ? focus : dialog.data();
            QTest::keyClick(target, Qt::Key(code));
        });
        return;
    }
    std::vector<QAbstractButton*> buttons;
    for (QAbstractButton* button : reachableOf<QAbstractButton>(modal))
        if (button->isEnabled() && button->objectName().endsWith("Button"))
            buttons.push_back(button);
    if (buttons.empty())
        return;
    QPointer<QAbstractButton> button = oneOf(answers, buttons);
    note(QString("  %1 answered with %2: %3")
             .arg(modal->metaObject()->className(), button->objectName(), labels.join(" | ")));
    post([button] {
        if (button)
            QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    });
}

void WindowExerciser::answerPopup(QWidget* popup)
{
    QPointer<QWidget> guarded(popup);
    if (auto* menu = qobject_cast<QMenu*>(popup)) {
        std::vector<QAction*> items;
        for (QAction* action : menu->actions())
            if (action->isVisible() && action->isEnabled() && !action->isSeparator())
                items.push_back(action);
        if (!items.empty() && chance(answers, 0.6)) {
            QAction* item = oneOf(answers, items);
            QPoint const at = menu->actionGeometry(item).center();
            note("  menu item: " + item->text());
            post([guarded, at] {
                if (guarded)
                    QTest::mouseClick(guarded, Qt::LeftButton, Qt::NoModifier, at);
            });
            return;
        }
    }
    if (chance(answers, 0.5)) {
        QPoint const at = anyPoint(answers, popup);
        note(QString("  click in %1").arg(popup->metaObject()->className()));
        post([guarded, at] {
            if (!guarded)
                return;
            QWidget* child = guarded->childAt(at);
            QWidget* target = child ? child : guarded.data();
            QPoint const local = target->mapFrom(guarded, at);
            QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, local);
            if (guarded)
                QTest::mouseRelease(target == guarded || guarded->isAncestorOf(target) ? target : guarded.data(),
                    Qt::LeftButton, Qt::NoModifier, local);
        });
        return;
    }
    note(QString("  %1 closed with Escape").arg(popup->metaObject()->className()));
    post([guarded] {
        if (guarded)
            QTest::keyClick(guarded, Qt::Key_Escape);
    });
}

void WindowExerciser::busyAction()
{
    switch (uniform(busy, 0, 7)) {
    case 0:
    case 1:
        handOver(busy);
        break;
    case 2: {
        std::vector<KeyPress> const keys { { Qt::Key_Escape, {} }, { Qt::Key_Return, {} }, { Qt::Key_N, {} },
            { Qt::Key_Z, Qt::ControlModifier }, { Qt::Key_S, Qt::ControlModifier }, { Qt::Key_N, Qt::ControlModifier },
            { Qt::Key_B, Qt::ControlModifier } };
        KeyPress const press = oneOf(busy, keys);
        note(QString("  busy: key %1").arg(QKeySequence(press.key | int(press.modifiers)).toString()));
        post([this, press] { key(press.key, press.modifiers); });
        break;
    }
    case 3:
        for (ProgressDialog* progress : window->findChildren<ProgressDialog*>())
            if (progress->isVisible()) {
                std::vector<QAbstractButton*> const buttons = reachableOf<QAbstractButton>(progress);
                if (buttons.empty())
                    break;
                QPointer<QAbstractButton> cancel = buttons.front();
                note("  busy: progress cancelled");
                post([cancel] {
                    if (cancel)
                        QTest::mouseClick(cancel, Qt::LeftButton);
                });
                break;
            }
        break;
    case 4: {
        std::vector<QWidget*> const widgets = reachableOf<QWidget>(window->form()->centralWidget);
        if (widgets.empty())
            break;
        QPointer<QWidget> target = oneOf(busy, widgets);
        QPoint const at = anyPoint(busy, target);
        note("  busy: click on the window");
        post([this, target, at] {
            if (target)
                click(target, at);
        });
        break;
    }
    default:
        break;
    }
}

// --- Waiting and checking

bool WindowExerciser::idle() const
{
    if (!window)
        return true;
    if (posted || QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return false;
    if (window->isBusy() || window->hasWaitingWork() || SeriesFiles::progressShown(*window))
        return false;
    return !window->form()->actionStopBatchProcess->isEnabled();
}

bool WindowExerciser::settle(int limit)
{
    QElapsedTimer waited;
    waited.start();
    int calm = 0;
    bool stopped = false;
    while (waited.elapsed() < limit) {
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
            stopped = true;
            note("  a long batch run is stopped");
            if (QWidget* button = window->form()->mainToolBar->widgetForAction(window->form()->actionStopBatchProcess))
                click(button, button->rect().center());
        }
    }
    QWidget* modal = QApplication::activeModalWidget();
    fail(QString("the window was not idle after %1 s (modal: %2, job: %3, progress: %4, waiting: %5)")
             .arg(limit / 1000)
             .arg(modal ? modal->metaObject()->className() : "none")
             .arg(window->isBusy())
             .arg(SeriesFiles::progressShown(*window))
             .arg(window->hasWaitingWork()));
    return false;
}

void WindowExerciser::checkAll()
{
    // The pointer leaves the panels: hovered presets and history rows give the edited preset back.
    moveAway();
    QTest::qWait(5);
    if (!idle())
        return;
    checkRows();
    checkOutputs();
    checkUntouched();
}

void WindowExerciser::checkRows()
{
    if (!failed.isEmpty() || !window)
        return;
    MainWindow const& w = *window;
    Ui::MainWindow* ui = w.form();
    PresetPtr const preset = w.preset();
    if (preset != Presets::current)
        return fail("the preset being edited is not Presets::current");
    HistoryPanel* history = ui->historyPanel;
    std::shared_ptr<HDRImage> const document = w.document();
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
    if (list->count() != int(preset->masks.size()) + 1)
        return fail(QString("%1 mask rows for %2 masks").arg(list->count() - 1).arg(preset->masks.size()));
    QSet<int> maskSlots;
    for (MaskPresetPtr const& mask : preset->masks) {
        if (!mask || mask->maskIndex < 1 || mask->maskIndex > 12 || maskSlots.contains(mask->maskIndex))
            return fail("a mask of the preset has no slot of its own");
        maskSlots.insert(mask->maskIndex);
    }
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
    for (std::shared_ptr<HDRImage> const& image : { document, canvas->shown(), canvas->preview() })
        if (image && image->currentMask != current)
            return fail(QString("an image of the canvas edits mask %1, the panel mask %2")
                            .arg(image->currentMask)
                            .arg(current));
    if (canvas->document() != document)
        return fail("the canvas shows another picture than the window's");
    if (history->shownList() != current)
        return fail(QString("the history shows list %1 for mask %2").arg(history->shownList()).arg(current));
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
    MaskPresetPtr const live = current == 0 ? MaskPresetPtr(preset) : preset->maskPresetAtIndex(current);
    if (shown->count() == 0 || shown->currentRow() < 0 || shown->currentRow() >= shown->count())
        return fail(QString("history list %1 has %2 rows and current row %3")
                        .arg(current)
                        .arg(shown->count())
                        .arg(shown->currentRow()));
    if (shown->preset != live)
        return fail(QString("history list %1 records another object than the one edited").arg(current));
    if (history->list(0)->preset != preset)
        return fail("the picture's history records another preset than the one edited");
    MaskPresetPtr const state = shown->selectdedPreset() ? shown->selectdedPreset()->cloneWithoutMasks() : nullptr;
    // A mask's enabled box is no history step: the state on screen may differ there.
    if (state)
        state->enabled = live->enabled;
    if (!state || !state->equalsWithoutMasks(*live))
        return fail(QString("the current history row \"%1\" of list %2 is not the state on screen (%3)")
                        .arg(shown->item(shown->currentRow())->text())
                        .arg(current)
                        .arg(state ? difference(*state, *live) : QString("no state")));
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

void WindowExerciser::checkOutputs()
{
    if (!failed.isEmpty())
        return;
    static QRegularExpression const expected("^(out/[ipl]\\d+\\.(jpg|tif|obxx)|batch/results/.*\\.(jpg|tif))$");
    readingOutputs = true;
    struct Done {
        ~Done() { readingOutputs = false; }
    } done;
    QHash<QString, FileState> now = listing(outputs, {}, true);
    now.insert(listing(root.filePath("batch/results"), {}, true));
    for (auto it = outputsBefore.cbegin(); it != outputsBefore.cend(); ++it)
        if (!now.contains(it.key()))
            return fail("a saved file disappeared: " + it.key());
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        if (outputsBefore.value(it.key()) == it.value())
            continue;
        QString const path = it.key();
        QString const name = root.relativeFilePath(path);
        if (!expected.match(name).hasMatch())
            return fail("a file nobody asked for: " + name);
        if (!name.endsWith(".obxx")) {
            QImageReader reader(path);
            QImage const picture = reader.read();
            if (picture.isNull())
                return fail(QString("%1 does not open: %2").arg(name, reader.errorString()));
            bool const batch = name.startsWith("batch/");
            if ((batch && picture.size() != QSize(Road::width, Road::height))
                || (!batch && !sizesSeen.contains(sizeText(picture.size()))))
                return fail(QString("%1 is %2, the picture was %3")
                                .arg(name, sizeText(picture.size()), QStringList(sizesSeen.values()).join(" or ")));
            note("  checked " + name + " " + sizeText(picture.size()));
            continue;
        }
        std::shared_ptr<HDRImage> const loaded = HDRImage::fromFile(path);
        if (!loaded || loaded->width() <= 0 || !loaded->preset || !loaded->errorText.isEmpty())
            return fail(QString("%1 does not reopen: %2").arg(name, loaded ? loaded->errorText : QString()));
        std::shared_ptr<HDRImage> const document = window ? window->document() : nullptr;
        if (document && document->projectFileName == path && !window->projectIsModified()) {
            if (loaded->width() != document->width() || loaded->height() != document->height())
                return fail(QString("%1 reopens as %2x%3, the picture is %4x%5")
                                .arg(name)
                                .arg(loaded->width())
                                .arg(loaded->height())
                                .arg(document->width())
                                .arg(document->height()));
            // Which mask row is selected is no part of a project, but a selected mask that is not
            // yet painted covers the whole picture: the reopened project is compared with the
            // same row selected.
            loaded->setCurrentMask(document->currentMask);
            QByteArray const reopened = rendered(*loaded, Parameters(*loaded->preset));
            QByteArray const shown = rendered(*document, Parameters(*window->preset()));
            if (reopened != shown) {
                int differing = 0, most = 0;
                for (int i = 0; i < std::min(reopened.size(), shown.size()); ++i)
                    if (reopened[i] != shown[i]) {
                        ++differing;
                        most = std::max(most, std::abs(int(quint8(reopened[i])) - int(quint8(shown[i]))));
                    }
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
    outputsBefore = now;
    sizesSeen.clear();
    noteSize();
}

void WindowExerciser::checkUntouched()
{
    if (!failed.isEmpty())
        return;
    QString const home = QDir::homePath();
    QHash<QString, FileState> const now = listing(home, ownPlaces(), true);
    QStringList touched;
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        if (homeBefore.value(it.key()) != it.value())
            touched << it.key();
    for (auto it = homeBefore.cbegin(); it != homeBefore.cend(); ++it)
        if (!now.contains(it.key()))
            touched << it.key();
    for (auto it = inputsBefore.cbegin(); it != inputsBefore.cend(); ++it) {
        QFileInfo const info(it.key());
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
    return { root.absolutePath(), home + "/tmp", home + "/config/Ombrix", home + "/data/Ombrix", home + "/.cache",
        home + "/Documents/Ombrix/Presets", home + "/config/QtProject.conf" };
}

QHash<QString, WindowExerciser::FileState> WindowExerciser::listing(
    QString const& root, QStringList const& skipped, bool recursive)
{
    QHash<QString, FileState> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (it.hasNext()) {
        QString const path = it.next();
        if (std::any_of(skipped.begin(), skipped.end(),
                [&path](QString const& place) { return path == place || path.startsWith(place + "/"); }))
            continue;
        QFileInfo const info = it.fileInfo();
        files.insert(path, { info.size(), info.lastModified().toMSecsSinceEpoch() });
    }
    return files;
}

void WindowExerciser::noteSize()
{
    if (window && window->document())
        sizesSeen.insert(QString("%1x%2").arg(window->document()->width()).arg(window->document()->height()));
}

void WindowExerciser::fail(QString const& text)
{
    if (!failed.isEmpty())
        return;
    failed = QString("seed %1, step %2: %3").arg(seed).arg(step).arg(text);
    note("FAILED: " + failed);
}

void WindowExerciser::note(QString const& text)
{
    log << text;
    if (log.size() > 200)
        log.removeFirst();
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}
