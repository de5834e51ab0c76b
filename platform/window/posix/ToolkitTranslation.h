#pragma once

#include <QTranslator>

namespace qubrelo {

// Qt's own texts in the window's language, Chinese: the buttons of message boxes, the context
// menu of an edit box. Read from Qt's translations (Debian's qt6-translations-l10n) and installed
// on the application while this object lives. Where they are not installed Qt's texts stay
// English, and nothing fails.
class ToolkitTranslation {
  public:
    // Window's thread, with the application made.
    ToolkitTranslation();
    ~ToolkitTranslation();
    ToolkitTranslation(const ToolkitTranslation&) = delete;
    ToolkitTranslation& operator=(const ToolkitTranslation&) = delete;

    bool Installed() const { return installed_; }

  private:
    QTranslator translator_;
    bool installed_ = false;
};

}  // namespace qubrelo
