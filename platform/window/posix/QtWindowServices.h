#pragma once

// The window services over a Qt window: its controls are the QWidget children whose objectName
// is the form's control name (UTF-8, e.g. "编辑框1").

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window/WindowServices.h"
#include "text/Text.h"

namespace qubrelo {

class QtWindowServices final : public WindowServices {
  public:
    // Made on the window's thread. The window must outlive this object, and this object every
    // thread that calls SetControlProperty.
    explicit QtWindowServices(QWidget& window);
    ~QtWindowServices() override;

    QWidget& Window() const { return window_; }

    bool IsWindowActive() const override;
    // A box lays its text out at most about half the screen wide (500 pixels at most); the
    // height left for the text is what the screen, at most 768 pixels, leaves beside the title,
    // the button and margins.
    bool MessageBoxFits(const Text& text) const override;
    // An event filter on the application: the window's close requests and close keys
    // (CloseKeys.h) and Escape are noted, every other input event is dropped.
    std::unique_ptr<InputHold> HoldInput(std::atomic<bool>& stop) override;

  private:
    bool Apply(std::string_view control, ControlProperty property,
               const PropertyValue& value) override;
    std::optional<Text> Read(std::string_view control, ControlProperty property) const override;
    int ShowBox(const Text& text, int style, const Text& title) override;
    std::optional<std::string> ShowFolderChooser(const std::string& title,
                                                 const std::string& start) override;
    void WaitWithEvents(int ms, EventClock* clock) override;

    QWidget* Find(std::string_view control) const;

    QWidget& window_;
};

// The font a word-wrapped label shows `text` in within `room`: `formFont` where the text fits
// at its size, else the largest of a few smaller sizes of it that fits (the smallest when none
// does). `flags` are the label's alignment and wrapping.
QFont FittingFont(const QFont& formFont, const QString& text, const QRect& room, int flags);

// Windows colour reference (0x00BBGGRR) to Qt's RGB colour and back.
QColor ColourFromReference(std::int32_t reference);
std::int32_t ReferenceFromColour(const QColor& colour);

}  // namespace qubrelo
