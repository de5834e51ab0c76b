#include "platform/window/posix/ToolkitTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

namespace qubrelo {

ToolkitTranslation::ToolkitTranslation() {
    // Chinese whatever the user's locale: every other text of the window is.
    installed_ = translator_.load(QLocale(QLocale::Chinese, QLocale::China), "qtbase", "_",
                                  QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
                 QCoreApplication::installTranslator(&translator_);
}

ToolkitTranslation::~ToolkitTranslation() {
    if (installed_) {
        QCoreApplication::removeTranslator(&translator_);
    }
}

}  // namespace qubrelo
