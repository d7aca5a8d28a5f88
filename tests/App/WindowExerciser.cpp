/*
 * Drives a real main window with random user actions drawn from a seed and stops at the first
 * broken rule. run() notes the state of the folders, opens a window and then repeats: one weighted
 * step, a new window if the old one closed, and often a wait for idle followed by the rule checks.
 * File dialogs are replaced by functions that draw their answers, sometimes handing over a command
 * line while the dialog is up. Failures from all these places meet in fail(), whose stored text
 * ends the loop and decides the result.
 */
#include "App/WindowExerciser.h"

#include "App/MainWindow.h"
#include "ui_MainWindow.h"

#include "App/RunGuard.h"
#include "App/Startup.h"
#include "App/WindowExerciserSupport.h"
#include "Editor/ImageArea.h"
#include "ExerciseFiles.h"
#include "common/StackText.h"

#include "HDR-Engine/HDRImage.h"
#include "Panels/HistoryPanel.h"
#include "Panels/HistoryWidget.h"
#include "Panels/MasksPanel.h"
#include "Widgets/Settings.h"

#include <QApplication>
#include <QFileInfo>
#include <QListWidget>
#include <QTest>

#include <cstdio>

using namespace ExerciserSupport;

namespace {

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
// Counts the entries up to and including "-q". With goodOnly set, handOverWords draws from indexes
// 0 to 18, so a new valid option belongs before "No such preset" and raises this number.
int const validOptions = 19;

} // namespace

// Three random streams come from the one seed, so a dialog that asks once more or once less does
// not shift the choice of later steps. The same seed gives each stream the same start.
WindowExerciser::WindowExerciser(quint64 seed_, QString const& folder)
    : steps(seed_)
    , answers(seed_ * 0x9E3779B97F4A7C15ull + 1)
    , busy(seed_ ^ 0xD1B54A32D192ED03ull)
    , seed(seed_)
    , root(folder)
    , inputs(folder + "/in")
    , outputs(folder + "/out")
{
    // The inputs, the batch series and the settings are in place before any window exists, because
    // a window may read them as soon as it opens.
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

    installWarningRecorder();

    // Set up here but started in run(), once there is a window for tick() to work on.
    driver.setInterval(10);
    connect(&driver, &QTimer::timeout, this, &WindowExerciser::tick);
}

WindowExerciser::~WindowExerciser()
{
    // The timer stops first so that no tick meets a half-closed window. The warning recorder goes
    // last and so still hears what closing the window brings up.
    driver.stop();
    closeWindow();
    removeWarningRecorder();
}

// --- Window life

void WindowExerciser::openWindow()
{
    window = std::make_unique<MainWindow>(nullptr);
    // The masks list never loses its current row while it holds rows; the stack that took it
    // there names the road.
    QListWidget* const maskRows = window->form()->masksPanel->list();
    connect(maskRows, &QListWidget::currentRowChanged, this, [this, maskRows](int row) {
        if (row < 0 && maskRows->count() > 0)
            fail(QString("the masks list lost its current row with %1 rows left, from:\n%2")
                     .arg(maskRows->count())
                     .arg(stackText()));
    });
    MainWindow::FileDialogs& dialogs = window->fileDialogs;
    dialogs.openFileNames = [this](QWidget*, QString const&, QString const&, QString const&, QString*) {
        noteSize();
        // Hands a command line over while the window is waiting for its dialog, a moment that
        // ordinary steps would not reach.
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
            // Of ten draws, 0 to 4 open a saved project, 5 and 6 a shortened copy, 7 the noise
            // file, 8 a path under a name for a missing file, and 9 cancels. With nothing saved
            // yet, 0 to 6 cancel as well.
            int const kind = uniform(answers, 0, 9);
            if (kind < 5 && !projects.isEmpty()) {
                answer = projects[uniform(answers, 0, projects.size() - 1)];
            } else if (kind < 7 && !projects.isEmpty()) {
                QString const source = projects[uniform(answers, 0, projects.size() - 1)];
                // The running number gives each shortened copy a file of its own, so the saved
                // project and earlier copies stay as they are.
                answer = inputs + QString("/damaged/cut%1.obxx").arg(++outputNumber);
                // Keeps between one and nine tenths of the file: a draw of 3 leaves 300 bytes of
                // 1000.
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
    // The project check compares the reopened project with the picture as the save found it.
    // The canvas rule compares what the canvas shows with the picture the save found.
    window->projectSaveProbe = [this](QString const& path) {
        std::shared_ptr<HDRImage> const document = window->document();
        if (!document)
            return;
        SavedPicture saved;
        saved.document = document;
        // A copy, because later steps go on editing the document while this record must stay as
        // the save found it.
        saved.copy = document->cloneHDR();
        ImageArea* canvas = window->form()->imageArea;
        // Copied only when the canvas shows another picture than the document; otherwise
        // saved.shown stays as it was created.
        if (std::shared_ptr<HDRImage> const shown = canvas->shown(); shown && shown != document)
            saved.shown = shown->cloneHDR();
        saved.scale = canvas->getScaleFactor();
        saved.canvas = steadyCanvas(false);
        saved.overlay = canvas->maskOverlay();
        saved.step = step;
        // Filed under the absolute path, so a second save to the same project replaces the earlier
        // record.
        savedPictures[QFileInfo(path).absoluteFilePath()] = saved;
    };
    dialogs.saveFileName
        = [this](QWidget*, QString const& caption, QString const&, QString const& filters, QString* selected) {
              noteSize();
              if (chance(answers, 0.1))
                  handOver(answers);
              QString answer;
              if (filters.contains("obxx")) {
                  // Draws 0 to 6 pick one of four names, so projects are soon overwritten. 7 names
                  // a folder that is not there, and 8 and 9 leave the answer null, which means
                  // cancelled.
                  int const kind = uniform(answers, 0, 9);
                  if (kind < 7)
                      answer = outputs + QString("/p%1.obxx").arg(uniform(answers, 0, 3));
                  else if (kind == 7)
                      answer = outputs + "/missing/p.obxx";
              } else {
                  // Of twelve draws, 0 to 3 give .jpg, 4 to 6 .tif, 7 and 8 a name without suffix,
                  // 9 .png, 10 a folder that is not there, and 11 cancels.
                  int const kind = uniform(answers, 0, 11);
                  QString const name = outputs + QString("/i%1").arg(uniform(answers, 0, 5));
                  if (kind < 4)
                      answer = name + ".jpg";
                  else if (kind < 7)
                      answer = name + ".tif";
                  else if (kind < 9) {
                      answer = name;
                      // Without a suffix the format can come only from the chosen filter. The
                      // caller may pass no place to put it.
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

    // Takes the same instance name as the sender in handOver(), which is how lines sent there
    // reach this window.
    guard = std::make_unique<RunGuard>("Ombrix Pro 2");
    if (!guard->tryToRun())
        fail("the exerciser's window could not own the instance: " + guard->errorMessage());
    Startup::performHandOvers(*guard, *window);

    window->show();
    QWidget* top = frame();
    top->showNormal();
    // A fixed size and place, so that positions drawn from a seed fall on the same spots in a
    // replay.
    top->setGeometry(20, 20, 1500, 950);
    QApplication::setActiveWindow(top);
    if (!QTest::qWaitForWindowExposed(top))
        fail("the window was not shown");
    QTest::qWait(50);
}

void WindowExerciser::closeWindow()
{
    // The guard goes before the window, so that no hand-over can be delivered to a window already
    // deleted.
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
    // These listings are the "before" side of the file rules, so they are taken before the first
    // window can write anything. The batch results folder is left out because it is meant to fill.
    homeBefore = listing(home, ownPlaces(), true);
    inputsBefore = listing(inputs, {}, true);
    inputsBefore.insert(listing(root.filePath("batch"), { root.filePath("batch/results") }, false));

    openWindow();
    // Started before the first step, since both the time limit and the step notes read it.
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
        // In about one step of five there is no wait, so the next action meets a window that may
        // still be working. The rules are checked only after settle() reports success.
        if (chance(steps, 0.8) && settle(90000))
            checkAll();
        if (!warnings.isEmpty())
            fail("Qt warning: " + warnings.join(" | "));
    }
    if (failed.isEmpty()) {
        // Goes through a copy, as letting a key go may change heldKeys during the loop. Keys still
        // down could otherwise keep the window from its resting state.
        for (int held : QSet<int>(heldKeys))
            key(held, Qt::NoModifier, false, true);
        // Here a window that does not come to rest is a failure in itself, with a longer wait than
        // between steps.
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
        note(QString("step %1 (%2 s): a picture").arg(step).arg(double(clock.elapsed()) / 1000.0, 0, 'f', 1) + state());
        stepPicture();
        return;
    }
    struct Choice {
        int weight;
        char const* name;
        void (WindowExerciser::*act)();
    };
    // The weights add up to 125, so "canvas" comes in 12 of 125 draws. "chart" and "curve" have no
    // function because they share stepChart, which takes the control's name; they must be caught
    // by name before the call through the pointer.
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
        { 5, "shortcut then act", &WindowExerciser::stepShortcutThenAct },
        { 3, "turn", &WindowExerciser::stepTurn },
        { 6, "save keys", &WindowExerciser::stepSaveKeys },
        { 4, "open", &WindowExerciser::stepOpen },
        { 3, "drop", &WindowExerciser::stepDrop },
        { 6, "hand over", &WindowExerciser::stepHandOver },
        { 6, "any widget", &WindowExerciser::stepAnyWidget },
        { 2, "window", &WindowExerciser::stepWindow },
        { 2, "close", &WindowExerciser::stepClose },
        { 3, "wait", &WindowExerciser::stepWait },
    };
    int total = 0;
    for (Choice const& c : choices)
        total += c.weight;
    int pick = uniform(steps, 0, total - 1);
    for (Choice const& c : choices) {
        // Walks down the weights until the draw falls inside one. A pick of 30 loses 12 for
        // "canvas" and 12 for "paint", and the remaining 6 is below the 10 of "mask command".
        if (pick >= c.weight) {
            pick -= c.weight;
            continue;
        }
        // Noted before the action runs, so the output names the step even if the program dies in
        // it.
        note(QString("step %1 (%2 s): %3").arg(step).arg(double(clock.elapsed()) / 1000.0, 0, 'f', 1).arg(c.name)
            + state());
        if (QString(c.name) == "chart")
            stepChart("LCHControl");
        else if (QString(c.name) == "curve")
            stepChart("CurveControl");
        else
            (this->*c.act)();
        return;
    }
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
    // Four names per suffix, so that later lines write over the results of earlier ones.
    return outputs + QString("/l%1.%2").arg(uniform(random, 0, 3)).arg(suffix);
}

QStringList WindowExerciser::handOverWords(Random& random)
{
    // The first word stands for the program's name, as in a real argument list; the note in
    // handOver() leaves it out.
    QStringList words { "ombrix-pro" };
    for (int i = uniform(random, 0, 3); i > 0; --i) {
        int const last = goodOnly ? validOptions - 1 : int(lineOptions.size()) - 1;
        // An entry may hold two words, an option and its value, and goes in whole. The same option
        // can be drawn twice.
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
    // A second guard under the owner's name plays the later launch. It does not try to own the
    // instance, it just sends its words with the folder that relative names are taken from.
    RunGuard sender("Ombrix Pro 2");
    if (!sender.sendToInstance(words, inputs, 20000))
        fail("a hand-over was not taken: " + sender.errorMessage());
}

void WindowExerciser::noteSize()
{
    // Called at each step and each file dialog, so a picture size that lasts for a short while has
    // more chances of being recorded.
    if (window && window->document())
        sizesSeen.insert(QString("%1x%2").arg(window->document()->width()).arg(window->document()->height()));
}

void WindowExerciser::fail(QString const& text)
{
    // The first failure is kept, as later ones may merely follow from it. Callers are not
    // interrupted: run() sees the text and ends the loop.
    if (!failed.isEmpty())
        return;
    failed = QString("seed %1, step %2: %3").arg(seed).arg(step).arg(text);
    note("FAILED: " + failed);
}

void WindowExerciser::note(QString const& text)
{
    // Keeps the latest 200 notes in memory, while the printed output has them all. Flushing each
    // line makes sure the last ones are not lost in a crash.
    log << text;
    if (log.size() > 200)
        log.removeFirst();
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}
