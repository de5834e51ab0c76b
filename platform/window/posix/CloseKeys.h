#pragma once

#include <QKeySequence>
#include <QList>

class QKeyEvent;

namespace qubrelo {

// The keys that close the window as its close button does: Ctrl+Q and Ctrl+W.
QList<QKeySequence> CloseKeys();
bool IsCloseKey(const QKeyEvent& event);

}  // namespace qubrelo
