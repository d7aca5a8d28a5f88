#pragma once

// Files dragged from a file manager onto a widget and dropped there.

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QStringList>
#include <QUrl>
#include <QWidget>

namespace FileDrop {

inline void setFiles(QMimeData& data, QStringList const& files)
{
    QList<QUrl> urls;
    for (QString const& file : files)
        urls << QUrl::fromLocalFile(file);
    data.setUrls(urls);
}

// True when the widget would take the files dragged over it at the point.
inline bool dragOver(QWidget* widget, QStringList const& files, QPoint at)
{
    QMimeData data;
    setFiles(data, files);
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &enter);
    return enter.isAccepted();
}

// Drags the files over the widget and drops them when it takes them; true when it took the drop.
inline bool drop(QWidget* widget, QStringList const& files, QPoint at)
{
    if (!dragOver(widget, files, at))
        return false;
    QMimeData data;
    setFiles(data, files);
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QApplication::sendEvent(widget, &drop);
    return drop.isAccepted();
}

} // namespace FileDrop
