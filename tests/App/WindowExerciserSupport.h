#pragma once

// Small helpers of the window exerciser: draws from its generators and the keys it presses.

#include <QAction>
#include <QKeySequence>
#include <QRegularExpression>
#include <QShortcut>
#include <QWidget>

#include <random>
#include <vector>

namespace ExerciserSupport {

inline int uniform(std::mt19937_64& random, int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(random);
}

inline bool chance(std::mt19937_64& random, double p)
{
    return std::uniform_real_distribution<double>(0.0, 1.0)(random) < p;
}

template <class T> T const& oneOf(std::mt19937_64& random, std::vector<T> const& items)
{
    return items[size_t(uniform(random, 0, int(items.size()) - 1))];
}

struct KeyPress {
    int key;
    Qt::KeyboardModifiers modifiers;
};

// Keys a restless user presses besides the window's shortcuts.
inline std::vector<KeyPress> const plainKeys {
    { Qt::Key_0, {} },
    { Qt::Key_1, {} },
    { Qt::Key_3, {} },
    { Qt::Key_5, {} },
    { Qt::Key_7, {} },
    { Qt::Key_9, {} },
    { Qt::Key_BracketLeft, {} },
    { Qt::Key_BracketRight, {} },
    { Qt::Key_BracketLeft, Qt::ControlModifier },
    { Qt::Key_BracketRight, Qt::ControlModifier },
    { Qt::Key_F, {} },
    { Qt::Key_N, {} },
    { Qt::Key_M, {} },
    { Qt::Key_Escape, {} },
    { Qt::Key_Return, {} },
    { Qt::Key_Enter, {} },
    { Qt::Key_Space, {} },
    { Qt::Key_Tab, {} },
    { Qt::Key_Delete, {} },
    { Qt::Key_Backspace, {} },
    { Qt::Key_Up, {} },
    { Qt::Key_Down, {} },
    { Qt::Key_Left, {} },
    { Qt::Key_Right, {} },
    { Qt::Key_PageUp, {} },
    { Qt::Key_PageDown, {} },
    { Qt::Key_Home, {} },
    { Qt::Key_End, {} },
    { Qt::Key_Plus, {} },
    { Qt::Key_Minus, {} },
    { Qt::Key_Z, Qt::ControlModifier },
    { Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier },
    { Qt::Key_A, {} },
    { Qt::Key_X, {} },
};

// Every key sequence of the window's actions and shortcuts, as key and modifiers.
inline std::vector<KeyPress> windowShortcuts(QWidget* top)
{
    std::vector<KeyPress> keys;
    auto add = [&keys](QKeySequence const& sequence) {
        if (sequence.isEmpty())
            return;
        int const combined = sequence[0];
        keys.push_back({ combined & ~int(Qt::KeyboardModifierMask),
            Qt::KeyboardModifiers(combined & int(Qt::KeyboardModifierMask)) });
    };
    for (QAction* action : top->findChildren<QAction*>())
        for (QKeySequence const& sequence : action->shortcuts())
            add(sequence);
    for (QShortcut* shortcut : top->findChildren<QShortcut*>())
        add(shortcut->key());
    return keys;
}

// Whether the window may write the file name (relative to the exerciser's folder): the names its
// dialogs and lines were given, the batch results, and the outputs that a "-q" line derives
// beside its sources (an input, or a project the window saved into out/).
inline bool expectedOutput(QString const& name)
{
    static QRegularExpression const expected("^(out/[ipl]\\d+\\.(jpg|tif|obxx)"
                                             "|batch/(Ombrix_Result(_\\d+)?|results)/[^/]+\\.(jpg|tif|obxx)"
                                             "|in/.+-HDR[^/]*\\.(jpg|tif)"
                                             "|out/p\\d+-HDR[^/]*\\.(jpg|tif))$");
    return expected.match(name).hasMatch();
}

} // namespace ExerciserSupport
