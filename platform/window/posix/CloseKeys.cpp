#include "platform/window/posix/CloseKeys.h"

#include <QKeyEvent>

namespace qubrelo {

QList<QKeySequence> CloseKeys() {
    return {QKeySequence(Qt::CTRL | Qt::Key_Q), QKeySequence(Qt::CTRL | Qt::Key_W)};
}

bool IsCloseKey(const QKeyEvent& event) {
    // The keypad flag says where a key is, not which: it takes no part in a match.
    const QKeySequence pressed(
        QKeyCombination(event.modifiers() & ~Qt::KeypadModifier, Qt::Key(event.key())));
    return CloseKeys().contains(pressed);
}

}  // namespace qubrelo
