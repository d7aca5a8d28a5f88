#pragma once

// A button whose key clicks it at once. Qt shows a shortcut's press and clicks about 100 ms
// later, also when a job has disabled the button meanwhile or a history step has replaced
// what the click acts on; the click must belong to the moment of the key. While a mouse button
// is held the key does nothing.

class QAbstractButton;

void clickOnShortcutAtOnce(QAbstractButton* button);
