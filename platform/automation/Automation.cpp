/*
 * Keeps a per-thread initialisation count and a per-thread list of forced creation failures, and
 * implements member access on a held component and the conversions of a variant. Create checks the
 * failure list before the ProgID table. Get, Put and Call fold the member name and pass the
 * arguments as a span, and turn every refusal into an empty variant or false. Each variant
 * conversion has one fixed rule per held kind, chosen with std::visit or get_if.
 */
#include "platform/automation/Automation.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "platform/automation/Factory.h"
#include "text/Ascii.h"
#include "text/CodePage.h"

namespace qubrelo::automation {

namespace {

// The layer's per-thread state: how deep this thread's initialisations nest, and the ProgIDs a
// test has made fail on this thread. Thread-local, so threads never share it. Nothing here needs
// destroying when a thread ends: mingw-w64 can free a thread's thread_local storage before it
// runs their destructors, so an object with one (a vector) would be destroyed from freed memory.
thread_local int initializationDepth = 0;
thread_local ScopedCreationFailure* newestFailure = nullptr;

std::string FoldMemberName(std::string_view name) { return AsciiLower(name); }

// Walks the list from newest to oldest, and one match ignoring ASCII case is enough, so two live
// instances for one ProgID both force the failure.
bool CreationForcedToFail(std::string_view progId) {
    for (const ScopedCreationFailure* failure = newestFailure; failure != nullptr;
         failure = failure->older()) {
        if (EqualIgnoringAsciiCase(failure->progId(), progId)) {
            return true;
        }
    }
    return false;
}

// The span points into the caller's initializer list, so it is good only while that list lives,
// which is for the call it is passed to.
std::span<const AutomationVariant> AsSpan(std::initializer_list<AutomationVariant> list) {
    return {list.begin(), list.size()};
}

// Non-finite values and conversion errors give empty text; otherwise to_chars writes the shortest
// form that reads back to the same double, so 2.0 becomes "2" and 0.1 becomes "0.1".
Text FormatNumber(double value) {
    if (!std::isfinite(value)) {
        return {};
    }
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc{}) {
        return {};
    }
    return Text(buffer, end);
}

// A text read as a number the way a variant converts: surrounding blanks allowed, the rest must
// be a decimal number; anything else converts to nothing.
bool ParseNumber(std::u16string_view text, double& result) {
    std::string ascii;
    ascii.reserve(text.size());
    for (char16_t unit : text) {
        if (unit >= 0x80) {
            return false;
        }
        ascii.push_back(static_cast<char>(unit));
    }
    std::string_view view = TrimBlanks(ascii);
    // from_chars takes a leading minus but not a plus, so one plus sign is dropped here: " +7 "
    // gives 7.
    if (!view.empty() && view.front() == '+') {
        view.remove_prefix(1);
    }
    if (view.empty()) {
        return false;
    }
    auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), result);
    // Characters left after the number fail the parse, so "12abc" converts to nothing rather than
    // 12.
    return error == std::errc{} && end == view.data() + view.size();
}

}  // namespace

void Initialize() { ++initializationDepth; }

void Uninitialize() noexcept {
    // A release without a matching initialisation changes nothing.
    if (initializationDepth > 0) {
        --initializationDepth;
    }
}

int InitializationDepth() { return initializationDepth; }

// Pushes this instance onto the thread's list: older_ takes the previous head, and the head
// becomes this.
ScopedCreationFailure::ScopedCreationFailure(std::string progId)
    : progId_(std::move(progId)), older_(std::exchange(newestFailure, this)) {}

// With A built before B the list runs B then A. Destroying A first finds it through B's older_
// link and sets that link to A's older_, which leaves B alone in the list.
ScopedCreationFailure::~ScopedCreationFailure() {
    // Unlinked wherever it is in the list, so that instances may go in any order.
    for (ScopedCreationFailure** link = &newestFailure; *link != nullptr; link = &(*link)->older_) {
        if (*link == this) {
            *link = older_;
            return;
        }
    }
}

// The forced failure is checked first, so a test can make even a registered ProgID fail;
// component_ is replaced only once a component exists.
bool AutomationObject::Create(std::string_view progId) {
    if (CreationForcedToFail(progId)) {
        return false;
    }
    std::shared_ptr<Component> created = CreateComponent(progId);
    if (!created) {
        return false;
    }
    component_ = std::move(created);
    return true;
}

AutomationVariant AutomationObject::Get(std::string_view member,
                                        std::initializer_list<AutomationVariant> args) const {
    if (!component_) {
        return AutomationVariant::MakeEmpty();
    }
    const std::string name = FoldMemberName(member);
    AutomationVariant result;
    if (component_->Get(name, AsSpan(args), result)) {
        return result;
    }
    // A property read of a method calls it.
    result = AutomationVariant();
    // Because result was reset just above, nothing a refusing Get wrote into it reaches the method
    // call.
    if (component_->Call(name, AsSpan(args), result)) {
        return result;
    }
    return AutomationVariant::MakeEmpty();
}

bool AutomationObject::Put(std::string_view member, const AutomationVariant& value,
                           std::initializer_list<AutomationVariant> index) const {
    if (!component_) {
        return false;
    }
    return component_->Put(FoldMemberName(member), AsSpan(index), value);
}

AutomationVariant AutomationObject::Call(std::string_view member,
                                         std::initializer_list<AutomationVariant> args) const {
    if (!component_) {
        return AutomationVariant::MakeEmpty();
    }
    AutomationVariant result;
    if (component_->Call(FoldMemberName(member), AsSpan(args), result)) {
        return result;
    }
    return AutomationVariant::MakeEmpty();
}

Text AutomationObject::GetText(std::string_view member,
                               std::initializer_list<AutomationVariant> args) const {
    // The typed reads go through Get, so they also call a method of that name. On failure the
    // empty variant converts to empty text, 0 or an empty object.
    return Get(member, args).ToText();
}

double AutomationObject::GetNumber(std::string_view member,
                                   std::initializer_list<AutomationVariant> args) const {
    return Get(member, args).ToNumber();
}

AutomationObject AutomationObject::GetObject(std::string_view member,
                                             std::initializer_list<AutomationVariant> args) const {
    return Get(member, args).ToObject();
}

AutomationVariant AutomationVariant::FromText(std::string_view text) {
    return AutomationVariant(TextToUtf16(text));
}

// The int32 100 gives "100", the double 2.5 gives "2.5" and true gives "-1"; Empty, byte arrays
// and objects reach the last branch and give empty text.
Text AutomationVariant::ToText() const {
    return std::visit(
        [](const auto& held) -> Text {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, std::int32_t>) {
                return std::to_string(held);
            } else if constexpr (std::is_same_v<T, double>) {
                return FormatNumber(held);
            } else if constexpr (std::is_same_v<T, bool>) {
                return held ? "-1" : "0";
            } else if constexpr (std::is_same_v<T, std::u16string>) {
                return Utf16ToText(held);
            } else {
                return {};
            }
        },
        value_);
}

std::u16string AutomationVariant::ToUtf16() const {
    if (const auto* text = std::get_if<std::u16string>(&value_)) {
        return *text;
    }
    // Every other convertible kind gives ASCII text.
    const Text text = ToText();
    return std::u16string(text.begin(), text.end());
}

double AutomationVariant::ToNumber() const {
    return std::visit(
        [](const auto& held) -> double {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, double>) {
                return static_cast<double>(held);
            } else if constexpr (std::is_same_v<T, bool>) {
                return held ? -1.0 : 0.0;
            } else if constexpr (std::is_same_v<T, std::u16string>) {
                double number = 0;
                return ParseNumber(held, number) ? number : 0.0;
            } else {
                return 0.0;
            }
        },
        value_);
}

bool AutomationVariant::ToBool() const {
    if (const auto* flag = std::get_if<bool>(&value_)) {
        return *flag;
    }
    // Text is matched against true and false in any letter case before it is read as a number, so
    // "TRUE" is true and "2" is true through ToNumber.
    if (const auto* text = std::get_if<std::u16string>(&value_)) {
        const std::string folded = FoldMemberName(Utf16ToText(*text));
        if (folded == "true") {
            return true;
        }
        if (folded == "false") {
            return false;
        }
    }
    // Every other kind is true when its number is non-zero, so Empty, byte arrays and objects are
    // false.
    return ToNumber() != 0.0;
}

ByteBuffer AutomationVariant::ToBytes() const {
    if (const auto* bytes = std::get_if<ByteBuffer>(&value_)) {
        return *bytes;
    }
    return {};
}

AutomationObject AutomationVariant::ToObject() const {
    if (const auto* object = std::get_if<AutomationObject>(&value_)) {
        return *object;
    }
    return {};
}

}  // namespace qubrelo::automation
