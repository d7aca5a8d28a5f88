// Renders the single-colour SVG glyphs of the widget toolkit to PNG files.
//
//   ombrix_svgrender <list> <svg folder> <output folder>
//
// Each list line: resource path, SVG file, width x height at 1x, colour #aarrggbb or "-".
// Writes the PNG at 1x and at twice the size with "@2x" before ".png". The glyph's
// shape (its alpha) is kept and filled with the colour; "-" keeps the drawing's own colours.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTextStream>

#include <cstdio>

static bool render(QString const& svg, QSize size, QColor const& color, QString const& out)
{
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(svg));
        return false;
    }
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    if (color.isValid()) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
    }
    painter.end();
    QDir().mkpath(QFileInfo(out).absolutePath());
    if (!image.save(out, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
        return false;
    }
    return true;
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <list> <svg folder> <output folder>\n", argv[0]);
        return 2;
    }
    QFile list(QString::fromLocal8Bit(argv[1]));
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    QDir svgDir(QString::fromLocal8Bit(argv[2]));
    QDir outDir(QString::fromLocal8Bit(argv[3]));
    QTextStream in(&list);
    int lineNumber = 0;
    while (!in.atEnd()) {
        QString const line = in.readLine().trimmed();
        ++lineNumber;
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        QStringList const f = line.split(' ', Qt::SkipEmptyParts);
        QStringList const wh = f.value(2).split('x');
        QSize const size(wh.value(0).toInt(), wh.value(1).toInt());
        bool const ownColours = f.value(3) == "-";
        QColor const color = ownColours ? QColor() : QColor(f.value(3));
        if (f.size() != 4 || size.isEmpty() || !(ownColours || color.isValid())) {
            std::fprintf(stderr, "%s:%d: expected <resource> <svg> <w>x<h> <#aarrggbb or ->\n", argv[1], lineNumber);
            return 1;
        }
        QString const res = f[0];
        QString res2 = res;
        res2.replace(QRegularExpression("\\.png$"), "@2x.png");
        if (!render(svgDir.filePath(f[1]), size, color, outDir.filePath(res))
            || !render(svgDir.filePath(f[1]), size * 2, color, outDir.filePath(res2)))
            return 1;
    }
    return 0;
}
