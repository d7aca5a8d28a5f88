/*
 * Turns the style sheet template into the sheet Qt gets. defaultStyle registers the resources,
 * reads the template, sets the application palette and passes the text to updateStyle, which fills
 * in colours and then resolves the density markers. Both take their colours from the shared
 * IccPalette, so sheet and palette agree.
 */
#include "Widgets/Style.h"

#include "Widgets/IccPalette.h"

#include <QApplication>
#include <QFile>
#include <QPalette>

static void initResources()
{
    Q_INIT_RESOURCE(widgets);
}

void initWidgetResources()
{
    // The static's initialiser runs on the first call only; later calls skip the registration.
    static bool const done = (initResources(), true);
    (void)done;
}

QFont interfaceFont()
{
    QFont font("DejaVu Sans");
    font.setPixelSize(11);
    return font;
}

QString updateStyle(QString text, qreal devicePixelRatio)
{
    IccPalette const& palette = IccPalette::instance();
    for (int i = 0; i < IccPalette::colorCount; ++i) {
        auto const c = IccPalette::Color(i);
        // Colours skipped here keep their placeholder in the text.
        if (IccPalette::hasDisplay(c) && c != IccPalette::lightSlider)
            text.replace('<' + IccPalette::name(c) + '>', palette.display(c).name(QColor::HexArgb));
    }
    if (devicePixelRatio > 1.0) {
        text.replace("/$", "/*").replace("$/", "*/").replace("/?", "").replace("?/", "");
    } else {
        text.replace("/$", "").replace("$/", "").replace("/?", "/*").replace("?/", "*/");
    }
    return text;
}

QString updateStyle(QString text)
{
    // Without a GUI application object (a console tool) there is no screen: ratio 1.
    auto const* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return updateStyle(std::move(text), gui ? gui->devicePixelRatio() : 1.0);
}

QString defaultStyle()
{
    initWidgetResources();
    QByteArray bytes;
    QFile file(":/Style.css");
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    // Stops at the first zero byte, or at the end of the data if there is none.
    QString const text = QString::fromLatin1(bytes.constData(), int(qstrnlen(bytes.constData(), uint(bytes.size()))));

    IccPalette const& p = IccPalette::instance();
    // Starts from the current palette, so roles not set below keep their colours.
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Dark, p.display(IccPalette::windowBorder));
    palette.setColor(QPalette::Window, p.display(IccPalette::window));
    palette.setColor(QPalette::WindowText, p.display(IccPalette::text));
    palette.setColor(QPalette::Text, p.display(IccPalette::text));
    palette.setColor(QPalette::HighlightedText, p.display(IccPalette::lightText));
    palette.setColor(QPalette::Highlight, monitorColor(0, 160, 255, 255));
    palette.setColor(QPalette::Disabled, QPalette::Light, QColor(0, 0, 0, 0));
    QApplication::setPalette(palette);
    return updateStyle(text);
}
