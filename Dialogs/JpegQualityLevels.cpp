/*
 * Fills a list with named quality levels and ties it to a spin box in both directions, using one
 * table of values whose order is that of the list rows.
 */
#include "Dialogs/JpegQualityLevels.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QSpinBox>

namespace {

// Spin-box values of the named levels, in list order; "Other" follows them.
constexpr int levelQuality[] = { 100, 90, 75, 50 };
constexpr int levelCount = 4;
constexpr int otherLevel = 4;

QString text(char const* source)
{
    return QCoreApplication::translate("JpegQualityLevels", source);
}

} // namespace

namespace JpegQualityLevels {

void addTo(QComboBox* list)
{
    list->addItem(text("Best"), levelQuality[0]);
    list->addItem(text("High"), levelQuality[1]);
    list->addItem(text("Medium"), levelQuality[2]);
    list->addItem(text("Low"), levelQuality[3]);
    list->addItem(text("Other"), 0);
}

void link(QComboBox* list, QSpinBox* spinBox)
{
    QObject::connect(list, qOverload<int>(&QComboBox::currentIndexChanged), spinBox, [spinBox](int index) {
        // "Other" (or no selection) keeps the typed value.
        if (index >= 0 && index < levelCount)
            spinBox->setValue(levelQuality[index]);
    });
    // Choosing "High" sets 90, which selects row 1 again; an unchanged index emits no signal, so
    // the exchange stops. Typing 80 matches no level and selects row 4, which leaves the 80 alone.
    QObject::connect(spinBox, qOverload<int>(&QSpinBox::valueChanged), list, [list](int value) {
        int level = otherLevel;
        for (int i = 0; i < levelCount; ++i)
            if (levelQuality[i] == value)
                level = i;
        list->setCurrentIndex(level);
    });
}

} // namespace JpegQualityLevels
