#pragma once

// One key of the settings store with the type of its value and its default, declared once
// by the folder that owns the key (ProgramSettings.h here, DialogSettings.h, WindowSettings.h
// and PanelSettings.h in the folders above). Reads and writes go through Settings, on the GUI
// thread. T is bool, int, QString, QStringList or QByteArray.

#include "Widgets/Settings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <type_traits>
#include <utility>

template <typename T> class Setting {
public:
    // A default computed when the key is read (a folder, a translated text).
    using DefaultFunction = T (*)();

    Setting(QString key, T defaultValue)
        : key_(std::move(key))
        , default_(std::move(defaultValue))
    {
    }
    Setting(QString key, DefaultFunction defaultFunction)
        : key_(std::move(key))
        , defaultFunction_(defaultFunction)
    {
    }

    QString const& key() const { return key_; }
    T defaultValue() const { return defaultFunction_ ? defaultFunction_() : default_; }
    // The stored value, or the default when the key is absent.
    T value() const { return converted(Settings::value(key_, QVariant::fromValue(defaultValue()))); }
    void setValue(T const& value) const { Settings::setValue(key_, QVariant::fromValue(value)); }
    bool isStored() const { return Settings::contains(key_); }
    void remove() const { Settings::remove(key_); }

private:
    static T converted(QVariant const& stored)
    {
        if constexpr (std::is_same_v<T, bool>)
            return stored.toBool();
        else if constexpr (std::is_same_v<T, int>)
            return stored.toInt();
        else if constexpr (std::is_same_v<T, QString>)
            return stored.toString();
        else if constexpr (std::is_same_v<T, QStringList>)
            return stored.toStringList();
        else {
            static_assert(std::is_same_v<T, QByteArray>, "a setting holds bool, int, QString, QStringList or bytes");
            return stored.toByteArray();
        }
    }

    QString key_;
    T default_ {};
    DefaultFunction defaultFunction_ = nullptr;
};
