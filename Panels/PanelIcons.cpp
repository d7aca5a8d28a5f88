/*
 * Registers the two resource collections on the first icon request, then tints glyphs through
 * Image::icon and gives tool buttons their shared look.
 */
#include "Panels/PanelIcons.h"

#include "Imaging/Image.h"
#include "Widgets/IccPalette.h"

#include <QToolButton>

static void initPanelResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(panels_mainwindow);
        Q_INIT_RESOURCE(editor_panels); // the separator glyph
        return true;
    }();
    (void)done;
}

QIcon panelIcon(QString const& path)
{
    initPanelResources();
    return Image::icon(path, Qt::white, 170, 210, 50);
}

QIcon removeIcon(QString const& path)
{
    initPanelResources();
    return Image::icon(path, monitorColor(255, 64, 64, 255), 210, 255, 100);
}

void setUpToolButton(QToolButton* button, QIcon const& icon)
{
    button->setText(QString());
    button->setAutoRaise(true);
    button->setIconSize(QSize(16, 16));
    button->setIcon(icon);
}

void setUpSeparatorButton(QToolButton* button)
{
    setUpToolButton(button, panelIcon(":/MainWindow/Resources/Separator_16.png"));
    // setUpToolButton has just set 16 x 16, so the narrow size has to come after it.
    button->setIconSize(QSize(2, 16));
}
