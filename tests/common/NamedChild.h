#pragma once

// A child looked up by its object name must be there: a missing one (a renamed widget) fails
// the test instead of letting it skip its part quietly.

#include <QObject>
#include <QString>

#include <gtest/gtest.h>

#include <type_traits>

template <class Type> Type* namedChild(QObject const* parent, QString const& name)
{
    Type* child = parent ? parent->findChild<Type*>(name) : nullptr;
    if (!child)
        ADD_FAILURE() << "no " << Type::staticMetaObject.className() << " named \"" << name.toStdString() << "\" in "
                      << (parent ? parent->metaObject()->className() : "nothing");
    return child;
}

// parent: a QObject, or a pointer or smart pointer to one.
template <class Type, class Parent> Type* namedChild(Parent const& parent, QString const& name)
{
    if constexpr (std::is_base_of_v<QObject, Parent>)
        return namedChild<Type>(static_cast<QObject const*>(&parent), name);
    else
        return namedChild<Type>(static_cast<QObject const*>(parent ? &*parent : nullptr), name);
}
