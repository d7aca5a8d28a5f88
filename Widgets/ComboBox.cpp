/*
 * Sets the popup's item spacing if its view is a QListView.
 */
#include "Widgets/ComboBox.h"

#include <QListView>

ComboBox::ComboBox(QWidget* parent)
    : QComboBox(parent)
{
    if (auto* list = qobject_cast<QListView*>(view()))
        list->setSpacing(1);
}
