#pragma once

#include "Widgets/Style.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QStyle>

// The program's own look for the life of the object, as start-up sets it: its style sheet,
// palette, the Windows style and the interface font. The application's earlier look comes back after.
class ProgramLook {
public:
    ProgramLook()
        : font(QApplication::font())
        , palette(QApplication::palette())
        , sheet(qApp->styleSheet())
        , style(QApplication::style()->objectName())
    {
        qApp->setStyleSheet(defaultStyle());
        QApplication::setStyle("Windows");
        QApplication::setFont(interfaceFont());
    }
    ~ProgramLook()
    {
        qApp->setStyleSheet(sheet);
        QApplication::setStyle(style);
        QApplication::setFont(font);
        QApplication::setPalette(palette);
    }
    ProgramLook(ProgramLook const&) = delete;
    ProgramLook& operator=(ProgramLook const&) = delete;

private:
    QFont const font;
    QPalette const palette;
    QString const sheet;
    QString const style;
};
