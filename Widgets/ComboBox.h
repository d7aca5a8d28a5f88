#pragma once

// A combo box whose popup list spaces its items by one pixel.

#include <QComboBox>

class ComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ComboBox(QWidget* parent = nullptr);
};
