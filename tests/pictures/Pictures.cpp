// Builds every widget and dialog of the user interface with fixed data and saves one PNG
// of each (grab()) into the folder given on the command line, for people to look at.
//
//   ombrix-pictures <folder>
//
// scripts/pictures.sh runs it under Xvfb. Each folder's pictures live in <Folder>Pictures.cpp.

#include "pictures/PictureSupport.h"

#include "Core/Dispatcher.h"
#include "Widgets/FramelessDialog.h"
#include "Widgets/Style.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>
#include <map>

namespace {

QDir out;
int failures = 0;

std::map<QString, std::function<void()>>& sets()
{
    static std::map<QString, std::function<void()>> all;
    return all;
}

} // namespace

PictureSet::PictureSet(QString const& name, std::function<void()> build)
{
    sets()[name] = std::move(build);
}

void settle(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void save(QWidget* widget, QString const& name)
{
    settle();
    QString const path = out.filePath(name + ".png");
    if (!widget->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++failures;
        return;
    }
    std::printf("%s %dx%d\n", qPrintable(path), widget->width(), widget->height());
}

void dialogPicture(FramelessDialog* dialog, QString const& name)
{
    dialog->show();
    save(dialog, name);
    dialog->close();
    delete dialog;
}

int main(int argc, char** argv)
{
    // The frame writes its keys into the settings: keep them out of the user's home. A static
    // built before the settings store outlives it, so the store writes before the removal.
    static QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    out = QDir(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(".")) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    QApplication::setStyle(QStyleFactory::create("Windows"));
    QApplication::setFont(interfaceFont());
    app.setStyleSheet(defaultStyle());
    Dispatcher::instance();

    for (auto const& set : sets())
        set.second();
    return failures == 0 ? 0 : 1;
}
