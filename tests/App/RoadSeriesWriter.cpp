// Writes the generated three-exposure series into a folder and prints the file paths, one a
// line: the input of the scripts that drive the program from outside.
#include "App/RoadSupport.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 2) {
        QTextStream(stderr) << "usage: road_series_writer FOLDER [PREFIX]\n";
        return 2;
    }
    const QStringList paths = Road::writeSeries(arguments[1], arguments.value(2, "road_"));
    QTextStream out(stdout);
    for (QString const& path : paths)
        out << path << '\n';
    return paths.size() == 3 ? 0 : 1;
}
